#!/usr/bin/env bash
# Sets up a fresh Debian 12 or 13 machine with what building the plug-ins
# and the host tool needs (no test tools, no KDE Frameworks, no packaging
# tools), builds in Release, installs into
# out/ as a packager would, previews every bundled sample through the
# plug-ins with the host tool, and thumbnails every picture the way a
# desktop's thumbnail factory runs the tool. Images are written to
# out/previews/, thumbnails to out/thumbnails/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" base build exe-viewer heif-viewer
build=$(bash "$root/scripts/build-release.sh" brindle-preview tiff-viewer exe-viewer heif-viewer)
prefix="$root/out"
cmake --install "$build" --prefix "$prefix" >/dev/null
preview="$prefix/bin/brindle-preview"
mkdir -p "$prefix/previews" "$prefix/thumbnails"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== plug-ins installed in $prefix/lib/brindle/plugins"
ls "$prefix/lib/brindle/plugins"

# Samples are files, or scripts that make a file from Debian tools.
samples=()
for f in "$root"/samples/*; do
  [[ -e "$f" ]] || continue
  if [[ "$f" == *.sh ]]; then
    made=$(bash "$f" "$work") && samples+=("$made")
  else
    samples+=("$f")
  fi
done
# Always show an executable report, of the host tool itself.
samples+=("$prefix/bin/brindle-preview.elf")
cp "$preview" "$prefix/bin/brindle-preview.elf"

status=0
for f in "${samples[@]}"; do
  name=$(basename "$f")
  echo
  echo "== $name"
  out=$("$preview" "$f") || { echo "preview failed ($?)"; status=1; continue; }
  head -n 40 <<<"$out"
  # For an image, save its largest level that fits one render.
  if grep -q '^  level ' <<<"$out"; then
    level=$(grep '^  level ' <<<"$out" | awk '{split($3,s,"×"); if (s[1]*s[2] <= 8000000) n=$2} END {sub(":","",n); print n}')
    png="$prefix/previews/${name%.*}.png"
    "$preview" "$f" --level "$level" --out "$png" && echo "level $level written to $png"
    thumb="$prefix/thumbnails/${name%.*}.png"
    "$preview" --thumbnail 256 "$f" "$thumb" && echo "256-pixel thumbnail written to $thumb"
  fi
done
echo
echo "== thumbnailer entries (install them system-wide as the README says)"
ls "$prefix/share/thumbnailers"
exit $status
