#!/usr/bin/env bash
# Runs the TIFF, HEIF and binary collections (the fuzz regressions and
# seeds, the plug-ins' test fixtures, the samples) through
# `brindle-preview --thumbnail` and `--terminal`, and checks that no run
# leaves anything behind: no /dev/shm/brindle-preview-PID-* segment of its
# own process id, and nothing beside its output but the output itself (or
# nothing, when it failed). Prints the counts; exits 1 on any leftover.
#   scripts/leftover-check.sh [BUILD_DIR] [SEEDS_DIR]
# BUILD_DIR defaults to build-dev; SEEDS_DIR (make_fuzz_seeds' output, as
# scripts/fuzz.sh leaves it in build-fuzz/seeds) is added when it exists.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-dev}"
seeds="${2:-$root/build-fuzz/seeds}"
tool="$build/bin/brindle-preview"
[[ -x "$tool" ]] || { echo "no $tool: build brindle-preview first" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The HEIF collection: the sample, cut short at several points and with
# bytes overwritten, and, where heif-enc is installed, a photo with a
# stored thumbnail.
heifs="$work/heif"
mkdir -p "$heifs"
sample="$root/samples/heif-viewer-colour-wheel.heic"
for n in 16 100 500 1000 2000 5000 20000; do head -c "$n" "$sample" >"$heifs/cut-$n.heic"; done
for at in 40 200 400 800; do
  cp "$sample" "$heifs/flipped-$at.heic"
  printf '\xff\xff\xff\xff' | dd of="$heifs/flipped-$at.heic" bs=1 seek="$at" conv=notrunc status=none
done
if command -v heif-enc >/dev/null; then
  "$tool" "$sample" --fit 600x600 --out "$heifs/photo.png" >/dev/null 2>&1 &&
    heif-enc -t 128 -o "$heifs/with-thumbnail.heic" "$heifs/photo.png" >/dev/null 2>&1
  rm -f "$heifs/photo.png"
fi

inputs=()
while IFS= read -r -d '' f; do inputs+=("$f"); done < <(
  find "$root/fuzz/regressions" "$root/samples" "$root"/plugins/*/src/*/testdata "$heifs" -type f -print0
  [[ -d "$seeds" ]] && find "$seeds" -type f -print0)

runs=0 failed=0 leftovers=0
declare -A by_kind=()
check() {  # check KIND OUTPUT_DIR PID
  local kind="$1" dir="$2" pid="$3" extra
  if compgen -G "/dev/shm/brindle-preview-$pid-*" >/dev/null; then
    echo "segment left by $kind run $pid: $(ls /dev/shm/brindle-preview-"$pid"-*)" >&2
    leftovers=$((leftovers + 1))
  fi
  extra=$(find "$dir" -mindepth 1 ! -name out.png | head -3)
  if [[ -n "$extra" ]]; then
    echo "left beside the output of $kind run $pid: $extra" >&2
    leftovers=$((leftovers + 1))
  fi
}
for f in "${inputs[@]}"; do
  case "$f" in
    *.tif | *.tiff | */tiff_document_fuzz/* | */palette_scan_fuzz/* | */raster_meta_fuzz/* | */raster/testdata/*) kind=tiff ;;
    *.heic | *.heif) kind=heif ;;
    *) kind=binary ;;
  esac
  by_kind[$kind]=$((${by_kind[$kind]:-0} + 1))
  out="$work/out"
  rm -rf "$out" && mkdir -p "$out"
  "$tool" --time-limit 20 --thumbnail 128 "$f" "$out/out.png" >/dev/null 2>&1 &
  pid=$!
  wait "$pid" || failed=$((failed + 1))
  runs=$((runs + 1))
  check "thumbnail" "$out" "$pid"
  rm -rf "$out" && mkdir -p "$out"
  (cd "$out" && exec "$tool" --time-limit 20 --terminal --terminal-format symbols "$f" 40x12 >/dev/null 2>&1) &
  pid=$!
  wait "$pid" || failed=$((failed + 1))
  runs=$((runs + 1))
  check "terminal" "$out" "$pid"
done
echo "inputs: ${#inputs[@]} (tiff ${by_kind[tiff]:-0}, heif ${by_kind[heif]:-0}, binary ${by_kind[binary]:-0})"
echo "runs: $runs, of which failed (refused, damaged, no plug-in): $failed"
echo "leftovers: $leftovers"
[[ $leftovers -eq 0 ]]
