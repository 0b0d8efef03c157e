#!/bin/sh
# Brings the device up from its saved settings. Usage: boot.sh network|services
# "network" comes before tunvexd starts and "services" after. Each succeeds once a boot and then
# does nothing, so that restarting the daemon disconnects nobody.
. "${0%/*}/common.sh"
one_at_a_time "$@"

readonly TOOL=$TARGET/tool/vosktunvextool
readonly DONE="/run/tunvex-boot-${1:-}.done"

network() {
  # Nobody is connected after a boot, whatever the records say.
  "$TOOL" connections close
  "$TARGET/scripts/firewall.sh" start
  /usr/vosk/share/services/firewall reload
  /usr/vosk/share/services/dhcpd reload
  "$TOOL" pools start
}

# The socket files outlive a boot, so only the kernel can tell.
daemon_listens() {
  [ "$(ss -Hlx | grep -cF "$RUN/tunvexd-")" -eq 3 ]
}

services() {
  wait_until daemon_listens || fail "tunvexd does not listen"
  status=0
  "$TOOL" services start || status=1
  "$TARGET/scripts/ipsec.sh" start || status=1
  [ "$status" -eq 0 ] || fail "not every service has started: see the system log"
}

case ${1:-} in
  network) [ -e "$DONE" ] || network ;;
  services) [ -e "$DONE" ] || services ;;
  *) fail "usage: boot.sh network|services" ;;
esac
touch "$DONE"
