#!/usr/bin/env bash
# Times `brindle-preview --terminal` against chafa on the same files in the
# same box of 100 × 30 cells, as sixels and as symbols: a 2000 × 1500
# signed 16-bit GeoTIFF with a no-data sea (the desktop tests' input) and a
# 4000 × 2600 HEIC photo. Each figure is the median wall time of ROUNDS
# runs, output to /dev/null, off a terminal (so brindle-preview takes
# 10 × 20 pixel cells: a box of 1000 × 600 pixels). Both tools' sixels are
# decoded by ImageMagick into DATA_DIR, to see what each shows.
#   bash bench/terminal/run.sh [DATA_DIR] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/install-deps.sh" "$root/scripts/deps/extra/bench-terminal.txt"
build=$(bash "$root/scripts/build-release.sh" brindle-preview tiff-viewer heif-viewer brindle_desktop_fixtures)
data="${1:-/tmp/terminal-bench-data}"
rounds="${2:-9}"
mkdir -p "$data"
tool="$build/bin/brindle-preview"

if [[ ! -s "$data/photo.heic" || ! -s "$data/geo-elevation.tif" ]]; then
  "$build/bin/brindle_desktop_fixtures" "$data"
  convert "$data/overviews.tif[0]" "$data/photo.png"
  heif-enc -q 85 -o "$data/photo.heic" "$data/photo.png" >/dev/null
  rm -f "$data/photo.png" "$data/overviews.tif" "$data/geo-float.tif"
fi

# The median wall time, in seconds, of `rounds` runs of the command.
median() {
  local times=() i start
  for ((i = 0; i < rounds; ++i)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 </dev/null
    times+=("$(awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN { print a - b }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$((rounds / 2 + 1))p"
}

echo "brindle-preview --terminal against chafa $(chafa --version | sed -n '1s/.* //p'), 100x30 cells, median of $rounds runs"
for file in geo-elevation.tif photo.heic; do
  for form in sixel symbols; do
    chafa_form=$form
    [[ $form == sixel ]] && chafa_form=sixels
    ours=$(median "$tool" --terminal "$data/$file" 100x30 --terminal-format "$form")
    theirs=$(median chafa -f "$chafa_form" -s 100x30 "$data/$file")
    printf '  %-18s %-8s brindle-preview %7.3f s   chafa %7.3f s\n' "$file" "$form" "$ours" "$theirs"
    printf '  ratio %-34s %8.2f (brindle-preview time / chafa time)\n' "$file $form" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
  done
  stem="${file%.*}"
  "$tool" --terminal "$data/$file" 100x30 --terminal-format sixel >"$data/$stem.brindle.six" </dev/null
  chafa -f sixels -s 100x30 "$data/$file" >"$data/$stem.chafa.six" 2>/dev/null </dev/null || true
  for who in brindle chafa; do
    if convert "sixel:$data/$stem.$who.six" "$data/$stem.$who.png" 2>/dev/null; then
      echo "  $who's sixels of $file: $data/$stem.$who.png ($(identify -format '%wx%h' "$data/$stem.$who.png"))"
    else
      echo "  $who's sixels of $file: none"
    fi
  done
done
