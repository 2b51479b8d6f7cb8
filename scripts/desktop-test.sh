#!/usr/bin/env bash
# The plug-ins on a desktop, as a user installs them, with the file managers'
# own thumbnail machinery as the consumers (scripts/test.sh runs this after
# the optimised suite):
#   GNOME Files    GNOME's thumbnail factory (python3-gi)
#   Nemo, Caja     cinnamon-desktop's and mate-desktop's factories
#   Thunar         tumbler, over D-Bus in a private session bus
#   Dolphin        KIO's PreviewJob with kio-extras' thumbnail worker
# (tools/brindle-preview/desktop/*_test.py), each on a 16-bit and a float
# GeoTIFF with no-data, a TIFF above the render cap with overviews, a HEIC
# photo, a TIFF and a HEIC photo named without extension, and broken files,
# through
#   1. `cmake --install BUILD --prefix /usr/local`, every installed file
#      removed again afterwards;
#   2. the Debian packages (scripts/package.sh: the main one and the KIO
#      plug-in's) installed with apt-get, `dpkg -r` removing them;
# after each, nothing that was not there before may be left.
# Then, for each, the order of one folder holding ours and the thumbnailers
# that claim the same types (gdk-pixbuf's and libheif's entries,
# kio-extras' image plug-in), made on purpose on a tmpfs filled both ways:
# which thumbnailer each desktop runs with the installation alone, and
# with `brindle-preview --desktop prefer` (checked to win in both orders,
# and `--desktop restore` to leave the user's folders as they were). The
# "row" lines are the README's table.
#   bash scripts/desktop-test.sh [BUILD_DIR]    (default build/)
# DESKTOP_STAGES="local package" (the default) says which installations
# are tried.
# GNOME's factory runs thumbnailers in a bubblewrap sandbox that sees only
# /usr, hence the system-wide installs (through sudo when not root). It
# refuses to run over an existing installation of the project.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
package=brindle-viewer-plugins
# Debian's interpreter, which has python3-gi, whatever comes first on PATH.
python=/usr/bin/python3
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

# The build and its KIO plug-in, heif-enc for the HEIC input, and the
# clients (the package's own lists come with scripts/package.sh).
"$root/scripts/install-deps.sh" base build build-kde exe-viewer heif-viewer heif-viewer-tests kde desktop-test
if [[ -e /usr/local/bin/brindle-preview || -e /usr/bin/brindle-preview ]] ||
  [[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" == *" installed" ]]; then
  echo "desktop test: the project is installed on this machine already; remove it first" >&2
  exit 1
fi

work="$(mktemp -d)"
# Runs a command with its output kept aside, shown only when it fails.
quietly() {
  if ! "$@" >"$work/command.log" 2>&1; then
    cat "$work/command.log" >&2
    echo "desktop test: failed: $*" >&2
    exit 1
  fi
}
installed=""  # "local" or "package" while something is installed
orders="$work/orders"  # the tmpfs of the order tests, mounted while they run
# Uninstalls the /usr/local install: the files of the install manifest, then
# the folders the install created, deepest first, as far as they are empty.
uninstall_local() {
  $sudo xargs rm -f <"$build/install_manifest.txt"
  while read -r p; do
    if [[ -d "$p" ]]; then $sudo rmdir "$p" 2>/dev/null || true; fi
  done <"$work/local-new"
}
cleanup() {
  if mountpoint -q "$orders" 2>/dev/null; then $sudo umount "$orders"; fi
  case "$installed" in
    local) uninstall_local ;;
    package) $sudo dpkg -r "${packages[@]}" >/dev/null ;;
  esac
  rm -rf "$work"
}
trap cleanup EXIT

echo "== desktop test: inputs"
# The build folder test.sh made (or a fresh one): the inputs' writer is
# built with the tests.
quietly cmake -S "$root" -B "$build" -DBUILD_TESTING=ON
build="$(cd "$build" && pwd)"
# KDE Frameworks are among the test's packages, so the KIO plug-in and the
# PreviewJob client must have been configured.
quietly cmake --build "$build" -j2 --target brindle_desktop_fixtures brindle-preview tiff-viewer heif-viewer exe-viewer \
  brindle_thumbnail brindle_kio_preview
qt_plugin_dir="$(sed -n 's/^BRINDLE_QT_PLUGIN_DIR:STRING=//p' "$build/CMakeCache.txt")"
inputs="$work/inputs"
mkdir -p "$inputs"
"$build/bin/brindle_desktop_fixtures" "$inputs"
quietly "$build/bin/brindle-preview" "$inputs/overviews.tif" --fit 1600x1600 --out "$inputs/photo.png"
quietly heif-enc -q 85 -o "$inputs/photo.heic" "$inputs/photo.png"
cp "$inputs/geo-elevation.tif" "$inputs/scan0001"
cp "$inputs/photo.heic" "$inputs/photo0001"
head -c 20000 "$inputs/geo-elevation.tif" >"$inputs/broken.tif"
head -c 3000 "$inputs/photo.heic" >"$inputs/broken.heic"

# Paths (one a line) that do not exist now.
absent() { while read -r p; do [[ -e "$p" || -L "$p" ]] || echo "$p"; done; }
# Fails listing those of the given paths that exist.
expect_gone() {
  local left
  left="$(while read -r p; do [[ -e "$p" || -L "$p" ]] && echo "$p"; done)" || true
  if [[ -n "$left" ]]; then
    echo "desktop test: left behind after $1:" >&2
    echo "$left" >&2
    exit 1
  fi
  echo "ok    $1 removed everything it brought"
}

# Every client thumbnails the inputs through the installation whose tool is
# $1; $2 is XDG_DATA_HOME for the factories, $3 XDG_DATA_DIRS, $4 the Qt
# plug-in folder KIO must search besides Qt's own ("" for none).
desktop="$root/tools/brindle-preview/desktop"
run_clients() {
  local tool="$1" data_home="$2" data_dirs="$3" qt_plugins="$4" log="$work/client.log" factory
  export XDG_DATA_DIRS="$data_dirs" GSETTINGS_BACKEND=memory
  # GNOME's factory warns when a thumbnailer leaves files in its sandbox's
  # /tmp. One process per factory: they register the same type name.
  for factory in gnome cinnamon mate; do
    echo "-- $factory factory"
    rm -rf "$work/cache"
    XDG_DATA_HOME="$data_home" XDG_CACHE_HOME="$work/cache" \
      "$python" "$desktop/factory_test.py" "$factory" "$tool" "$inputs" 2>"$log" || { cat "$log" >&2; exit 1; }
    if grep -i "left files" "$log" >&2; then
      echo "desktop test: the thumbnailer left files behind in the sandbox" >&2
      exit 1
    fi
  done
  # Tumbler ranks entries by priority, not by folder: no home folder of
  # entries here. It passes on what a thumbnailer says on standard error
  # only with its debug messages on.
  echo "-- tumbler"
  rm -rf "$work/cache" "$log"
  XDG_DATA_HOME="$work/empty-home" XDG_CACHE_HOME="$work/cache" G_MESSAGES_DEBUG=tumbler-desktop-thumbnailer \
    dbus-run-session -- "$python" "$desktop/tumbler_test.py" "$tool" "$inputs" "$log" 2>>"$log" ||
    { cat "$log" >&2; exit 1; }
  echo "-- KIO PreviewJob"
  QT_PLUGIN_PATH="$qt_plugins" "$python" "$desktop/kio_test.py" "$build/bin/brindle_kio_preview" "$tool" "$inputs" 2>"$log" ||
    { cat "$log" >&2; exit 1; }
  unset XDG_DATA_DIRS GSETTINGS_BACKEND
}

# The names a folder lists, in its order.
listing() { "$python" -c 'import os, sys; print(*os.listdir(sys.argv[1]))' "$1"; }
# Fills FOLDER with copies of FILES (links with --links) so that it lists
# them in that order: created in that order, or the other way on a file
# system that lists the newest first.
fill_in_order() {
  local place=(cp) folder want attempt i
  if [[ $1 == --links ]]; then
    place=(ln -s)
    shift
  fi
  folder="$1"
  shift
  want="$(for f in "$@"; do basename "$f"; done | xargs)"
  for attempt in forward reverse; do
    rm -rf "$folder"
    mkdir -p "$folder"
    if [[ $attempt == forward ]]; then
      for f in "$@"; do "${place[@]}" "$f" "$folder/"; done
    else
      for ((i = $#; i >= 1; i--)); do "${place[@]}" "${!i}" "$folder/"; done
    fi
    [[ "$(listing "$folder")" == "$want" ]] && return 0
  done
  echo "desktop test: $folder lists $(listing "$folder"), not $want" >&2
  exit 1
}
# The fake home of the order tests' user.
user="$work/user"
as_user() {
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME HOME="$user" "$@"
}
# Each factory, then KIO, in both orders of one folder (a tmpfs), through
# the installation under the prefix $1 whose KIO plug-in is in $2: first
# as installed, then for a user who ran `--desktop prefer`.
order_tests() {
  local prefix="$1" kio_dir="$2" tool="$1/bin/brindle-preview" log="$work/client.log" order left
  local ours=("$prefix"/share/thumbnailers/brindle-*.thumbnailer)
  local theirs=(/usr/share/thumbnailers/gdk-pixbuf-thumbnailer.thumbnailer /usr/share/thumbnailers/heif.thumbnailer)
  mkdir -p "$orders"
  $sudo mount -t tmpfs -o "uid=$(id -u),gid=$(id -g)" brindle-orders "$orders"
  rm -rf "$user"
  mkdir -p "$user"
  # factories LABEL DATA_HOME CACHE TYPE=WHO...: /usr/share comes after
  # the tmpfs for the MIME database and the settings' schemas; its
  # thumbnailers, read later, cannot change the choice. The factories keep
  # what they made in CACHE.
  factories() {
    local label="$1" data_home="$2" cache="$3" factory
    shift 3
    for factory in gnome cinnamon mate; do
      XDG_DATA_HOME="$data_home" XDG_DATA_DIRS="$orders/share:/usr/share" XDG_CACHE_HOME="$cache" \
        GSETTINGS_BACKEND=memory "$python" "$desktop/order_test.py" factory "$factory" "$tool" "$inputs" "$label" "$@" \
        2>"$log" || { cat "$log" >&2; exit 1; }
    done
  }
  # cached present|absent: whether each factory finds the thumbnails and
  # failures kept in the user's cache.
  cached() {
    local factory
    for factory in gnome cinnamon mate; do
      XDG_CACHE_HOME="$user/.cache" GSETTINGS_BACKEND=memory \
        "$python" "$desktop/order_test.py" cached "$factory" "$inputs" "$1" 2>"$log" || { cat "$log" >&2; exit 1; }
    done
  }
  for order in ours theirs; do
    if [[ $order == ours ]]; then
      fill_in_order "$orders/share/thumbnailers" "${ours[@]}" "${theirs[@]}"
      rm -rf "$work/cache"
      factories "alone, ours listed first:" "$work/empty-home" "$work/cache" image/tiff=ours image/heif=ours
    else
      fill_in_order "$orders/share/thumbnailers" "${theirs[@]}" "${ours[@]}"
      # What the others made stays in the user's cache, until the command.
      factories "alone, ours listed last:" "$work/empty-home" "$user/.cache" image/tiff=other image/heif=other
      cached present
    fi
  done
  # KIO: the plug-in folder that QT_PLUGIN_PATH names first holds ours and
  # kio-extras' image plug-in in either order (Qt's own folder, searched
  # after it, holds the same ids, which KIO takes once, first found). Links:
  # Qt loads a plug-in from its real path, from which ours finds the
  # viewers.
  local kf
  kf="$(basename "$(dirname "$kio_dir")")"
  local images="/usr/$qt_plugin_dir/$kf/thumbcreator/imagethumbnail.so"
  local ids id files
  for order in "brindlethumbnail imagethumbnail" "imagethumbnail brindlethumbnail"; do
    read -ra ids <<<"$order"
    files=()
    for id in "${ids[@]}"; do
      if [[ $id == brindlethumbnail ]]; then files+=("$kio_dir/brindlethumbnail.so"); else files+=("$images"); fi
    done
    fill_in_order --links "$orders/qt/$kf/thumbcreator" "${files[@]}"
    QT_PLUGIN_PATH="$orders/qt" "$python" "$desktop/order_test.py" kio "$build/bin/brindle_kio_preview" "$tool" \
      "$inputs" "alone, listed: $order:" "${ids[@]}" 2>"$log" || { cat "$log" >&2; exit 1; }
  done
  # What the command does for the user: ours wins in both orders, and the
  # thumbnails and failures kept before are made again.
  as_user "$tool" --desktop prefer | sed 's/^/prefer: /'
  cached absent
  [[ "$(as_user "$tool" --desktop prefer)" == "nothing to do: our thumbnailers are preferred already" ]] ||
    { echo "desktop test: a second --desktop prefer did something" >&2; exit 1; }
  fill_in_order "$orders/share/thumbnailers" "${ours[@]}" "${theirs[@]}"
  factories "prefer, ours listed first:" "$user/.local/share" "$work/cache" image/tiff=ours image/heif=ours
  fill_in_order "$orders/share/thumbnailers" "${theirs[@]}" "${ours[@]}"
  factories "prefer, ours listed last:" "$user/.local/share" "$user/.cache" image/tiff=ours image/heif=ours
  as_user "$tool" --desktop restore | sed 's/^/restore: /'
  cached absent
  left="$(find "$user" -mindepth 1 -not -path "$user/.cache" -not -path "$user/.cache/*")"
  if [[ -n "$left" ]]; then
    echo "desktop test: --desktop restore left behind:" >&2
    echo "$left" >&2
    exit 1
  fi
  echo "ok    --desktop restore left the user's folders as they were"
  factories "restored, ours listed last:" "$user/.local/share" "$work/cache" image/tiff=other image/heif=other
  $sudo umount "$orders"
}

stages="${DESKTOP_STAGES:-local package}"
if [[ " $stages " == *" local "* ]]; then
echo "== desktop test: cmake --install --prefix /usr/local"
# Every file the install writes, and the folders it will have to create.
rm -f "$build/install_manifest.txt"
staged="$work/staged"
quietly env DESTDIR="$staged" cmake --install "$build" --prefix /usr/local
(cd "$staged" && find . -mindepth 1 | sed 's|^\.||' | sort -r) | absent >"$work/local-new"
installed=local
quietly $sudo cmake --install "$build" --prefix /usr/local
grep -q '^Exec=/usr/local/bin/brindle-preview --thumbnail %s %u %o$' /usr/local/share/thumbnailers/brindle-tiff.thumbnailer
# Debian's default order puts /usr/local/share before /usr/share, so these
# entries come before gdk-pixbuf's for image/tiff.
run_clients /usr/local/bin/brindle-preview "$work/empty-home" /usr/local/share:/usr/share "/usr/local/$qt_plugin_dir"
echo "== desktop test: both orders, /usr/local"
order_tests /usr/local "$(dirname /usr/local/"$qt_plugin_dir"/kf*/thumbcreator/brindlethumbnail.so)"
uninstall_local
installed=""
expect_gone "the /usr/local install" <"$work/local-new"
fi
[[ " $stages " == *" package "* ]] || exit 0

echo "== desktop test: Debian package"
# The packages scripts/package-test.sh built and checked (test.sh passes
# them on), or new ones.
[[ -n "${PACKAGE_DEBS:-}" ]] || PACKAGE_DEBS="$(bash "$root/scripts/package.sh")"
mapfile -t debs <<<"$PACKAGE_DEBS"
packages=()
for d in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$d" Package)"); done
for d in "${debs[@]}"; do dpkg-deb -c "$d"; done | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' |
  sort -ru | absent >"$work/package-new"
installed=package
quietly $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}"
for p in "${packages[@]}"; do echo "installed $p, depending on: $(dpkg-query -W -f='${Depends}' "$p")"; done
# brindle-view is offered for the types it claims, and sets no default:
# it ships no mimeapps.list (GIO still takes the first handler it reads as
# the default of a type no list gives one, which no entry can prevent).
for type in $(sed -n 's/^MimeType=//p' /usr/share/applications/brindle-view.desktop | tr ';' ' '); do
  handlers="$(gio mime "$type" 2>&1)"
  grep -q $'^\tbrindle-view.desktop$' <<<"$handlers" ||
    { echo "desktop test: brindle-view is not among the handlers of $type:" >&2; echo "$handlers" >&2; exit 1; }
done
if dpkg -L brindle-view | grep -E 'mimeapps\.list|defaults\.list' >&2; then
  echo "desktop test: brindle-view sets a default application" >&2
  exit 1
fi
# The KIO plug-in comes in a package of its own, so that the main one does
# not bring Qt and KDE Frameworks to a GNOME desktop.
[[ " ${packages[*]} " == *" $package-kde "* ]] || { echo "desktop test: no $package-kde package" >&2; exit 1; }
if dpkg-query -W -f='${Depends}' "$package" | grep -Eo 'libqt[0-9][a-z0-9-]*|libkf[0-9][a-z0-9-]*' >&2; then
  echo "desktop test: $package depends on Qt or KDE Frameworks" >&2
  exit 1
fi
# In /usr/share/thumbnailers the package's entries and gdk-pixbuf's and
# libheif's (which claim image/tiff and image/heif too) are read in
# directory order; `--desktop prefer` links ours into the user's own
# folder, which comes first.
rm -rf "$user"
mkdir -p "$user"
as_user /usr/bin/brindle-preview --desktop prefer >/dev/null
run_clients /usr/bin/brindle-preview "$user/.local/share" /usr/share ""
as_user /usr/bin/brindle-preview --desktop restore >/dev/null
echo "== desktop test: both orders, Debian package"
order_tests /usr "$(dirname /usr/"$qt_plugin_dir"/kf*/thumbcreator/brindlethumbnail.so)"
quietly $sudo dpkg -r "${packages[@]}"
installed=""
expect_gone "dpkg -r" <"$work/package-new"
