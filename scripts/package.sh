#!/usr/bin/env bash
# Builds the Debian package in the Release build (cpack from the install
# rules: cmake/Package.cmake) and prints its path. Install it with
#   sudo apt-get install ./build-release/brindle-viewer-plugins_1.0.0_amd64.deb
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build=$(bash "$root/scripts/build-release.sh" brindle-preview tiff-viewer exe-viewer heif-viewer)
rm -f "$build"/brindle-viewer-plugins_*.deb
(cd "$build" && cpack -G DEB >/dev/null 2>"$build/cpack.log") || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/brindle-viewer-plugins_*.deb
