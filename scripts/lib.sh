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
    set -- sudo --preserve-env=TUNVEX_PRESET,TUNVEX_BUILD,TUNVEX_LOCKED,GUACD "$@"
  fi
  "$@"
}

configure() {
  "$ROOT/scripts/setup"
  [ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" --preset "$PRESET"
}

# The build folder's one lock, on descriptor 9. A build holds it exclusive. Whatever runs or copies
# the build's files holds it shared for as long as they must stay as they are: a test run from its
# build to its end, a virtual machine for its life, a sandbox device while it copies the staged
# tree. A command whose caller holds the lock for the command's whole life is told so by
# TUNVEX_LOCKED, which names the folder, and takes it no more: an exclusive lock of its own would
# wait for its caller's, and the virtual machine's copy of the file locks nothing on this machine.
#
# lock_build --shared|--exclusive: in place of what this process held before. A change of mode
# lets the lock go for a moment, in which a waiting build may come first; what follows then runs
# that build's files, which stay as they are from then on.
lock_build() {
  if [ -z "${build_lock_open:-}" ]; then
    [ "${TUNVEX_LOCKED:-}" != "$BUILD" ] || return 0
    mkdir -p "$BUILD"
    exec 9>>"$BUILD/build.lock"
    build_lock_open=1
  fi
  # As long as the build or test run that holds it: a lock goes with the process that held it, and
  # CTest bounds each test.
  flock -n "$1" 9 && return
  echo "Waiting for another build or test run in $BUILD" >&2
  flock "$1" 9
}

# Builds, and keeps the lock exclusive.
build_alone() {
  lock_build --exclusive
  configure
  cmake --build "$BUILD" 9>&-
}

# Builds, and leaves the lock shared for what runs the build next.
build() {
  build_alone
  lock_build --shared
}
