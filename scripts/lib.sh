# shellcheck shell=sh disable=SC2034
# What the developer's commands share. Sourced, not run.

set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
PRESET=${TUNVEX_PRESET:-default}
BUILD=${TUNVEX_BUILD:-$ROOT/build/$PRESET}

# as_root COMMAND...
as_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "Running with sudo: $1" >&2
    set -- sudo --preserve-env=TUNVEX_PRESET,TUNVEX_BUILD,GUACD "$@"
  fi
  "$@"
}

configure() {
  "$ROOT/scripts/setup"
  [ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" --preset "$PRESET"
}

# Builds in one folder would write the same files at once, so each waits for the one before.
build() {
  mkdir -p "$BUILD"
  (
    flock 9
    configure
    cmake --build "$BUILD"
  ) 9>>"$BUILD/build.lock"
}
