#!/bin/sh
# The L2TP service: xl2tpd and its IPsec connection. Usage: xl2tpd.sh start|stop|restart
. "${0%/*}/common.sh"
. "${0%/*}/pluto.sh"
one_at_a_time "$@"

readonly TOOL=$TARGET/tool/vosktunvextool
readonly PID_FILE=$RUN/xl2tpd.pid

# The plain key file is gone when this returns, however it ends.
load_connection() (
  trap '"$TOOL" l2tp remove-psk' EXIT
  trap 'exit 1' HUP INT TERM
  "$TOOL" l2tp restore-psk || fail "cannot restore the pre-shared key"
  pluto_load l2tp "$ETC/l2tp/ipsec_l2tp.secrets" <"$ETC/l2tp/ipsec_l2tp.conf"
)

start() {
  require xl2tpd
  load_connection
  ! is_running "$PID_FILE" xl2tpd || return 0
  rm -f "$PID_FILE"
  xl2tpd -c "$ETC/l2tp/xl2tpd.conf" -p "$PID_FILE" -C "$RUN/l2tp-control" -l ||
    fail "xl2tpd does not start"
  wait_until "$DAEMON_SECONDS" is_running "$PID_FILE" xl2tpd || fail "xl2tpd does not start"
}

case ${1:-} in
  start) start ;;
  stop)
    stop_daemon "$PID_FILE" xl2tpd
    pluto_unload l2tp
    pluto_stop_if_idle
    ;;
  restart)
    is_enabled l2tp || exit 0
    stop_daemon "$PID_FILE" xl2tpd
    start
    ;;
  *) fail "usage: xl2tpd.sh start|stop|restart" ;;
esac
