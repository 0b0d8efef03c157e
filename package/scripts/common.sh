# shellcheck shell=sh disable=SC2034
# What the package's scripts share, beyond the platform's shell.sh. Sourced, not run.

# shellcheck source=../../platform/system/shell.sh
. /usr/vosk/share/shell.sh

readonly ETC=/var/packages/TunvexServer/etc
readonly TARGET=/var/packages/TunvexServer/target
readonly RUN=$TARGET/var/run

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
  echo $! >"$_pid_file"
  wait_until _has_begun "$_pid_file" "${1##*/}" || fail "${1##*/} does not start"
  is_running "$_pid_file" "${1##*/}" || fail "${1##*/} ends at once"
}

_has_begun() {
  is_running "$@" || ! kill -0 "$(cat "$1")" 2>/dev/null
}

# await_ports PID_FILE PROGRAM PORTS: true once the daemon listens on these TCP ports and no others,
# false as soon as it has ended. PORTS is sorted, one a line.
await_ports() {
  wait_until _has_settled "$@" && is_running "$1" "$2"
}

_has_settled() {
  has_ended "$1" "$2" || [ "$3" = "$(
    ss -Hlntp | awk -v owner="pid=$(cat "$1")," 'index($0, owner) { sub(/.*:/, "", $4); print $4 }' |
      sort -nu
  )" ]
}
