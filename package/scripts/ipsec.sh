#!/bin/sh
# The site-to-site tunnels. Usage: ipsec.sh start|stop|add_tunnel ID|del_tunnel ID
. "${0%/*}/common.sh"
. "${0%/*}/pluto.sh"
one_at_a_time "$@"

readonly SITES=$ETC/s2s/sites.conf

# translate FILE: a tunnel file as Libreswan 4 reads it.
#  - DNSSEC is no setting of a connection, but of the program that loads it and resolves its peer.
#  - A group binds to the one proposal before it, so every proposal gets the group.
#  - The peer's next hop is of no use at this end, and a domain name there draws a complaint.
#  - A setting without a value has its default.
translate() {
  echo "config setup"
  sed -n 's/^\(\s*\)dnssec=/\1dnssec-enable=/p' "$1"
  awk '
    /^[ \t]*(dnssec|rightnexthop)=/ || /=$/ { next }
    /^[ \t]*ike=/ && match($0, /;[^;,]*$/) { gsub(/,/, substr($0, RSTART) ",") }
    { print }
  ' "$1"
}

add_tunnel() {
  files=$ETC/s2s/ipsec_tunnel$1
  [ -f "$files.conf" ] || fail "there is no tunnel $1"
  translate "$files.conf" | pluto_load "tunnel$1" "$files.secrets"
}

enabled_sites() {
  [ ! -f "$SITES" ] || sqlite3 :memory: "SELECT CAST(value ->> 'site_id' AS INTEGER)
    FROM json_each(CAST(readfile('$SITES') AS TEXT)) WHERE value ->> 'enable'"
}

# One tunnel that the daemon refuses does not keep the others down.
start() {
  ids=$(enabled_sites) || fail "cannot read $SITES"
  status=0
  for id in $ids; do
    (add_tunnel "$id") || status=1
  done
  return "$status"
}

stop() {
  for name in $(pluto_loaded); do
    case $name in tunnel*) pluto_unload "$name" ;; esac
  done
  pluto_stop_if_idle
}

case ${1:-}:${2:-} in
  start:) start ;;
  stop:) stop ;;
  add_tunnel:[1-9] | add_tunnel:[1-9][0-9]) add_tunnel "$2" ;;
  del_tunnel:[1-9] | del_tunnel:[1-9][0-9]) pluto_unload "tunnel$2" ;;
  *) fail "usage: ipsec.sh start|stop|add_tunnel ID|del_tunnel ID" ;;
esac
