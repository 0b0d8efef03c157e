#!/bin/sh
# Completes an installation: settings, keys and the database. Safe to run again, as an upgrade
# does: whatever exists is kept.
. "${0%/*}/common.sh"

/usr/vosk/share/setup

# The settings hold secrets and the database holds who connected from where.
umask 077
install -d -m 755 "$TARGET/var"
install -d -m 700 "$ETC" "$ETC/db" "$RUN"
install_defaults "$TARGET/defaults" "$ETC" 600

require sqlite3
sqlite3 -bail -cmd '.timeout 15000' "$ETC/db/vosktunvex.db" <"$TARGET/schema.sql" >/dev/null

# What single services need beyond their default files.
for step in "$TARGET"/scripts/postinst.d/*.sh; do
  [ ! -x "$step" ] || "$step"
done
