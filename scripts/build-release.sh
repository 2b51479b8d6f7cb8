#!/usr/bin/env bash
# Configures the shared Release build (build-release/, or RELEASE_BUILD_DIR)
# with every option the scripts rely on spelled out, builds the given
# targets and prints the build directory. It is built with the package's
# flags (scripts/hardening-flags.sh). Every script that uses this folder
# goes through here, so each finds it configured the way it needs whatever
# ran before it (the demo, a benchmark, the package). Quiet unless the build
# fails, when it shows the compiler's output.
#   build=$(bash scripts/build-release.sh TARGET...)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${RELEASE_BUILD_DIR:-$root/build-release}"
source "$root/scripts/hardening-flags.sh"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  -DBRINDLE_SANITIZE=OFF -DBRINDLE_TSAN=OFF -DBRINDLE_FUZZ=OFF -DBRINDLE_PLUGINS="tiff-viewer;exe-viewer;heif-viewer" "${hardening_args[@]}" &&
  cmake --build "$build" -j2 --target "$@"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "build-release: building $* failed" >&2
  exit 1
fi
echo "$build"
