#!/bin/sh
# The bridges and NAT rules of the IP pools, as the objects file describes them.
#
#   ippool.sh start|restart|stop INTERFACE   a pool's bridge
#   ippool.sh add_snat|del_snat ID           a pool's NAT rule
#   ippool.sh startTap|stopTap INTERFACE     the daemon's TAP device on a bridge
#
# Every verb is safe to repeat. Only a bridge named vbrID is the package's to make or remove: a LAN
# belongs to the system, and tun0 to OpenVPN.
. "${0%/*}/common.sh"
one_at_a_time "$@"

# load_pool ID: sets interface, server_ip and cidr.
load_pool() {
  require sqlite3
  pool=$(sqlite3 -init /dev/null :memory: "
    SELECT value ->> 'interface_id', value ->> 'server_ip', value ->> 'cidr'
    FROM json_each(CAST(readfile('$ETC/tunvex_objects.conf') AS TEXT)) WHERE key = '$1'") || true
  IFS='|' read -r interface server_ip cidr <<EOF
$pool
EOF
  [ -n "$cidr" ] || fail "there is no pool $1"
}

is_ours() {
  case $1 in
    vbr[0-9] | vbr[1-9][0-9] | vbr1[0-9][0-9]) return 0 ;;
    *) return 1 ;;
  esac
}

exists() {
  [ -e "/sys/class/net/$1" ]
}

# The daemon renews a lease from the leased address, which by then is the device's own or routed
# into a tunnel. The kernel would drop such frames before the DHCP server saw them.
admit_renewals() {
  echo 1 >"/proc/sys/net/ipv4/conf/$1/accept_local"
  echo 2 >"/proc/sys/net/ipv4/conf/$1/rp_filter"
}

# The daemon makes a bridge's TAP device once and keeps it, so one that outlived its bridge has to
# be put back from here.
start_tap() {
  exists "$1" || return 0
  admit_renewals "$1"
  ! exists "tap_$1" || ip link set "tap_$1" master "$1" up
}

# A bridge that is there already keeps its members. Without a MAC of its own it would take that of
# whichever joins it, and STP would hold each one back for 30 seconds.
start_bridge() {
  id=${1#vbr}
  load_pool "$id"
  exists "$1" ||
    ip link add "$1" address "$(printf '02:11:32:31:87:%02x' $((128 + id)))" type bridge stp_state 0
  ip -4 -batch - <<EOF
address flush dev $1
address add $server_ip/${cidr#*/} broadcast + dev $1
link set $1 up
EOF
  echo 1 >/proc/sys/net/ipv4/ip_forward
}

# replace_snat ID [RULE]: in one step. The old rule is found by its comment, because the objects
# file may no longer hold the network that it was made for.
replace_snat() {
  require iptables iptables-restore
  tag="-m comment --comment tunvex-pool-$1"
  rules=$(iptables --wait=10 -t nat -S POSTROUTING)
  {
    echo '*nat'
    echo "$rules" | sed -n "/$tag /s/^-A/-D/p"
    [ $# -eq 1 ] || echo "-A POSTROUTING $2 $tag -j MASQUERADE"
    echo COMMIT
  } | iptables-restore --wait=10 --noflush
}

# What a site-to-site tunnel carries keeps its address, or it would no longer match the tunnel.
add_snat() {
  load_pool "$1"
  case $interface in
    vbr* | tun*) replace_snat "$1" "-s $cidr ! -d $cidr -m policy --dir out --pol none" ;;
  esac
}

case ${1:-}:${2:-} in
  *: | *:*[!A-Za-z0-9._-]*) fail "usage: ippool.sh VERB INTERFACE|ID" ;;
  add_snat:*[!0-9]* | del_snat:*[!0-9]*) fail "$2 is no pool id" ;;
  start:* | restart:*)
    ! is_ours "$2" || start_bridge "$2"
    start_tap "$2"
    ;;
  stop:*) ! is_ours "$2" || ! exists "$2" || ip link delete "$2" ;;
  add_snat:*) add_snat "$2" ;;
  del_snat:*) replace_snat "$2" ;;
  startTap:*) start_tap "$2" ;;
  stopTap:*) ! exists "tap_$2" || ip link set "tap_$2" down ;;
  *) fail "unknown verb $1" ;;
esac
