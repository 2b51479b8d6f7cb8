#!/usr/bin/env bash
# Builds the benchmark in Release, writes its input files once and runs it
# against its peer tools (tiffinfo, gdalinfo, gdal_translate,
# vipsthumbnail), which it installs from bench/tiff-viewer/peers.txt: they
# are not project dependencies.
#   bash bench/tiff-viewer/run.sh [DATA_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/tiff-viewer"
data="${1:-/tmp/tiff-bench-data}"
"$root/scripts/install-deps.sh" "$root"/scripts/deps/*.txt "$here/peers.txt"
build=$(bash "$root/scripts/build-release.sh" tiff_bench tiff_bench_fixtures tiff-viewer brindle-preview)
mkdir -p "$data"
[[ -f "$data/geo16.tif" ]] || "$build/bin/tiff_bench_fixtures" "$data"
ls -l "$data"
"$build/bin/tiff_bench" "$build/bin/tiff-viewer" "$build/bin/brindle-preview" "$data"
