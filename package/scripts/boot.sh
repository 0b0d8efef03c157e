#!/bin/sh
# Brings the device up from its saved settings. Usage: boot.sh network|services
# "network" comes before tunvexd starts and "services" after. Each succeeds once a boot and then
# does nothing, so that restarting the daemon disconnects nobody.
#
# No step waits for another's success: with the database, the firewall or a service gone wrong,
# whatever can come up still does. A step that fails or stalls is logged, and the part ends with
# status 1 once all its steps have run; the daemon's unit starts tunvexd whatever the status.
. "${0%/*}/common.sh"
one_at_a_time "$@"

readonly TOOL=$TARGET/tool/vosktunvextool
readonly DONE="/run/tunvex-boot-${1:-}.done"
# Each bound is well above what its step takes, and together they stay within the unit's start
# time-out: a stalled step must not keep the daemon from starting.
readonly STEP_SECONDS=30
# A service's start may wait out the database's busy time-out of 15 s, tunvexd's lease of its
# address and its daemon's start. The tool gives the service's script 75 s and then ends it and its
# children itself; this bound, above that, is for the tool.
readonly SERVICE_SECONDS=90

status=0

# step SECONDS COMMAND...: runs a step of the boot, for SECONDS at most.
step() {
  _seconds=$1
  shift
  timeout -k 5 "$_seconds" "$@" && return 0
  case $? in
    124 | 137) complain "$* stalled for $_seconds s, going on" ;;
    *) complain "$* failed, going on" ;;
  esac
  status=1
}

network() {
  # Nobody is connected after a boot, whatever the records say. Once tunvexd has started, clients
  # may be, so only the records of sessions that began before this boot are closed, once; while the
  # database cannot be had, tunvexd tries again.
  step "$STEP_SECONDS" "$TOOL" connections close
  step "$STEP_SECONDS" "$TARGET/scripts/firewall.sh" start
  step "$STEP_SECONDS" /usr/vosk/share/services/firewall reload
  step "$STEP_SECONDS" /usr/vosk/share/services/dhcpd reload
  step "$STEP_SECONDS" "$TOOL" pools start
}

# The socket files outlive a boot, so only the kernel can tell.
daemon_listens() {
  [ "$(ss -Hlx | grep -cF "$RUN/tunvexd-")" -eq 3 ]
}

# tunvexd listens before it reads anything, so its start takes well under DAEMON_SECONDS. A service
# that needs it and finds it gone fails on its own.
services() {
  if ! wait_until "$DAEMON_SECONDS" daemon_listens; then
    complain "tunvexd does not listen, going on"
    status=1
  fi
  _services=$(timeout -k 5 "$STEP_SECONDS" "$TOOL" services list) || status=1
  for _service in $_services; do
    step "$SERVICE_SECONDS" "$TOOL" services start "$_service"
  done
  step "$STEP_SECONDS" "$TARGET/scripts/ipsec.sh" start
}

case ${1:-} in
  network) [ -e "$DONE" ] || network ;;
  services) [ -e "$DONE" ] || services ;;
  *) fail "usage: boot.sh network|services" ;;
esac
[ "$status" -eq 0 ] || fail "not every step of the $1 has come up: see the system log"
touch "$DONE"
