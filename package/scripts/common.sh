# shellcheck shell=sh disable=SC2034
# What the package's scripts share, beyond the platform's shell.sh. Sourced, not run.

# shellcheck source=../../platform/system/shell.sh
. /usr/vosk/share/shell.sh

readonly ETC=/var/packages/TunvexServer/etc
readonly TARGET=/var/packages/TunvexServer/target
readonly RUN=$TARGET/var/run
# guacd writes where its sessions tell it to, and so does not run as root.
readonly GUACD_ACCOUNT=tunvex-guacd
readonly GUACD_FILES=/var/lib/tunvex-guacd

# setting SECTION KEY: the value in the package settings file.
setting() {
  sed -n "/^\[$1\]/,/^\[/ s/^$2=\"\(.*\)\"\$/\1/p" "$ETC/vosktunvex.conf"
}

# is_enabled SECTION
is_enabled() {
  [ "$(setting "$1" enable)" = yes ]
}

# launch PID_FILE PROGRAM [ARGUMENT...]: starts a daemon that stays in the foreground and writes no
# pid file of its own.
launch() {
  _pid_file=$1
  shift
  require "$1"
  (cd / && exec setsid "$@") </dev/null >/dev/null 2>&1 &
  _await_launch "$_pid_file" "${1##*/}"
}

# launch_as ACCOUNT PID_FILE PROGRAM [ARGUMENT...]: the same, under the account and its own group
# alone.
launch_as() {
  _account=$1 _pid_file=$2
  shift 2
  require "$1" setpriv
  id -u "$_account" >/dev/null 2>&1 || fail "the account $_account is missing"
  (cd / && exec setsid setpriv --reuid="$_account" --regid="$_account" --clear-groups "$@") \
    </dev/null >/dev/null 2>&1 &
  _await_launch "$_pid_file" "${1##*/}"
}

# Both exec, so that the pid is the daemon's.
_await_launch() {
  echo $! >"$1"
  wait_until "$DAEMON_SECONDS" _has_begun "$1" "$2" || fail "$2 does not start"
  is_running "$1" "$2" || fail "$2 ends at once"
}

_has_begun() {
  is_running "$@" || ! kill -0 "$(cat "$1")" 2>/dev/null
}

# await_ports PID_FILE PROGRAM PORTS: true once the daemon listens on these TCP ports and no others,
# false as soon as it has ended. PORTS is sorted, one a line.
await_ports() {
  wait_until "$DAEMON_SECONDS" _has_settled "$@" && is_running "$1" "$2"
}

_has_settled() {
  has_ended "$1" "$2" || [ "$3" = "$(
    ss -Hlntp | awk -v owner="pid=$(cat "$1")," 'index($0, owner) { sub(/.*:/, "", $4); print $4 }' |
      sort -nu
  )" ]
}
