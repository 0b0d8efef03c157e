#!/bin/sh
# The OpenVPN server's certificate, the key that admits clients to the handshake, and its PAM service.
. "${0%/*}/../common.sh"

readonly KEYS=$TARGET/etc/openvpn/keys
readonly NAME=tunvex-openvpn
readonly PAM_SERVICE=/etc/pam.d/tunvex-openvpn

umask 077
if [ ! -s "$KEYS/server.crt" ]; then
  make_certificate "$KEYS/ca.key" "$KEYS/ca.crt" "$NAME CA"
  echo "$NAME" >"$KEYS/common_name"
  make_certificate "$KEYS/server.key" "$KEYS/server.crt" "$NAME" \
    -CA "$KEYS/ca.crt" -CAkey "$KEYS/ca.key" -addext basicConstraints=critical,CA:FALSE \
    -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=serverAuth
  # Clients trust whatever this key signs, and it has nothing more to sign.
  rm "$KEYS/ca.key"
fi

# What "openvpn --genkey" writes; OpenVPN itself need not be installed yet.
if [ ! -s "$KEYS/ta.key" ]; then
  printf '%s\n' "-----BEGIN OpenVPN Static key V1-----" \
    "$(od -v -An -tx1 -N256 /dev/urandom | tr -d ' ')" \
    "-----END OpenVPN Static key V1-----" >"$KEYS/ta.key"
fi

umask 022
[ -e "$PAM_SERVICE" ] || printf '@include %s\n' common-auth common-account >"$PAM_SERVICE"
