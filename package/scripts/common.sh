# shellcheck shell=sh disable=SC2034
# What the package's scripts share, beyond the platform's shell.sh. Sourced, not run.

# shellcheck source=../../platform/system/shell.sh
. /usr/vosk/share/shell.sh

readonly ETC=/var/packages/TunvexServer/etc
readonly TARGET=/var/packages/TunvexServer/target
readonly RUN=$TARGET/var/run

# setting SECTION KEY: the value in the package settings file.
setting() {
  sed -n "/^\[$1\]/,/^\[/ s/^$2=\"\(.*\)\"\$/\1/p" "$ETC/vosktunvex.conf"
}

# is_enabled SECTION
is_enabled() {
  [ "$(setting "$1" enable)" = yes ]
}
