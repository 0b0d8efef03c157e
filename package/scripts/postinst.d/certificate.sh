#!/bin/sh
# The certificate that the remote-desktop gateway shows to browsers, until a real one replaces it.
. "${0%/*}/../common.sh"

readonly NAME=$ETC/certificate/default_ca

umask 077
mkdir -p "$ETC/certificate"
[ -s "$NAME.crt" ] || make_certificate "$NAME.key" "$NAME.crt" "$(uname -n)"
