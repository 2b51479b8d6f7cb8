#!/usr/bin/env bash
# The Debian package as Debian would check it (scripts/test.sh runs this):
#   1. scripts/package.sh builds it in PACKAGE_BUILD_DIR (build-package/);
#   2. lintian: any error or warning fails (overrides in debian/ name the
#      few that are lintian's own mistakes, and why);
#   3. the same tree built again in another folder, at a path of another
#      length, must give byte-identical packages, debug symbols included.
# Prints the paths of the packages of step 1, one a line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" package
first="${PACKAGE_BUILD_DIR:-$root/build-package}"
mapfile -t debs < <(PACKAGE_BUILD_DIR="$first" bash "$root/scripts/package.sh")
first="$(cd "$first" && pwd)"

echo "== package: lintian" >&2
# lintian warns when run as root, which CI is.
if ! lintian --fail-on error,warning --display-level '>=pedantic' "${debs[@]}" >"$first/lintian.log" 2>&1 ||
  grep -E '^[EW]: ' "$first/lintian.log" >&2; then
  cat "$first/lintian.log" >&2
  echo "package test: lintian found errors or warnings" >&2
  exit 1
fi
grep -E '^[A-Z]: ' "$first/lintian.log" >&2 || true

echo "== package: reproducible" >&2
second="$(mktemp -d /tmp/brindle-package-rebuild.XXXXXXXXXX)"
trap 'rm -rf "$second"' EXIT
PACKAGE_BUILD_DIR="$second/b" bash "$root/scripts/package.sh" >/dev/null
differ=0
for deb in "$first"/*.deb; do
  other="$second/b/$(basename "$deb")"
  if ! cmp -s "$deb" "$other"; then
    differ=1
    echo "package test: $(basename "$deb") differs between $first and $second/b; the files that differ:" >&2
    mkdir -p "$second/x1" "$second/x2"
    dpkg-deb -R "$deb" "$second/x1/$(basename "$deb")"
    dpkg-deb -R "$other" "$second/x2/$(basename "$deb")"
    diff -rq "$second/x1" "$second/x2" >&2 || true
  fi
done
[[ $differ == 0 ]] || exit 1
echo "ok    $(ls "$first"/*.deb | wc -l) packages built in two folders are identical" >&2
printf '%s\n' "${debs[@]}"
