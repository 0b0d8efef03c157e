#!/bin/sh
# The account that guacd runs as: one of its own, which owns nothing.
. "${0%/*}/../common.sh"

id -u "$GUACD_ACCOUNT" >/dev/null 2>&1 ||
  useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin "$GUACD_ACCOUNT"
