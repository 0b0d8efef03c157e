#!/bin/sh
# Makes what traffic control stands on and a boot takes away: the package's firewall chains, and the
# rule that lets L2TP in only through IPsec. Run it before tunvexd. Running it again keeps the
# clients' rules.
. "${0%/*}/common.sh"
# A run holds the lock for at most its three 10 s waits for the xtables lock; a boot step that runs
# this one waits no longer than that for it.
readonly LOCK_WAIT=30
one_at_a_time_within "$LOCK_WAIT" "$@"

# begin TABLE
begin() {
  present=$(iptables --wait=10 -t "$1" -S)
  echo "*$1"
}

# chain NAME: declaring a chain that exists would empty it.
chain() {
  case $present in
    *"-N $1"*) ;;
    *) echo ":$1 - [0:0]" ;;
  esac
}

# rule -I|-A CHAIN MATCH_AND_TARGET: as the first or the last rule, written as "iptables -S" prints it.
rule() {
  case $present in
    *"-A $2 $3"*) ;;
    *) echo "$1 $2 $3" ;;
  esac
}

# jump -I|-A FROM TO
jump() {
  rule "$1" "$2" "-j $3"
}

missing_rules() {
  begin mangle
  chain TUNVEX_QOS_POSTROUTING
  jump -A POSTROUTING TUNVEX_QOS_POSTROUTING
  echo COMMIT

  begin filter
  chain TUNVEX_BLOCK_FILTER_INPUT
  chain TUNVEX_BLOCK_FILTER_FORWARD
  chain TUNVEX_SERVER_FORWARD
  chain VOSK_FORWARD_ACCEPT
  # A block comes before anything that accepts.
  jump -I INPUT TUNVEX_BLOCK_FILTER_INPUT
  jump -I FORWARD TUNVEX_BLOCK_FILTER_FORWARD
  jump -A FORWARD TUNVEX_SERVER_FORWARD
  jump -A VOSK_FORWARD_ACCEPT ACCEPT
  # The pre-shared key and the logins are worth only what IPsec guards: a plain call would carry
  # them in the clear.
  rule -I INPUT "-p udp -m udp --dport 1701 -m policy --dir in --pol none -j DROP"
  echo COMMIT
}

[ "${1:-}" = start ] || fail "usage: firewall.sh start"
require iptables iptables-restore
rules=$(missing_rules)
echo "$rules" | iptables-restore --wait=10 --noflush
