# shellcheck shell=sh
# What the scripts of the platform and of the package share. Sourced, not run.

set -eu
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
# How long a daemon may take to start, stop or answer, well above what any of them takes.
readonly DAEMON_SECONDS=10

# complain MESSAGE: one line, on standard error and in the log.
complain() {
  echo "${0##*/}: $*" >&2
  logger -p daemon.err -t "${0##*/}" -- "$*" 2>/dev/null || true
}

# fail MESSAGE: ends the script with one line, on standard error and in the log.
fail() {
  complain "$@"
  exit 1
}

# require PROGRAM...
require() {
  for _program; do
    command -v "$_program" >/dev/null || fail "$_program is not installed"
  done
}

# centiseconds: the time since the machine started, which no change of the date moves.
centiseconds() {
  read -r _uptime _ </proc/uptime
  # The hundredths may begin with a 0, which arithmetic would read as octal.
  echo $((${_uptime%.*} * 100 + 1${_uptime#*.} - 100))
}

# wait_until SECONDS COMMAND...: true as soon as the command is, false once it has not been for
# SECONDS by the clock, however long each try takes. A try that hangs is the command's to bound.
wait_until() {
  _deadline=$(($(centiseconds) + $1 * 100))
  shift
  until "$@"; do
    [ "$(centiseconds)" -lt "$_deadline" ] || return 1
    sleep 0.01
  done
}

# is_running PID_FILE PROGRAM: a pid file outlives a crash, and by then its number may belong to
# another process, so the program's name must match too.
is_running() {
  _pid=$(cat "$1" 2>/dev/null) || return 1
  case $(cat "/proc/${_pid:-none}/stat" 2>/dev/null) in
    "$_pid ($(printf %.15s "$2")) "[!ZX]*) return 0 ;;
    *) return 1 ;;
  esac
}

has_ended() {
  ! is_running "$@"
}

# stop_daemon PID_FILE PROGRAM: returns once the process is gone, and fails when it has not gone
# within DAEMON_SECONDS.
stop_daemon() {
  if is_running "$1" "$2"; then
    kill "$(cat "$1")" 2>/dev/null || true
    wait_until "$DAEMON_SECONDS" has_ended "$1" "$2" || fail "$2 does not stop"
  fi
  rm -f "$1"
}

# one_at_a_time "$@": runs the rest of the script under a lock that no daemon it starts inherits.
one_at_a_time() {
  [ "${VOSK_LOCKED:-}" = "$0" ] || VOSK_LOCKED=$0 exec flock --close "/run/${0##*/}.lock" "$0" "$@"
  unset VOSK_LOCKED
}

# one_at_a_time_within SECONDS "$@": the same, for a script that callers wait for: it fails, with
# status 1, once it has waited that long for the lock.
one_at_a_time_within() {
  _lock_wait=$1
  shift
  [ "${VOSK_LOCKED:-}" = "$0" ] ||
    VOSK_LOCKED=$0 exec flock --close -w "$_lock_wait" "/run/${0##*/}.lock" "$0" "$@"
  unset VOSK_LOCKED
}

# install_defaults FROM TO MODE: copies a tree of files, except those that are already there.
install_defaults() {
  find "$1" -type f -printf '%P\n' | while read -r _file; do
    [ -e "$2/$_file" ] || install -D -m "$3" "$1/$_file" "$2/$_file"
  done
}

# make_certificate KEY CERTIFICATE NAME [OPTION...]: self-signed, unless the options for
# "openssl req" name a -CA.
make_certificate() {
  _key=$1 _certificate=$2 _name=$3
  shift 3
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -days 3650 \
    -subj "/CN=$_name" -keyout "$_key" -out "$_certificate" "$@" 2>/dev/null ||
    fail "cannot make $_certificate"
}
