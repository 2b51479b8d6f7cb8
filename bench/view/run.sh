#!/usr/bin/env bash
# Times brindle-view under Xvfb against brindle-preview --fit and the stock
# viewers where installed (view_bench.py says what is measured), on the
# 40000 x 40000 8-bit Deflate tiled TIFF without overviews and the
# 10000 x 8000 16-bit GeoTIFF with no-data that bench/tiff-viewer makes
# (flat.tif, geo16.tif), and a 4032 x 3024 HEIC photo. Not a test.
#   bash bench/view/run.sh [DATA_DIR] [ROUNDS]
# Installs the stock viewers it compares with (eog and gThumb on Debian 12,
# Loupe and Gwenview on Debian 13: benchmark only, not project
# dependencies).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/install-deps.sh" base build build-view heif-viewer heif-viewer-tests exe-viewer brindle-view brindle-view-tests
"$root/scripts/install-deps.sh" "$root/scripts/deps/extra/bench-view.txt"
build=$(bash "$root/scripts/build-release.sh" brindle-view brindle-preview tiff-viewer heif-viewer exe-viewer \
  tiff_bench_fixtures brindle_view_fixtures)
data="${1:-/tmp/tiff-bench-data}"
rounds="${2:-3}"
mkdir -p "$data"
[[ -f "$data/flat.tif" && -f "$data/geo16.tif" ]] || "$build/bin/tiff_bench_fixtures" "$data"
if [[ ! -s "$data/photo-4032x3024.heic" ]]; then
  "$build/bin/brindle_view_fixtures" "$data/view"
  convert "$data/view/large.tif" -crop 4032x3024+0+0 +repage "$data/photo.png"
  heif-enc -q 85 -o "$data/photo-4032x3024.heic" "$data/photo.png" >/dev/null
  rm -rf "$data/photo.png" "$data/view"
fi

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
display=":$((100 + ($$ + 200) % 800))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 50; ++i)); do [[ -e "/tmp/.X11-unix/X${display#:}" ]] && break; sleep 0.1; done
mkdir -m 700 "$work/runtime"
DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
  /usr/bin/python3 "$root/bench/view/view_bench.py" "$build/bin" "$rounds" \
  "$data/flat.tif" "$data/geo16.tif" "$data/photo-4032x3024.heic"
