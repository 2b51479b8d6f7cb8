#!/bin/bash
# ranger's preview script for the Brindle viewer plug-ins' files: TIFF and
# GeoTIFF, HEIC and HEIF as pictures, executables as their report; every
# other file goes to your own scope.sh (~/.config/ranger/scope.sh) or,
# without one, to ranger's stock scope.sh. In rc.conf:
#   set preview_script /usr/share/brindle-preview/terminal/ranger-scope.sh
#   set preview_images true     # pictures through ranger's image method
#
# ranger runs it as: ranger-scope.sh FILE WIDTH HEIGHT IMAGE_CACHE_PATH
# PREVIEW_IMAGES (see the stock scope.sh for the exit statuses). With
# preview_images on, a picture is written as PNG to IMAGE_CACHE_PATH and
# shown by ranger's own image method (exit 6); with it off, pictures are
# drawn in coloured symbols of the xterm palette, which ranger's text
# preview understands. A file of ours that fails shows one line saying why.
set -o noclobber -o nounset
file=$1 width=$2 height=$3 cache=$4 images=${5:-False}
here=$(dirname "$(readlink -f "$0")")
tool=$here/../../../bin/brindle-preview
[[ -x "$tool" ]] || tool=brindle-preview
# The box ranger's stock scope.sh renders its pictures for; ranger scales
# them to the pane itself.
image_box=1920x1080
# Seconds a picture may take, as long as --terminal gives a preview.
time_limit=10

if [[ "$images" == True ]]; then
  case $(file --brief --dereference --mime-type -- "$file" 2>/dev/null) in
    image/*)
      "$tool" --time-limit "$time_limit" "$file" --fit "$image_box" --out - 2>/dev/null >|"$cache"
      case $? in
        0) exit 6 ;;
        2) ;;  # not ours
        *) rm -f -- "$cache"
           # The failure, in one line, as text.
           COLORTERM= "$tool" --terminal "$file" "${width}x${height}" --terminal-format symbols 2>/dev/null
           exit 0 ;;
      esac ;;
  esac
fi
COLORTERM= "$tool" --terminal "$file" "${width}x${height}" --terminal-format symbols 2>/dev/null
[[ $? -eq 2 ]] || exit 0

# Not ours: the user's scope.sh, or ranger's own.
own=${XDG_CONFIG_HOME:-$HOME/.config}/ranger/scope.sh
for scope in "$own" /etc/ranger/data/scope.sh; do
  if [[ -f "$scope" && "$(readlink -f "$scope")" != "$(readlink -f "$0")" ]]; then
    exec bash "$scope" "$@"
  fi
done
for python in python3 python; do
  stock=$("$python" -c 'import os, ranger; print(os.path.join(os.path.dirname(ranger.__file__), "data", "scope.sh"))' 2>/dev/null) &&
    [[ -f "$stock" ]] && exec bash "$stock" "$@"
done
exit 1
