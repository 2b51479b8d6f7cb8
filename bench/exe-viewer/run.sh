#!/usr/bin/env bash
# Builds in Release and runs the exe-viewer benchmark against nm and readelf.
#   bash bench/exe-viewer/run.sh [FILE...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/install-deps.sh"
build=$(bash "$root/scripts/build-release.sh" exe_bench exe-viewer)
exec "$build/bin/exe_bench" "$build/bin/exe-viewer" "$@"
