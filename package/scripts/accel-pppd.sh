#!/bin/sh
# The PPTP service. Usage: accel-pppd.sh start|stop|restart
# Debian has no accel-ppp: accel-pppd and accel-cmd, or links to them, belong in the package's bin.
. "${0%/*}/common.sh"
one_at_a_time "$@"

readonly DAEMON=$TARGET/bin/accel-pppd
readonly PID_FILE=$RUN/accel-pppd.pid

start() {
  require "$DAEMON"
  ! is_running "$PID_FILE" accel-pppd || return 0
  "$DAEMON" -d -c "$ETC/pptp/accel-pppd.conf" -p "$PID_FILE" || fail "accel-pppd does not start"
  wait_until "$DAEMON_SECONDS" is_running "$PID_FILE" accel-pppd || fail "accel-pppd does not start"
}

case ${1:-} in
  start) start ;;
  stop) stop_daemon "$PID_FILE" accel-pppd ;;
  restart)
    is_enabled pptp || exit 0
    stop_daemon "$PID_FILE" accel-pppd
    start
    ;;
  *) fail "usage: accel-pppd.sh start|stop|restart" ;;
esac
