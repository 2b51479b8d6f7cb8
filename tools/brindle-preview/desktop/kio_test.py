#!/usr/bin/python3
"""Dolphin's thumbnails: KIO's PreviewJob, with kio-extras' thumbnail worker
and the thumbnail plug-ins Dolphin enables by default, thumbnails pictures
through our KIO plug-in.

    kio_test.py CLIENT TOOL DIR

CLIENT is brindle_kio_preview (kio_preview.cc), run under dbus-run-session
with Qt's offscreen platform and KIO's workers forked from it
(KDE_FORK_SLAVES), so that what they log reaches its standard error; the
environment says where the plug-in is (QT_PLUGIN_PATH for a prefix other
than Qt's). Dolphin's views ask for 128 and smaller; its information panel
for larger sizes: both are tried. TOOL is the brindle-preview of the same
installation; DIR holds the inputs scripts/desktop-test.sh made.
thumbnail_checks.py says what is checked.

KIO gives a file to the plug-in that claims its MIME type by name, before
those claiming a parent type or a wildcard (image/*); between two that claim
it by name it has no rule: the last one found wins, in the order of the
plug-in folders and, within one, of the directory. With KDE Frameworks 5,
kio-extras' image thumbnailer claims image/*, and ours wins by KIO's rule in
Dolphin's default settings, which are tested. kio-extras 25 (KDE Frameworks
6) names image/tiff and image/heif itself: then the README tells users to
untick its "Images" plug-in in Dolphin's Preview settings, and that
configuration is the one tested; the test fails if any other plug-in
claims our types.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

import thumbnail_checks as tc

SIZES = [128, 512]
OURS = "brindlethumbnail"
# kio-extras' image thumbnailer, "Images (GIF, PNG, BMP, ...)" in Dolphin's
# Preview settings: the one the README tells KDE Frameworks 6 users to untick.
IMAGES = "imagethumbnail"
# The longest one run of the client may take before it counts as hung.
HANG_SECONDS = 120


def preview(client, size, paths, work, without=()):
    """Runs the client on `paths` with the plug-ins `without` unticked; its
    per-file lines, its standard error, the folder of thumbnails and the
    seconds it took."""
    out = tempfile.mkdtemp(dir=work)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", KDE_FORK_SLAVES="yes", QT_FORCE_STDERR_LOGGING="1",
               QT_LOGGING_RULES="brindle.thumbnail.debug=true", XDG_CACHE_HOME=tempfile.mkdtemp(dir=work),
               XDG_RUNTIME_DIR=tempfile.mkdtemp(dir=work))
    unticked = [arg for plugin in without for arg in ("--without", plugin)]
    start = time.monotonic()
    run = subprocess.run(["dbus-run-session", "--", client, *unticked, str(size), out, *paths], env=env,
                         capture_output=True, text=True, timeout=HANG_SECONDS)
    seconds = time.monotonic() - start
    tc.check(run.returncode == 0, f"PreviewJob at {size} ended ({seconds:.1f} s, status {run.returncode})")
    lines = {}
    for line in run.stdout.splitlines():
        verdict, path = line.split(" ")[:2]
        lines[path] = line
    return lines, run.stderr, out, seconds


def claimants(stderr):
    """The enabled plug-ins claiming each file's MIME type by name, from the
    client's `claims FILE MIME: ID...` lines."""
    found = {}
    for line in stderr.splitlines():
        m = re.match(r"claims (\S+) \S+: ?(.*)$", line)
        if m:
            found[m.group(1)] = set(m.group(2).split())
    return found


def main():
    client, tool, folder = sys.argv[1:4]
    pictures = tc.PICTURES + [tc.OVERVIEWS]
    paths = [f"{folder}/{file}" for file, _, _ in pictures]
    with tempfile.TemporaryDirectory() as work:
        # Dolphin's defaults: who claims our types by name besides ours?
        _, stderr, _, _ = preview(client, SIZES[0], paths, work)
        claims = claimants(stderr)
        rivals = set()
        for path in paths:
            tc.check(OURS in claims.get(path, set()), f"{os.path.basename(path)}: our plug-in claims its type")
            rivals |= claims.get(path, set()) - {OURS}
        without = sorted(rivals)
        if rivals:
            verb = "claims" if len(without) == 1 else "claim"
            print(f"note  {', '.join(without)} {verb} our types by name too, and KIO has no rule between us: "
                  f"tested with {IMAGES} unticked, as the README says")
            tc.check(rivals == {IMAGES}, f"the only other plug-in claiming our types is {IMAGES}: {without}")
        else:
            print("note  no other plug-in claims our types by name: Dolphin's default settings tested")
        for size in SIZES:
            lines, stderr, out, _ = preview(client, size, paths, work, without)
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
                lines, stderr, out, seconds = preview(client, size, [path], work, without)
                line = lines.get(path, "no answer")
                tc.check(line == f"failed {path}" and not os.listdir(out), f"{name}: PreviewJob reports a failure: {line}")
                tc.refused(name, stderr, seconds, uri=f"file://{path}")
    return tc.summary()


if __name__ == "__main__":
    sys.exit(main())
