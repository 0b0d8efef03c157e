#!/bin/sh
# The daemon of the SSL VPN and SSTP.
# Usage: sslvpn.sh start|stop|force-stop|restart|force-restart|reload|reload_route
#
# The daemon is a program of its own, which belongs in the package's bin. It is given its JSON file,
# stays in the foreground, listens on the ports of the enabled protocols, and reads the file's ports
# again on SIGHUP and its routes on SIGUSR1.
. "${0%/*}/common.sh"
one_at_a_time "$@"

readonly CONFIG=$ETC/sslvpn/vpnserver.conf
readonly PID_FILE=$RUN/vpnserver.pid

read_ports() {
  require jq
  ports=$(flock --shared "$CONFIG" \
    jq '[.vpn.port[] | select(.enable) | .port] | unique[]' "$CONFIG") || fail "cannot read $CONFIG"
}

# Whoever called goes on to look at who holds the ports, so each step waits for the daemon.
start() {
  [ -n "$ports" ] || return 0
  launch "$PID_FILE" "$TARGET/bin/vpnserver" "$CONFIG"
  await_ports "$PID_FILE" vpnserver "$ports" || fail "vpnserver does not start"
}

reload() {
  kill -HUP "$(cat "$PID_FILE")"
  await_ports "$PID_FILE" vpnserver "$ports" || fail "vpnserver does not follow its settings"
}

stop() {
  stop_daemon "$PID_FILE" vpnserver
}

is_up() {
  is_running "$PID_FILE" vpnserver
}

case ${1:-} in
  start)
    read_ports
    if is_up; then reload; else start; fi
    ;;
  # The other protocol keeps the daemon, and its clients.
  stop)
    read_ports
    if is_up && [ -n "$ports" ]; then reload; else stop; fi
    ;;
  force-stop) stop ;;
  # The ports of a daemon that is not running may be another service's by now.
  restart)
    is_up || exit 0
    read_ports
    stop
    start
    ;;
  force-restart)
    read_ports
    stop
    start
    ;;
  reload)
    is_up || exit 0
    read_ports
    reload
    ;;
  reload_route) ! is_up || kill -USR1 "$(cat "$PID_FILE")" ;;
  *) fail "usage: sslvpn.sh start|stop|force-stop|restart|force-restart|reload|reload_route" ;;
esac
