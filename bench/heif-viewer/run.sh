#!/usr/bin/env bash
# Builds in Release and runs the heif-viewer benchmark: a preview session on
# a 4032 × 3024 HEIC against heif-convert and libheif's own decode, and the
# phone-style thumbnail (a stored 320 × 240 thumbnail) against libheif's
# heif-thumbnailer (installed with the heif-viewer packages).
#   bench/heif-viewer/run.sh [FILE.heic] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/install-deps.sh"
build=$(bash "$root/scripts/build-release.sh" heif_bench heif-viewer brindle-preview)
exec "$build/bin/heif_bench" "$build/bin/heif-viewer" "$build/bin/brindle-preview" "${1:-}" "${2:-5}"
