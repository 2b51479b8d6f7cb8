#!/usr/bin/env bash
# Soaks each plug-in with 10,000 mixed requests (Release build).
#   bash bench/soak/run.sh [REQUESTS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/install-deps.sh"
build=$(bash "$root/scripts/build-release.sh" soak tiff-viewer heif-viewer exe-viewer)
b="$build/bin"
n="${1:-10000}"
"$b/soak" tiff "$b/tiff-viewer" "$root/samples/tiff-viewer-elevation.tif" "$n"
"$b/soak" heif "$b/heif-viewer" "$root/samples/heif-viewer-colour-wheel.heic" "$n"
"$b/soak" exe "$b/exe-viewer" "$b/exe-viewer" "$n"
