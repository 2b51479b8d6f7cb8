# Sourced by the scripts: the Debian release this machine runs and the
# versions the build takes from it. Sets
#   release          "<ID>-<VERSION_ID>" of /etc/os-release: debian-12, debian-13
#   release_dir      scripts/deps/$release, holding release.conf and the
#                    release's own package lists (install-deps.sh)
#   LLVM_VERSION, LLVM_TOOLS_VERSION, KF_VERSION, ...  every NAME=VALUE of
#                    release.conf, the one place where they are written
#   release_settings the names of those, in order
# and fails, naming the releases there are, on a release without a folder.
# cmake/Release.cmake reads the same file for the build.
release="$(. /etc/os-release && echo "${ID}-${VERSION_ID:-}")"
release_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/deps/$release"
if [[ ! -f "$release_dir/release.conf" ]]; then
  echo "$release is not a supported release; these are:" \
    "$(cd "$release_dir/.." && dirname */release.conf | tr '\n' ' ')" >&2
  return 1
fi
release_settings=()
while IFS='=' read -r name value; do
  printf -v "$name" '%s' "$value"
  release_settings+=("$name")
done < <(grep -E '^[A-Z_]+=' "$release_dir/release.conf")
