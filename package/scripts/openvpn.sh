#!/bin/sh
# The OpenVPN service. Usage: openvpn.sh start|stop|restart|status|disconnect KILL_FILE
#
# The library's status and kill files name a client as ::ffff:192.0.2.7(51234). OpenVPN 2.6 neither
# prints nor understands that form, so both are translated here.
. "${0%/*}/common.sh"
one_at_a_time "$@"

readonly CONFIG=$ETC/openvpn/openvpn.conf
readonly PID_FILE=$RUN/openvpn.pid
readonly SOCKET=$RUN/openvpn.sock
readonly ANSWER_PIPE=$RUN/openvpn.pipe
readonly ORIGINS=$RUN/openvpn-origins
readonly STATUS_FILE=/tmp/ovpn_status_2_result
readonly LOGOUT_SECONDS=50

# ask COMMAND: the management interface's answer. The connection is held until the answer's last
# line, since the daemon discards what it has not sent by then.
ask() {
  [ -p "$ANSWER_PIPE" ] || mkfifo "$ANSWER_PIPE"
  # shellcheck disable=SC2094
  {
    { echo "$1" && sed -E 's/\r$//; /^>/d; /^(END$|SUCCESS:|ERROR:)/q' <"$ANSWER_PIPE" >&3; } |
      socat -T 30 - "UNIX-CONNECT:$SOCKET" >"$ANSWER_PIPE" 2>/dev/null
  } 3>&1
}

# One line a client: ID,NAME,ADDRESS(PORT),TUNNEL_ADDRESS. Fails on an incomplete answer, unless the
# daemon was ending: a killed one still accepts connections for a moment, and then has no clients.
list_clients() {
  is_running "$PID_FILE" openvpn || return 0
  if _clients=$(_read_clients); then
    printf '%s\n' "$_clients"
  else
    wait_until "$DAEMON_SECONDS" has_ended "$PID_FILE" openvpn
  fi
}

_read_clients() {
  # Of the status formats, only this one has a separator that no user name can hold.
  ask 'status 3' | awk -F '\t' -v origins="$ORIGINS" '
    $1 == "CLIENT_LIST" && $4 != "" {
      name = $2
      gsub(/[,()]/, "_", name)
      address = $3
      # An IPv6 client is listed without its port; its id tells it from its neighbours as well.
      port = $11
      if (address ~ /^[0-9.]+:[0-9]+$/) {
        split($3, parts, ":")
        address = parts[1]
        port = parts[2]
      }
      # A client that has roamed must still match its record, which has the address of the login.
      if ((getline origin <(origins "/" $4)) > 0) address = origin
      close(origins "/" $4)
      printf "%s,%s,%s%s(%s),%s\n", $11, name, address ~ /:/ ? "" : "::ffff:", address, port, $4
    }
    $1 == "END" { complete = 1 }
    END { exit !complete }'
}

# The library's command file lies where any user could have planted one, so it is not passed on.
status() {
  clients=$(list_clients) || fail "openvpn does not answer"
  staged=$(mktemp "$STATUS_FILE.XXXXXX")
  trap 'rm -f "$staged"' EXIT
  {
    echo "HEADER,CLIENT_LIST,Common Name,Real Address,Virtual Address"
    printf %s "$clients" | awk '{ sub(/^[^,]*/, "CLIENT_LIST"); print }'
    echo "HEADER,ROUTING_TABLE"
    echo "END"
  } >"$staged"
  mv -fT "$staged" "$STATUS_FILE"
}

# A client that has left in the meantime is no failure.
disconnect() {
  [ -f "$1" ] || fail "no kill file"
  clients=$(list_clients) || fail "openvpn does not answer"
  echo "$clients" | while IFS=, read -r id _ entry _; do
    grep -qFx "kill $entry" "$1" || continue
    # Without HALT the client is back within a second.
    case $(ask "client-kill $id HALT") in
      SUCCESS:* | ERROR:*) ;;
      *) fail "openvpn does not answer" ;;
    esac
  done
}

has_settled() {
  has_ended "$PID_FILE" openvpn || ask state | grep -q ,CONNECTED,
}

# The daemon goes into the background before it has its port and its interface.
launch() {
  openvpn --config "$CONFIG" "$@" --daemon --writepid "$PID_FILE" >/dev/null &&
    wait_until "$DAEMON_SECONDS" test -s "$PID_FILE" &&
    wait_until "$DAEMON_SECONDS" has_settled && is_running "$PID_FILE" openvpn
}

start() {
  require openvpn socat
  ! is_running "$PID_FILE" openvpn || return 0
  # A daemon that crashed has not reported its clients gone. Without the database, the VPN still
  # comes up, with the old records left open.
  "$TARGET/tool/vosktunvextool" openvpn logout-all || complain "cannot close the last run's records"
  rm -rf "$PID_FILE" "$SOCKET" "$ORIGINS"
  mkdir "$ORIGINS"

  # Left to itself, the daemon would negotiate a cipher other than the chosen one.
  cipher=$(awk '$1 == "cipher" { print $2; exit }' "$CONFIG")
  set -- --data-ciphers "$cipher"
  case $cipher in
    AES-* | CAMELLIA-* | DES-EDE*) ;;
    *) set -- "$@" --providers legacy default ;;
  esac
  launch "$@" || fail "openvpn does not start"
}

# The daemon logs its clients out one by one before it ends, which takes a while when it has many:
# it gets LOGOUT_SECONDS for that before it is asked again, and then DAEMON_SECONDS.
stop() {
  if is_running "$PID_FILE" openvpn; then
    kill "$(cat "$PID_FILE")" 2>/dev/null || true
    wait_until "$LOGOUT_SECONDS" has_ended "$PID_FILE" openvpn || true
  fi
  stop_daemon "$PID_FILE" openvpn
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  restart)
    is_enabled openvpn || exit 0
    stop
    start
    ;;
  status) status ;;
  disconnect) disconnect "${2:-}" ;;
  *) fail "usage: openvpn.sh start|stop|restart|status|disconnect KILL_FILE" ;;
esac
