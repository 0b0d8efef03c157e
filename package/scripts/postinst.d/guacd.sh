#!/bin/sh
# The account that guacd runs as: one of its own, which owns nothing but the directories where its
# sessions record and share drives.
. "${0%/*}/../common.sh"

id -u "$GUACD_ACCOUNT" >/dev/null 2>&1 ||
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin "$GUACD_ACCOUNT"

# Their paths are in lower case, since the gateway lowers a stored path before guacd gets it. A
# reinstall keeps what is in them.
install -d -m 755 "$GUACD_FILES"
install -d -m 750 -o "$GUACD_ACCOUNT" -g "$GUACD_ACCOUNT" "$GUACD_FILES/recordings" \
  "$GUACD_FILES/drives"
