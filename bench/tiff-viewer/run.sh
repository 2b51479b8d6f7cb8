#!/usr/bin/env bash
# Builds the benchmark, writes its input files once and runs it.
#   bash bench/tiff-viewer/run.sh [BUILD_DIR] [DATA_DIR]
# Without BUILD_DIR it builds in the shared Release folder (build-release/,
# configured the way every script needs it). Installs its peers (gdal-bin,
# libvips-tools: benchmark only, not project dependencies) the way the test
# command installs its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/install-deps.sh" "$root/scripts/deps/extra/bench-tiff.txt"
targets=(tiff_bench tiff_bench_fixtures tiff-viewer brindle-preview)
if [[ -n "${1:-}" ]]; then
  build="$1"
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" -j1 --target "${targets[@]}"
else
  build=$(bash "$root/scripts/build-release.sh" "${targets[@]}")
fi
data="${2:-/tmp/tiff-bench-data}"
mkdir -p "$data"
[[ -f "$data/photo.tif" ]] || "$build/bin/tiff_bench_fixtures" "$data"
ls -l "$data"
"$build/bin/tiff_bench" "$build/bin/tiff-viewer" "$build/bin/brindle-preview" "$data"
