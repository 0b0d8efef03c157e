#!/bin/sh
# The web portal's reverse proxy. Usage: vpnportal.sh start|stop|restart
#
# The proxy is a program of its own, which belongs in the package's bin. It is given its TCP port and
# the path of its command socket, and stays in the foreground. The library waits for the port.
. "${0%/*}/common.sh"
one_at_a_time "$@"

readonly PID_FILE=$RUN/vpnportal.pid
readonly SOCKET=$RUN/vpnportal.sock

start() {
  ! is_running "$PID_FILE" vpnportal || return 0
  rm -f "$SOCKET"
  launch "$PID_FILE" "$TARGET/bin/vpnportal" "$(setting webportal vpnportal_port)" "$SOCKET"
}

case ${1:-} in
  start) start ;;
  stop) stop_daemon "$PID_FILE" vpnportal ;;
  restart)
    is_enabled webportal || exit 0
    stop_daemon "$PID_FILE" vpnportal
    start
    ;;
  *) fail "usage: vpnportal.sh start|stop|restart" ;;
esac
