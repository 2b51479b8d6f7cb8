#!/usr/bin/python3
"""Dolphin's thumbnails: KIO's PreviewJob, with kio-extras' thumbnail worker
and every installed thumbnail plug-in enabled, thumbnails pictures through
our KIO plug-in.

    kio_test.py CLIENT TOOL DIR

CLIENT is brindle_kio_preview (kio_preview.cc), run under dbus-run-session
with Qt's offscreen platform and KIO's workers forked from it
(KDE_FORK_SLAVES), so that what they log reaches its standard error; the
environment says where the plug-in is (QT_PLUGIN_PATH for a prefix other
than Qt's). Dolphin's views ask for 128 and smaller; its information panel
for larger sizes: both are tried. TOOL is the brindle-preview of the same
installation; DIR holds the inputs scripts/desktop-test.sh made.
thumbnail_checks.py says what is checked.
"""

import os
import subprocess
import sys
import tempfile
import time

import thumbnail_checks as tc

SIZES = [128, 512]
# The longest one run of the client may take before it counts as hung.
HANG_SECONDS = 120


def preview(client, size, paths, work):
    """Runs the client on `paths`; its per-file lines, its standard error, the
    folder of thumbnails and the seconds it took."""
    out = tempfile.mkdtemp(dir=work)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", KDE_FORK_SLAVES="yes", QT_FORCE_STDERR_LOGGING="1",
               QT_LOGGING_RULES="brindle.thumbnail.debug=true", XDG_CACHE_HOME=tempfile.mkdtemp(dir=work),
               XDG_RUNTIME_DIR=tempfile.mkdtemp(dir=work))
    start = time.monotonic()
    run = subprocess.run(["dbus-run-session", "--", client, str(size), out, *paths], env=env, capture_output=True,
                         text=True, timeout=HANG_SECONDS)
    seconds = time.monotonic() - start
    tc.check(run.returncode == 0, f"PreviewJob at {size} ended ({seconds:.1f} s, status {run.returncode})")
    lines = {}
    for line in run.stdout.splitlines():
        verdict, path = line.split(" ")[:2]
        lines[path] = line
    return lines, run.stderr, out, seconds


def main():
    client, tool, folder = sys.argv[1:4]
    pictures = tc.PICTURES + [tc.OVERVIEWS]
    with tempfile.TemporaryDirectory() as work:
        for size in SIZES:
            lines, stderr, out, _ = preview(client, size, [f"{folder}/{file}" for file, _, _ in pictures], work)
            for file, _, alpha in pictures:
                path, name = f"{folder}/{file}", f"{file} at {size}"
                line = lines.get(path, "no answer")
                if not tc.check(line.startswith("ok "), f"{name}: PreviewJob made a thumbnail: {line}"):
                    continue
                # Ours made it, not kio-extras' image thumbnailer.
                tc.check(f"brindle.thumbnail: thumbnail of file://{path} " in stderr, f"{name}: made by our plug-in")
                tc.compare(name, tool, path, size, tc.read_png(f"{out}/{file}.png"), alpha)
            for file, _ in tc.BROKEN:
                path, name = f"{folder}/{file}", f"{file} at {size}"
                lines, stderr, out, seconds = preview(client, size, [path], work)
                line = lines.get(path, "no answer")
                tc.check(line == f"failed {path}" and not os.listdir(out), f"{name}: PreviewJob reports a failure: {line}")
                tc.refused(name, stderr, seconds, uri=f"file://{path}")
    return tc.summary()


if __name__ == "__main__":
    sys.exit(main())
