#!/bin/sh
# Run by OpenVPN when a client has given the right password, and again when it has gone. A failure
# of the first run turns the client away.
# shellcheck disable=SC2154 # the daemon sets the variables in lower case
. "${0%/*}/common.sh"

readonly TOOL=$TARGET/tool/vosktunvextool
# Where the client logged in from, for openvpn.sh.
readonly ORIGIN_FILE="$RUN/openvpn-origins/$ifconfig_pool_remote_ip"

case $script_type in
  client-connect)
    origin=${trusted_ip:-$trusted_ip6}
    echo "$origin" >"$ORIGIN_FILE"
    exec "$TOOL" openvpn login "$common_name" "$ifconfig_pool_remote_ip" "$origin" "$dev"
    ;;
  client-disconnect) exec "$TOOL" openvpn logout "$ifconfig_pool_remote_ip" ;;
  *) fail "only for OpenVPN's client-connect and client-disconnect" ;;
esac
