#!/bin/sh
# The remote-desktop gateway and guacd. Usage: remotedesktop.sh start|stop|restart
# Debian has no guacd: it, or a link to it, belongs in the package's bin, unless the gateway's
# settings name one that runs already.
. "${0%/*}/common.sh"
one_at_a_time "$@"

readonly PID_FILE=$RUN/voskremotedesktopd.pid
readonly SOCKET=$RUN/remotedesktopd.sock
readonly GUACD_PID_FILE=$RUN/guacd.pid

# gateway_setting KEY
gateway_setting() {
  sed -nE "s/^$1=\"?([^\"]*)\"?\$/\1/p" "$ETC/remotedesktop/voskremotedesktop.conf"
}

start_guacd() {
  address=$(gateway_setting guacd_ip)
  port=$(gateway_setting guacd_port)
  case $address in 127.*) ;; *) return 0 ;; esac
  [ -z "$(ss -Hlnt "sport = :$port")" ] || return 0
  launch_as "$GUACD_ACCOUNT" "$GUACD_PID_FILE" "$TARGET/bin/guacd" -f -b "$address" -l "$port"
  await_ports "$GUACD_PID_FILE" guacd "$port" || fail "guacd does not start"
}

start() {
  start_guacd
  ! is_running "$PID_FILE" voskremotedesktopd || return 0
  rm -f "$SOCKET"
  launch "$PID_FILE" "$TARGET/bin/voskremotedesktopd"
  await_ports "$PID_FILE" voskremotedesktopd "$(gateway_setting websocket_port)" ||
    fail "voskremotedesktopd does not start"
  wait_until "$DAEMON_SECONDS" test -S "$SOCKET" || fail "voskremotedesktopd takes no commands"
}

stop() {
  stop_daemon "$PID_FILE" voskremotedesktopd
  stop_daemon "$GUACD_PID_FILE" guacd
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  restart)
    [ "$(gateway_setting enable)" = yes ] || exit 0
    stop
    start
    ;;
  *) fail "usage: remotedesktop.sh start|stop|restart" ;;
esac
