#!/usr/bin/env bash
# Sets up a fresh Debian 12 or 13 machine (every package list of
# scripts/deps for the release) and runs the whole test suite twice:
# an optimised build (build/), with the terminal previews in their file
# managers and the Debian package built, checked and installed after it,
# and a sanitizer build with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (build-asan/); then the TIFF viewer's tests,
# whose renders run on several threads, once more under ThreadSanitizer
# (build-tsan/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

run_suite() {
  local build="$1"
  shift
  echo "== $(basename "$build")"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build" -j2
  (cd "$build" && ctest --output-on-failure -j2 --timeout 300)
}

# The optimised build takes the package's flags.
source "$root/scripts/hardening-flags.sh"
run_suite "${BUILD_DIR:-$root/build}" -DBRINDLE_SANITIZE=OFF "${hardening_args[@]}"
# The terminal file managers in tmux, and xterm's sixels under Xvfb
# (SKIP_TERMINAL=1 skips).
[[ "${SKIP_TERMINAL:-0}" == 1 ]] || bash "$root/scripts/terminal-test.sh" "${BUILD_DIR:-$root/build}"
# The viewer window under Xvfb, driven with xdotool (SKIP_VIEW=1 skips).
[[ "${SKIP_VIEW:-0}" == 1 ]] || bash "$root/scripts/view-test.sh" "${BUILD_DIR:-$root/build}"
# The Debian package: built, checked by lintian, built again in another
# folder and compared (SKIP_PACKAGE=1 skips; the desktop test then builds it).
if [[ "${SKIP_PACKAGE:-0}" != 1 ]]; then
  debs="$(bash "$root/scripts/package-test.sh")"
  export PACKAGE_DEBS="$debs"
fi
# The install, the package and GNOME's thumbnail factory (SKIP_DESKTOP=1 skips).
[[ "${SKIP_DESKTOP:-0}" == 1 ]] || bash "$root/scripts/desktop-test.sh" "${BUILD_DIR:-$root/build}"
if [[ "${SKIP_SANITIZERS:-0}" != 1 ]]; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_suite "${BUILD_DIR:-$root/build}-asan" -DBRINDLE_SANITIZE=ON

  echo "== $(basename "${BUILD_DIR:-$root/build}")-tsan"
  tsan="${BUILD_DIR:-$root/build}-tsan"
  cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TSAN=ON -DBRINDLE_PLUGINS=tiff-viewer >/dev/null
  cmake --build "$tsan" -j2 --target tiff_viewer_tests
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" "$tsan/bin/tiff_viewer_tests" --gtest_brief=1
fi
