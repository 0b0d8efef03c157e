# shellcheck shell=sh
# The device's one IPsec daemon, Libreswan's pluto, which L2TP and the site-to-site tunnels share.
# Each loads and unloads its own connections and leaves the others' alone. Sourced after common.sh.
#
#   pluto_load NAME SECRETS <CONFIGURATION
#   pluto_unload NAME
#   pluto_loaded
#   pluto_stop_if_idle

# Libreswan's default, so that a plain "ipsec whack" reaches the daemon.
readonly PLUTO_RUN=/run/pluto
readonly PLUTO_PID_FILE=$PLUTO_RUN/pluto.pid
# A copy of each loaded connection and its key. Pluto forgets all keys whenever it reads one, so
# they must stay at hand; here they are in memory only, for root only.
readonly PLUTO_LOADED=$PLUTO_RUN/loaded
readonly PLUTO_PROGRAMS=/usr/libexec/ipsec

# pluto_load NAME SECRETS <CONFIGURATION: starts the daemon if need be, and gives it the connection
# "conn NAME" in place of any of that name. Its "auto" line decides what happens next. Without the
# file SECRETS, the connection keeps the key that it has.
pluto_load() {
  _pluto_locked _pluto_load "$@"
}

# pluto_unload NAME: ends the connection and forgets its key. That there is none is a success.
pluto_unload() {
  _pluto_locked _pluto_unload "$@"
}

# Prints the names of the loaded connections.
pluto_loaded() {
  [ ! -d "$PLUTO_LOADED" ] || find "$PLUTO_LOADED" -name '*.conf' -printf '%f\n' | sed 's/\.conf$//'
}

# Stops the daemon unless it still has a connection.
pluto_stop_if_idle() {
  _pluto_locked _pluto_stop_if_idle
}

_pluto_locked() (
  umask 077
  mkdir -p "$PLUTO_LOADED"
  exec 9>"$PLUTO_RUN/scripts.lock"
  flock 9
  "$@"
)

_pluto_load() {
  _pluto_start
  _pluto_whack --delete --name "$1" || true
  cat >"$PLUTO_LOADED/$1.conf"
  [ ! -f "$2" ] || cp "$2" "$PLUTO_LOADED/$1.secrets"
  if ! _pluto_add "$1"; then
    _pluto_unload "$1"
    fail "the IPsec daemon refuses $1, and has logged why"
  fi
}

# Listening anew finds the device's present addresses, and reads the keys. Only --autoall obeys the
# "auto" line, but it reports no refusal, so a trial by name comes first.
_pluto_add() {
  _pluto_whack --listen &&
    "$PLUTO_PROGRAMS/addconn" --config "$PLUTO_LOADED/$1.conf" "$1" &&
    _pluto_whack --delete --name "$1" &&
    "$PLUTO_PROGRAMS/addconn" --config "$PLUTO_LOADED/$1.conf" --autoall
} >/dev/null 2>&1

_pluto_unload() {
  rm -f "$PLUTO_LOADED/$1.conf" "$PLUTO_LOADED/$1.secrets"
  is_running "$PLUTO_PID_FILE" pluto || return 0
  _pluto_whack --delete --name "$1" || true
  _pluto_whack --rereadsecrets || fail "the IPsec daemon does not answer"
}

_pluto_stop_if_idle() {
  [ -n "$(pluto_loaded)" ] || stop_daemon "$PLUTO_PID_FILE" pluto
}

_pluto_start() {
  ! is_running "$PLUTO_PID_FILE" pluto || return 0
  require "$PLUTO_PROGRAMS/pluto" certutil
  rm -f "$PLUTO_PID_FILE" "$PLUTO_RUN/pluto.ctl"

  # Pluto wants a certificate database even though every key here is pre-shared.
  [ -f "$PLUTO_RUN/cert9.db" ] || certutil -N --empty-password -d "sql:$PLUTO_RUN"
  echo "include $PLUTO_LOADED/*.secrets" >"$PLUTO_RUN/ipsec.secrets"
  printf 'config setup\n    ikev1-policy=accept\n' >"$PLUTO_RUN/ipsec.conf"
  "$PLUTO_PROGRAMS/pluto" --config "$PLUTO_RUN/ipsec.conf" --nssdir "$PLUTO_RUN" \
    --ipsecdir "$PLUTO_RUN" --secretsfile "$PLUTO_RUN/ipsec.secrets" >/dev/null 2>&1 9>&- ||
    fail "the IPsec daemon does not start"
  wait_until "$DAEMON_SECONDS" _pluto_whack --listen || fail "the IPsec daemon does not answer"

  # After a crash, the connections that it had.
  for _name in $(pluto_loaded); do
    _pluto_add "$_name" || true
  done
}

_pluto_whack() {
  "$PLUTO_PROGRAMS/whack" "$@" >/dev/null 2>&1
}
