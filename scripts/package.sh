#!/usr/bin/env bash
# Builds the Debian packages from debian/ with dpkg-buildpackage, from a copy
# of the working tree's files (tracked and untracked, not ignored) in
# build-package/src/ (or PACKAGE_BUILD_DIR/src), and prints the path of each
# package but the debug symbols, one a line. Install with
#   sudo apt-get install ./build-package/brindle-viewer-plugins_1.0.0_amd64.deb
# The packages are reproducible: the same tree built in another folder gives
# the same bytes (scripts/reproducible-test.sh checks it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
out="${PACKAGE_BUILD_DIR:-$root/build-package}"
rm -rf "$out"
mkdir -p "$out/src"
out="$(cd "$out" && pwd)"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e "$f" ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$out/src"
else
  (cd "$root" && tar --exclude='./build*' --exclude='./out' -cf - .) | tar -xf - -C "$out/src"
fi
log="$out/build.log"
if ! (cd "$out/src" && dpkg-buildpackage -b -us -uc -j2) >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "package: dpkg-buildpackage failed (whole log: $log)" >&2
  exit 1
fi
ls "$out"/*.deb | grep -v -- '-dbgsym_'
