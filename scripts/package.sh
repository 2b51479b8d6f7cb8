#!/usr/bin/env bash
# Builds the Debian packages from debian/ with dpkg-buildpackage, from a copy
# of the working tree's tracked files (as they are in the tree; files git
# does not know, such as a test's leftovers, stay out) in
# build-package/src/ (or PACKAGE_BUILD_DIR/src), and prints the path of each
# package but the debug symbols, one a line.
# debian/ serves every release: in the copy, each debian/*.in becomes the
# file without .in with @NAME@ replaced by the release's value
# (scripts/deps/<release>/release.conf: @LLVM_VERSION@, @KF_VERSION@ ...;
# @HEIF_PACKAGES@ is the release's heif-viewer package list,
# @BUILD_DEPENDS@ those of every scripts/deps/build*.txt), and the files
# of debian/<release>/ are added to those of the same name in debian/.
# Debian's build machines read Build-Depends without alternatives, so each
# release's control names its own packages. Install with
#   sudo apt-get install ./build-package/brindle-viewer-plugins_1.0.0_amd64.deb
# The packages are reproducible: the same tree built in another folder gives
# the same bytes (scripts/package-test.sh checks it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The build dependencies of debian/control, and debhelper.
"$root/scripts/install-deps.sh" base build build-kde build-view exe-viewer heif-viewer kde package
out="${PACKAGE_BUILD_DIR:-$root/build-package}"
rm -rf "$out"
mkdir -p "$out/src"
out="$(cd "$out" && pwd)"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached |
    while IFS= read -r -d '' f; do [[ -e "$f" ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$out/src"
else
  (cd "$root" && tar --exclude='./build*' --exclude='./out' -cf - .) | tar -xf - -C "$out/src"
fi
# debian/ for this release.
source "$root/scripts/release.sh"
# A list of scripts/deps as one line of a control field.
field() { bash "$root/scripts/install-deps.sh" --names "$@" | paste -sd, | sed 's/,/, /g'; }
build_lists=()
for list in "$root"/scripts/deps/build*.txt; do build_lists+=("$(basename "$list" .txt)"); done
substitute=(-e "s/@HEIF_PACKAGES@/$(field heif-viewer)/g" -e "s/@BUILD_DEPENDS@/$(field "${build_lists[@]}")/g")
for name in "${release_settings[@]}"; do substitute+=(-e "s/@$name@/${!name}/g"); done
for template in "$out"/src/debian/*.in; do
  sed "${substitute[@]}" "$template" >"${template%.in}"
  chmod --reference="$template" "${template%.in}"
  rm "$template"
done
if grep -n '@[A-Z_]*@' "$out"/src/debian/* 2>/dev/null; then
  echo "package: debian/ has placeholders that $release does not define" >&2
  exit 1
fi
for extra in "$out/src/debian/$release"/*; do
  if [[ -e "$extra" ]]; then cat "$extra" >>"$out/src/debian/$(basename "$extra")"; fi
done
rm -rf "$out"/src/debian/debian-*
log="$out/build.log"
if ! (cd "$out/src" && dpkg-buildpackage -b -us -uc -j2) >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "package: dpkg-buildpackage failed (whole log: $log)" >&2
  exit 1
fi
ls "$out"/*.deb | grep -v -- '-dbgsym_'
