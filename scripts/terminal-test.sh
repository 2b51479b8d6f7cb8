#!/usr/bin/env bash
# The terminal previews as a user has them (scripts/test.sh runs this after
# the optimised suite): the project installed into a scratch prefix, and the
# real file managers driven in tmux with the installed hooks
# (share/brindle-preview/terminal) on an ELF executable, a 16-bit GeoTIFF
# with a no-data sea, a HEIC photo, a broken TIFF and a text file:
#   lf      the report shows in the preview pane, the pictures in colour,
#           the broken file as one line, the text file as it is
#   ranger  the same, then with preview_images on: ranger's image cache
#           holds the picture the tool makes for the box
#   vifm    through the fileviewer snippet
#   nnn     through the preview plug-in, in a tmux pane of its own
# Then a real terminal that draws sixels, xterm as a VT340 under Xvfb:
# `brindle-preview --terminal` of the GeoTIFF, lf and vifm (its snippet
# passing sixels through) in it, screenshotted; the picture region is
# compared with the viewer's level shrunk to the box, the no-data sea with
# the background. lf draws the previewer's sixels itself where it can (its
# option `sixel`); elsewhere it shows symbols, which are checked for colour
# instead.
#   bash scripts/terminal-test.sh [BUILD_DIR]    (default build/)
# SHOTS_DIR=DIR keeps the screenshots (xterm-geotiff.png, lf-geotiff.png,
# vifm-geotiff.png).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
clients="$root/tools/brindle-preview/terminal/clients"
checks=("/usr/bin/python3" "$clients/checks.py")
# heif-viewer-tests: heif-enc with the release's HEVC encoder.
"$root/scripts/install-deps.sh" base build heif-viewer heif-viewer-tests exe-viewer terminal-test

work="$(mktemp -d)"
socket="brindle-terminal-test-$$"
xvfb_pid=""
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  [[ -z "$xvfb_pid" ]] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
quietly() {
  if ! "$@" >"$work/command.log" 2>&1; then
    cat "$work/command.log" >&2
    echo "terminal test: failed: $*" >&2
    exit 1
  fi
}
fail() {
  echo "terminal test: $*" >&2
  exit 1
}
ok() { echo "ok    $*"; }

echo "== terminal test: install and inputs"
quietly cmake -S "$root" -B "$build" -DBUILD_TESTING=ON
build="$(cd "$build" && pwd)"
quietly cmake --build "$build" -j2 --target brindle-preview tiff-viewer heif-viewer exe-viewer brindle_desktop_fixtures
prefix="$work/prefix"
quietly cmake --install "$build" --prefix "$prefix"
hooks="$prefix/share/brindle-preview/terminal"
tool="$prefix/bin/brindle-preview"
for hook in lf-previewer lf-sixel-previewer ranger-scope.sh nnn-preview; do [[ -x "$hooks/$hook" ]] || fail "$hook not installed"; done
[[ -f "$hooks/vifmrc" ]] || fail "vifmrc not installed"

inputs="$work/inputs"
mkdir -p "$inputs" "$work/fixtures"
"$build/bin/brindle_desktop_fixtures" "$work/fixtures"
# 2000 × 1500 signed 16-bit GeoTIFF, no-data around an island.
cp "$work/fixtures/geo-elevation.tif" "$inputs/a-elevation.tif"
cp "$root/samples/exe-viewer-hello.elf" "$inputs/b-hello.elf"
quietly "$tool" "$work/fixtures/overviews.tif" --fit 1600x1600 --out "$work/photo.png"
quietly heif-enc -q 85 -o "$inputs/c-photo.heic" "$work/photo.png"
head -c 20000 "$inputs/a-elevation.tif" >"$inputs/d-broken.tif"
printf 'plain notes, not ours\n' >"$inputs/e-notes.txt"
report_line="$("$tool" "$inputs/b-hello.elf" | sed -n 2p | sed 's/^ *//')"

# --- tmux ---------------------------------------------------------------
tm() { tmux -L "$socket" "$@"; }
# Waits until pane $1's text matches the extended regular expression $2.
wait_for() {
  local pane="$1" pattern="$2" i
  for ((i = 0; i < 100; ++i)); do
    tm capture-pane -p -t "$pane" >"$work/pane.txt" 2>/dev/null || true
    grep -Eq -- "$pattern" "$work/pane.txt" && return 0
    sleep 0.2
  done
  cat "$work/pane.txt" >&2
  fail "pane $pane never showed /$pattern/"
}
# The pane's cells from column $2 on that are coloured (at least $3) and
# hued (at least $4): a picture in symbols.
expect_picture() {
  local pane="$1" column="$2" coloured="$3" hued="$4" what="$5" i counts c h
  for ((i = 0; i < 50; ++i)); do
    tm capture-pane -e -p -t "$pane" >"$work/pane.ansi"
    counts="$("${checks[@]}" pane "$work/pane.ansi" "$column")"
    read -r _ c _ h <<<"$counts"
    if ((c >= coloured && h >= hued)); then
      ok "$what: $counts"
      return 0
    fi
    sleep 0.2
  done
  tm capture-pane -p -t "$pane" >&2
  fail "$what: $counts, wanted at least $coloured coloured and $hued hued"
}
start() {
  tm kill-server 2>/dev/null || true
  tm -f /dev/null new-session -d -x 160 -y 45 -c "$inputs" "$@"
  tm set-option -g remain-on-exit on
}

echo "== terminal test: lf"
# -single: no lf server, which would outlive the test.
mkdir -p "$work/home"
printf 'set previewer %s\n' "$hooks/lf-previewer" >"$work/lfrc"
start env HOME="$work/home" lf -single -config "$work/lfrc"
wait_for 0 "a-elevation.tif"
# The preview pane starts at the middle of the screen or later.
expect_picture 0 80 400 0 "lf: the GeoTIFF in symbols"
tm send-keys j
wait_for 0 "$report_line"
ok "lf: the ELF's report"
tm send-keys j
expect_picture 0 80 400 100 "lf: the HEIC photo in colour"
tm send-keys j
wait_for 0 "brindle-preview: error \("
ok "lf: the broken TIFF as one line"
tm send-keys j
wait_for 0 "plain notes, not ours"
ok "lf: the text file as it is"
tm kill-server

echo "== terminal test: ranger"
ranger_conf="$work/ranger"
mkdir -p "$ranger_conf" "$work/ranger-cache"
ranger_rc() {
  printf 'set preview_script %s\nset use_preview_script true\nset preview_images %s\nset preview_images_method iterm2\n' \
    "$hooks/ranger-scope.sh" "$1" >"$ranger_conf/rc.conf"
}
ranger_rc false
# ranger turns previews off for root, after reading rc.conf; --cmd comes
# later still (the tests run as root in CI).
ranger=(ranger --confdir="$ranger_conf" --cachedir="$work/ranger-cache" --cmd="set preview_files true"
  --cmd="set use_preview_script true")
start env HOME="$work/home" "${ranger[@]}" "--selectfile=$inputs/a-elevation.tif"
wait_for 0 "a-elevation.tif"
expect_picture 0 60 400 0 "ranger: the GeoTIFF in symbols"
tm send-keys j
wait_for 0 "$report_line"
ok "ranger: the ELF's report"
tm send-keys j
expect_picture 0 60 400 100 "ranger: the HEIC photo in colour"
tm send-keys j
wait_for 0 "brindle-preview: error \("
ok "ranger: the broken TIFF as one line"
tm send-keys j
wait_for 0 "plain notes, not ours"
ok "ranger: the text file through ranger's own scope.sh"
tm kill-server
# Pictures through ranger's image method: the PNG in its cache.
ranger_rc true
for input in a-elevation.tif c-photo.heic; do
  rm -rf "$work/ranger-cache"/*
  start env HOME="$work/home" "${ranger[@]}" "--selectfile=$inputs/$input"
  cached=""
  for ((i = 0; i < 75; ++i)); do
    cached="$(find "$work/ranger-cache" -type f -size +0 -newer "$ranger_conf/rc.conf" -print -quit)"
    [[ -n "$cached" ]] && break
    sleep 0.2
  done
  [[ -n "$cached" ]] || fail "ranger: no image cached for $input"
  sleep 0.5  # written whole
  "$tool" "$inputs/$input" --fit 1920x1080 --out "$work/want.png" >/dev/null
  cmp -s "$cached" "$work/want.png" || fail "ranger: the cached image of $input is not the picture for the box"
  ok "ranger: the image cache holds $input's picture ($(identify -format '%wx%h' "$cached"))"
  tm kill-server
done

echo "== terminal test: vifm"
mkdir -p "$work/vifm"
printf 'source %s\n' "$hooks/vifmrc" >"$work/vifm/vifmrc"
# Without the tool on PATH: the snippet runs the one installed beside it.
start env HOME="$work/home" VIFM="$work/vifm" MYVIFMRC="$work/vifm/vifmrc" \
  vifm --select "$inputs/a-elevation.tif" "$inputs" "$inputs"
wait_for 0 "a-elevation.tif"
tm send-keys ":view" Enter
expect_picture 0 80 400 0 "vifm: the GeoTIFF in symbols"
tm send-keys j
wait_for 0 "$report_line"
ok "vifm: the ELF's report"
tm send-keys j
expect_picture 0 80 400 100 "vifm: the HEIC photo in colour"
tm send-keys j
wait_for 0 "brindle-preview: error \("
ok "vifm: the broken TIFF as one line"
tm kill-server

echo "== terminal test: nnn"
mkdir -p "$work/config/nnn/plugins"
ln -s "$hooks/nnn-preview" "$work/config/nnn/plugins/brindle-preview"
mkfifo "$work/nnn.fifo"
start env HOME="$work/home" XDG_CONFIG_HOME="$work/config" NNN_FIFO="$work/nnn.fifo" NNN_PLUG="p:brindle-preview" \
  PATH="$prefix/bin:$PATH" nnn "$inputs"
wait_for 0 "a-elevation.tif"
tm send-keys -l ";p"
for ((i = 0; i < 50; ++i)); do [[ "$(tm list-panes | wc -l)" -ge 2 ]] && break; sleep 0.2; done
[[ "$(tm list-panes | wc -l)" -ge 2 ]] || fail "nnn: the preview pane did not open"
expect_picture 0.1 0 400 0 "nnn: the GeoTIFF in symbols"
tm send-keys -t 0.0 j
wait_for 0.1 "$report_line"
ok "nnn: the ELF's report"
tm send-keys -t 0.0 j
expect_picture 0.1 0 400 100 "nnn: the HEIC photo in colour"
tm kill-server

echo "== terminal test: xterm (VT340 sixels) under Xvfb"
display=":$((100 + $$ % 800))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 50; ++i)); do [[ -e "/tmp/.X11-unix/X${display#:}" ]] && break; sleep 0.1; done
background='#203040'
shots="${SHOTS_DIR:-$work/shots}"
mkdir -p "$shots"
# Runs $1 (a shell command) in a 120 × 40 xterm as a VT340, waits for the
# file $2 to appear, gives it time to draw and screenshots the screen into
# $3; the xterm's window size in cells and pixels is written to
# $work/geometry.
in_xterm() {
  rm -f "$2" "$work/geometry"
  cat >"$work/in-xterm.sh" <<SCRIPT
/usr/bin/python3 -c 'import fcntl, struct, termios; print(*struct.unpack("HHHH", fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8))))' >"$work/geometry"
$1
SCRIPT
  DISPLAY="$display" xterm -ti vt340 -tn xterm-256color -geometry 120x40+0+0 -bg "$background" -fg white -xrm 'XTerm*cursorBlink: false' \
    -e sh "$work/in-xterm.sh" 2>>"$work/xterm.log" &
  local xterm=$! i
  for ((i = 0; i < 100; ++i)); do [[ -e "$2" ]] && break; sleep 0.1; done
  [[ -e "$2" ]] || { cat "$work/xterm.log" >&2; fail "xterm: $2 never came"; }
  sleep 2
  DISPLAY="$display" import -window root "$3"
  kill "$xterm" 2>/dev/null || true
  wait "$xterm" 2>/dev/null || true
}
in_xterm "printf '\\033[?25l'; '$tool' --terminal '$inputs/a-elevation.tif' 100x30 --terminal-format sixel; touch '$work/drawn'; sleep 60" \
  "$work/drawn" "$shots/xterm-geotiff.png"
read -r rows cols xpixels ypixels <"$work/geometry"
cell_w=$((xpixels / cols)) cell_h=$((ypixels / rows))
quietly "$tool" "$inputs/a-elevation.tif" --fit "$((100 * cell_w))x$((30 * cell_h))" --out "$work/want.png"
# xterm's inner border: 2 pixels, and the window's own 1.
"${checks[@]}" picture "$shots/xterm-geotiff.png" "$work/want.png" 3 3 "$background" ||
  fail "xterm: the sixels are not the picture"
ok "xterm: the GeoTIFF's sixels are the viewer's level shrunk to 100x30 cells of ${cell_w}x${cell_h}"

# lf in the same terminal; its previewer's arguments logged (the pane's
# place and size), then handed to the installed hook: the sixel one where
# lf has the option `sixel` (its manual page has a section for each).
lf_sixel=false lf_hook=lf-previewer
lf_manual="$(dpkg -L lf | grep '/man1/lf\.1\.gz$')"
# (grep reads it all: with -q, zcat's broken pipe would fail the pipeline.)
if zcat "$lf_manual" | grep '^\.SS sixel' >/dev/null; then lf_sixel=true lf_hook=lf-sixel-previewer; fi
cat >"$work/lf-shim" <<SHIM
#!/bin/sh
echo "\$@" >"$work/lf-args"
exec "$hooks/$lf_hook" "\$@"
SHIM
chmod +x "$work/lf-shim"
{ printf 'set previewer %s\n' "$work/lf-shim"; [[ "$lf_sixel" == false ]] || echo 'set sixel true'; } >"$work/lfrc"
in_xterm "cd '$inputs' && HOME='$work/home' lf -single -config '$work/lfrc'" "$work/lf-args" "$shots/lf-geotiff.png"
read -r _ pane_w pane_h pane_x pane_y <"$work/lf-args"
if [[ "$lf_sixel" == true ]]; then
  quietly "$tool" "$inputs/a-elevation.tif" --fit "$((pane_w * cell_w))x$((pane_h * cell_h))" --out "$work/want.png"
  "${checks[@]}" picture "$shots/lf-geotiff.png" "$work/want.png" "$((3 + pane_x * cell_w))" "$((3 + pane_y * cell_h))" \
    "$background" || fail "lf in xterm: its sixels are not the picture"
  ok "lf in xterm: it draws the GeoTIFF as sixels in its ${pane_w}x${pane_h} preview pane"
else
  # Symbols: the pane's pixels hold many shades of grey.
  shades="$(convert "$shots/lf-geotiff.png" -crop "$((pane_w * cell_w))x$((pane_h * cell_h))+$((3 + pane_x * cell_w))+$((3 + pane_y * cell_h))" \
    -format '%k' info:)"
  ((shades >= 24)) || fail "lf in xterm: the preview pane has $shades colours, not a picture"
  ok "lf in xterm: the GeoTIFF in symbols, $shades colours in its ${pane_w}x${pane_h} preview pane"
fi
# vifm in the same terminal, its snippet passing sixels through (%pd); the
# snippet names the installed tool by its path, here that of a shim that
# logs the box (in a copy of the snippet).
mkdir -p "$work/shim-bin"
cat >"$work/shim-bin/brindle-preview" <<SHIM
#!/bin/sh
echo "\$@" >"$work/vifm-args"
exec "$tool" "\$@"
SHIM
chmod +x "$work/shim-bin/brindle-preview"
sed "s|$tool |$work/shim-bin/brindle-preview |g" "$hooks/vifmrc" >"$work/vifm/shim-vifmrc"
grep -q "$work/shim-bin/brindle-preview" "$work/vifm/shim-vifmrc" || fail "the vifm snippet does not name $tool"
printf 'source %s\n' "$work/vifm/shim-vifmrc" >"$work/vifm/vifmrc-sixel"
in_xterm "cd '$inputs' && HOME='$work/home' VIFM='$work/vifm' MYVIFMRC='$work/vifm/vifmrc-sixel' BRINDLE_VIFM_SIXEL=1 \
  vifm -c view --select '$inputs/a-elevation.tif' '$inputs' '$inputs'" \
  "$work/vifm-args" "$shots/vifm-geotiff.png"
read -r _ _ vifm_box _ <"$work/vifm-args"
vifm_w=${vifm_box%x*} vifm_h=${vifm_box#*x}
quietly "$tool" "$inputs/a-elevation.tif" --fit "$((vifm_w * cell_w))x$((vifm_h * cell_h))" --out "$work/want.png"
# The preview area: the right pane's, below the title line and the pane's
# border; vifm's colours paint it black.
"${checks[@]}" picture "$shots/vifm-geotiff.png" "$work/want.png" "$((3 + (120 - vifm_w - 1) * cell_w))" "$((3 + 2 * cell_h))" \
  '#000000' 6 48 "$((2 * cell_w))" || fail "vifm in xterm: its sixels are not the picture"
ok "vifm in xterm: the GeoTIFF as sixels in its ${vifm_box} preview"
echo "terminal test: all passed"
