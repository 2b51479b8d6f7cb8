#!/usr/bin/env bash
# Builds in Release and runs the protocol benchmarks against their floors;
# the start-up figures are taken for each real plug-in.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/install-deps.sh"
build=$(bash "$root/scripts/build-release.sh" protocol_bench bench_peer protocol-test-viewer tiff-viewer exe-viewer \
  heif-viewer)
b="$build/bin"
"$b/protocol_bench" "$b/protocol-test-viewer" "$b/bench_peer" "$root/samples/tiff-viewer-elevation.tif" \
  "$b/tiff-viewer" "$b/exe-viewer" "$b/heif-viewer"
