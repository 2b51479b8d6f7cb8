#!/usr/bin/env bash
# The viewer window in a real X server: brindle-view under Xvfb (the xcb
# platform, as on a desktop), driven with xdotool, screenshotted with
# ImageMagick's import. Each picture is checked against what brindle-preview
# fetches for the same view:
#   - an 8000 × 8000 tiled TIFF without overviews (its two largest levels are
#     above the render cap): the first picture at fit against
#     `brindle-preview --fit` of the picture's size, then `1` (100 %) and a
#     drag, each against `brindle-preview --region` of the part seen; mean
#     error at most 2 of 255;
#   - a 16-bit GeoTIFF with no-data: bright where the island is, the sea
#     transparent (the checkerboard shows), and equal to the preview laid on
#     the same checkerboard;
#   - the HEIC sample: equal to the preview (and far from it upside down);
#   - the ELF sample: the report selected with Ctrl+A, copied with Ctrl+C and
#     read back from the clipboard with xclip, equal to brindle-preview's;
#   - a broken TIFF: one line, the plug-in's, and the window still runs;
#   - the desktop entry, as installed, passes desktop-file-validate.
#   bash scripts/view-test.sh [BUILD_DIR]    (default build/)
# SHOTS_DIR=DIR keeps the screenshots.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$root/scripts/install-deps.sh" base build build-view heif-viewer exe-viewer brindle-view brindle-view-tests
bin="$build/bin"
for exe in brindle-view brindle-preview brindle_view_fixtures; do
  [[ -x "$bin/$exe" ]] || { echo "view test: $bin/$exe is missing (build it first)" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid="" view_pid=""
cleanup() {
  [[ -z "$view_pid" ]] || kill "$view_pid" 2>/dev/null || true
  [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "view test: FAILED: $*" >&2
  [[ ! -f "$work/trace" ]] || { echo "--- the window's trace:" >&2; cat "$work/trace" "$work/stderr" >&2 || true; }
  exit 1
}
shots="${SHOTS_DIR:-$work/shots}"
mkdir -p "$shots"

"$bin/brindle_view_fixtures" "$work" || fail "writing the fixtures"

echo "== view test: the desktop entry"
DESTDIR="$work/install" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || fail "cmake --install"
entry="$work/install/usr/share/applications/brindle-view.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
grep -q '^MimeType=.*image/tiff;.*' "$entry" || fail "the entry claims no image/tiff"

display=":$((100 + ($$ + 400) % 800))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 50; ++i)); do [[ -e "/tmp/.X11-unix/X${display#:}" ]] && break; sleep 0.1; done
export DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$work/runtime"

# Opens FILE in a fresh window (the one before is closed) and waits for it.
open_view() {
  [[ -z "$view_pid" ]] || { kill "$view_pid" 2>/dev/null || true; wait "$view_pid" 2>/dev/null || true; }
  : >"$work/trace"
  "$bin/brindle-view" --trace "$1" >"$work/trace" 2>"$work/stderr" &
  view_pid=$!
  wait_for_lines 1
  local window
  window="$(xdotool search --sync --onlyvisible --pid "$view_pid" | head -1)"
  xdotool windowfocus --sync "$window"
}
# Waits (at most 60 s) until the trace has N lines, then until no line has
# come for half a second; the last line is in $last.
wait_for_lines() {
  local n=$1 i
  for ((i = 0; i < 600; ++i)); do
    (( $(wc -l <"$work/trace") >= n )) && break
    kill -0 "$view_pid" 2>/dev/null || fail "brindle-view ended"
    sleep 0.1
  done
  (( $(wc -l <"$work/trace") >= n )) || fail "no complete view within 60 s"
  local count=0
  while (( count != $(wc -l <"$work/trace") )); do
    count=$(wc -l <"$work/trace")
    sleep 0.5
  done
  last="$(tail -1 "$work/trace")"
}
lines() { wc -l <"$work/trace"; }
# From "complete LEVEL ZOOM% MS area X,Y,W,H seen X,Y,W,H".
field() { awk -v want="$1" '{ for (i = 1; i < NF; ++i) if ($i == want) print $(i + 1) }' <<<"$last" | tr ',' ' '; }
shot() { import -window root "$shots/$1.png"; }
# The checks of scripts/view_compare.py.
compare() { /usr/bin/python3 "$root/scripts/view_compare.py" "$@"; }
# The window's picture area of FILE, shot as SHOT, against brindle-preview
# --fit of the same area (written to $work/ref-SHOT.png); sets ax ay aw ah.
check_fit() {
  local file="$1" name="$2" what="$3"
  read -r ax ay aw ah < <(field area)
  shot "$name"
  "$bin/brindle-preview" "$file" --fit "${aw}x${ah}" --out "$work/ref-$name.png" >/dev/null
  compare mae "$shots/$name.png" "$ax,$ay,$aw,$ah" "$work/ref-$name.png" 2 || fail "$what differs from the preview"
}

echo "== view test: large tiled TIFF without overviews"
open_view "$work/large.tif"
[[ "$last" == complete* ]] || fail "large.tif: $last"
check_fit "$work/large.tif" large-fit "large.tif at fit"

n=$(lines)
xdotool mousemove $((ax + aw / 2)) $((ay + ah / 2)) key 1
wait_for_lines $((n + 1))
[[ "$last" == *" 100.0% "* ]] || fail "1 did not give 100 %: $last"
read -r level _ < <(awk '{print $2}' <<<"$last")
for step in 100 drag; do
  read -r ax ay aw ah < <(field area)
  read -r sx sy sw sh < <(field seen)
  shot "large-$step"
  "$bin/brindle-preview" "$work/large.tif" --region "$level" "$sx" "$sy" "$sw" "$sh" --out "$work/ref-$step.png" >/dev/null
  compare mae "$shots/large-$step.png" "$ax,$ay,$aw,$ah" "$work/ref-$step.png" 2 ||
    fail "large.tif at 100 % ($step) differs from the window's region"
  [[ "$step" == drag ]] && break
  n=$(lines)
  xdotool mousemove $((ax + aw / 2)) $((ay + ah / 2)) mousedown 1
  for d in 40 80 120 160 200 240; do xdotool mousemove $((ax + aw / 2 - d)) $((ay + ah / 2 - d / 2)); done
  xdotool mouseup 1
  wait_for_lines $((n + 1))
  [[ "$(field seen)" != "$sx $sy $sw $sh" ]] || fail "the drag did not move the view"
done

echo "== view test: 16-bit GeoTIFF with no-data"
open_view "$work/heights.tif"
check_fit "$work/heights.tif" geotiff "the GeoTIFF"
compare island "$shots/geotiff.png" "$ax,$ay,$aw,$ah" || fail "the GeoTIFF is not bright with a transparent sea"

echo "== view test: HEIC photo"
open_view "$root/samples/heif-viewer-colour-wheel.heic"
check_fit "$root/samples/heif-viewer-colour-wheel.heic" heic "the HEIC photo"
compare far "$shots/heic.png" "$ax,$ay,$aw,$ah" "$work/ref-heic.png" 20 || fail "the HEIC photo looks the same upside down"

echo "== view test: the executable's report through the clipboard"
open_view "$root/samples/exe-viewer-hello.elf"
shot report
xdotool key ctrl+a ctrl+c
sleep 0.5
xclip -o -selection clipboard >"$work/copied.txt" || fail "nothing on the clipboard"
"$bin/brindle-preview" "$root/samples/exe-viewer-hello.elf" >"$work/report.txt"
diff <(sed -e '$a\' "$work/copied.txt") <(sed -e '$a\' "$work/report.txt") >&2 || fail "the copied report differs"

echo "== view test: a broken TIFF"
open_view "$work/broken.tif"
shot broken
[[ "$last" == failed\ * ]] || fail "broken.tif: $last"
expected="$("$bin/brindle-preview" "$work/broken.tif" 2>&1 >/dev/null | sed 's/^brindle-preview: //')" || true
[[ "${last#failed }" == "$expected" ]] || fail "broken.tif: '${last#failed }', the tool says '$expected'"
sleep 0.5
kill -0 "$view_pid" 2>/dev/null || fail "the window ended on the broken file"
echo "view test: all passed"
