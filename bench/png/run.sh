#!/usr/bin/env bash
# Builds in Release and times what --out adds to fetching a level.
#   bash bench/png/run.sh [DATA_DIR] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/install-deps.sh"
build=$(bash "$root/scripts/build-release.sh" png_bench brindle-preview tiff-viewer)
exec "$build/bin/png_bench" "$build/bin/brindle-preview" "${1:-/tmp/png-bench-data}" "${2:-15}"
