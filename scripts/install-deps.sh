#!/usr/bin/env bash
# Installs the Debian packages of the given lists, as this release names
# them. Checked package by package; quiet and offline when everything is
# there; runs apt-get update only when something is missing.
#   scripts/install-deps.sh [LIST ...]
#   scripts/install-deps.sh --names LIST ...   prints the lists' packages, one
#                                              a line, and installs nothing
# A LIST is a list's name (`exe-viewer`) or the path of its common file
# (`scripts/deps/extra/fuzz.txt`). Without arguments: every list in
# scripts/deps (those of scripts/deps/extra, for fuzzing and benchmarks,
# only when named).
#
# Lists by release. The release is "<ID>-<VERSION_ID>" of /etc/os-release
# (scripts/release.sh): debian-12 or debian-13. The list NAME is
#   scripts/deps/NAME.txt            the packages every release calls alike
#   scripts/deps/<release>/NAME.txt  the release's own, where names differ
# read together; either file may be missing, not both (for a list given by
# path, DIR/NAME.txt, the release's file is DIR/<release>/NAME.txt). One
# package a line, `#` starts a comment. @NAME@ in a package's name
# (@LLVM_VERSION@, @KF_VERSION@ ...) is the release's value of NAME in
# scripts/deps/<release>/release.conf, the one place a version is written.
#
# Adding a list: put the names all releases share into scripts/deps/NAME.txt
# and those that differ into scripts/deps/debian-12/NAME.txt and
# scripts/deps/debian-13/NAME.txt. It is then in the default set, which
# scripts/test.sh installs; a script that needs only some lists names them
# (scripts/demo.sh installs what building the plug-ins and the tool needs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/release.sh"

# The files of list $1 (a name or a path), one a line.
list_files() {
  local dir=$here/deps name=$1 found=0 f
  if [[ "$1" == */* || "$1" == *.txt ]]; then
    dir="$(cd "$(dirname "$1")" && pwd)"
    name="$(basename "$1" .txt)"
  fi
  for f in "$dir/$name.txt" "$dir/$release/$name.txt"; do
    [[ -f "$f" ]] && { echo "$f"; found=1; }
  done
  [[ $found == 1 ]] || { echo "install-deps: no list $1 for $release" >&2; return 1; }
}

names_only=0
if [[ "${1:-}" == --names ]]; then
  names_only=1
  shift
fi
lists=("$@")
if [[ ${#lists[@]} -eq 0 ]]; then
  mapfile -t lists < <(for f in "$here"/deps/*.txt "$release_dir"/*.txt; do
    [[ -f "$f" ]] && basename "$f" .txt
  done | sort -u)
fi
files=()
for list in "${lists[@]}"; do
  found="$(list_files "$list")"
  mapfile -t -O "${#files[@]}" files <<<"$found"
done
substitute=()
for name in "${release_settings[@]}"; do substitute+=(-e "s/@$name@/${!name}/g"); done
mapfile -t wanted < <(cat "${files[@]}" | sed 's/#.*//; s/[[:space:]]//g' | grep -v '^$' | sed "${substitute[@]}" |
  sort -u)
if [[ $names_only == 1 ]]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another install on the machine holds dpkg's lock for a while: wait for it.
wait_lock=(-o DPkg::Lock::Timeout=900)
$sudo apt-get "${wait_lock[@]}" update -qq
$sudo apt-get "${wait_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
