#!/usr/bin/python3
"""Which thumbnailer a desktop runs for our types when another one claims
them too, in the order the caller set up on purpose (scripts/desktop-test.sh
fills a tmpfs folder both ways).

    order_test.py factory KIND TOOL DIR LABEL TYPE=WHO...
    order_test.py kio CLIENT TOOL DIR LABEL LISTED...
    order_test.py cached KIND DIR present|absent

factory: GNOME's, cinnamon-desktop's or mate-desktop's factory (KIND as in
factory_test.py), with XDG_DATA_HOME and XDG_DATA_DIRS as the caller set
them; WHO is what must run for the MIME type: "ours" or "other".
kio: KIO's PreviewJob through CLIENT (kio_preview.cc) with QT_PLUGIN_PATH as
the caller set it; LISTED are the plug-in ids of the folder in the order it
lists them. KIO gives a type to a plug-in naming it before one claiming a
wildcard, and between two naming it to the last one found; so ours must
run when no other plug-in names the type, else when ours is listed after
every rival.

factory also keeps what it made as a file manager does, in the cache of
XDG_CACHE_HOME: the thumbnail, or the record of a failure; cached checks
that the factory finds one (present) or none (absent) for each input, as
before and after `--desktop prefer`.

For each type: a broken file tells who ran (our thumbnailer says it refused
it; another says nothing we know), and a picture shows what the user gets.
Each prints one line per type, "row LABEL CLIENT TYPE: WHO ran, GRADE", the
rows of the README's table.
"""

import os
import re
import subprocess
import sys
import tempfile

# Sets what GNOME's factory logs before GLib starts.
from factory_test import Factory
from gi.repository import GdkPixbuf, Gio

import thumbnail_checks as tc

# Per type: the broken file and the picture, from the inputs
# scripts/desktop-test.sh made.
CASES = {"image/tiff": ("broken.tif", "geo-elevation.tif"), "image/heif": ("broken.heic", "photo.heic")}
SIZE = 256
OURS = "brindlethumbnail"


def row(label, client, mime, ours, grade, expected):
    who = "ours" if ours else "other"
    tc.check(who == expected, f"{label} {client} {mime}: {who} ran (expected {expected})")
    print(f"row   {label} | {client} | {mime} | {who} ran | {grade}", flush=True)


def uri_and_mtime(path):
    return Gio.File.new_for_path(path).get_uri(), int(os.stat(path).st_mtime)


def keep(factory, path, thumb):
    """Saves the thumbnail, or records the failure, as a file manager does."""
    lib_factory = factory.lib.DesktopThumbnailFactory.new(factory.sizes[min(factory.sizes)])
    extra = (None,) if factory.cancellable else ()
    if isinstance(thumb, GdkPixbuf.Pixbuf):
        lib_factory.save_thumbnail(thumb, *uri_and_mtime(path), *extra)
    else:
        lib_factory.create_failed_thumbnail(*uri_and_mtime(path), *extra)


def cached(kind, folder, expected):
    factory = Factory(kind)
    lib_factory = factory.lib.DesktopThumbnailFactory.new(factory.sizes[min(factory.sizes)])
    for pair in CASES.values():
        for file in pair:
            uri, mtime = uri_and_mtime(f"{folder}/{file}")
            found = lib_factory.lookup(uri, mtime) is not None or lib_factory.has_valid_failed_thumbnail(uri, mtime)
            tc.check(found == (expected == "present"), f"{kind}: a thumbnail or failure of {file} cached: {found}")


def factory_rows(kind, tool, folder, label, expect):
    factory = Factory(kind)
    size = min(factory.sizes)
    for mime, (broken, picture) in CASES.items():
        thumb, _, log = factory.generate(size, f"{folder}/{broken}", mime)
        keep(factory, f"{folder}/{broken}", thumb)
        thumb, _, _ = factory.generate(size, f"{folder}/{picture}", mime)
        keep(factory, f"{folder}/{picture}", thumb)
        pixels = tc.rgba_of_pixbuf(thumb) if isinstance(thumb, GdkPixbuf.Pixbuf) else None
        grade = tc.grade(tool, f"{folder}/{picture}", size, pixels)
        row(label, kind, mime, tc.our_refusal(log) is not None, grade, expect[mime])


def kio_rows(client, tool, folder, label, listed):
    with tempfile.TemporaryDirectory() as work:
        out = f"{work}/out"
        os.mkdir(out)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", KDE_FORK_SLAVES="yes", QT_FORCE_STDERR_LOGGING="1",
                   QT_LOGGING_RULES="brindle.thumbnail.debug=true", XDG_CACHE_HOME=f"{work}/cache",
                   XDG_RUNTIME_DIR=work)
        paths = [f"{folder}/{file}" for pair in CASES.values() for file in pair]
        run = subprocess.run(["dbus-run-session", "--", client, str(SIZE), out, *paths], env=env, capture_output=True,
                             text=True, timeout=120)
        sys.stderr.write(run.stderr)
        tc.check(run.returncode == 0, f"{label} PreviewJob ended (status {run.returncode})")
        claims = {}
        for line in run.stderr.splitlines():
            m = re.match(r"claims (\S+) \S+: ?(.*)$", line)
            if m:
                claims[m.group(1)] = m.group(2).split()
        for mime, (broken, picture) in CASES.items():
            path = f"{folder}/{picture}"
            rivals = [p for p in claims.get(path, []) if p != OURS]
            after_rivals = all(listed.index(OURS) > listed.index(r) for r in rivals if r in listed)
            expected = "ours" if not rivals or after_rivals else "other"
            png = f"{out}/{picture}.png"
            pixels = tc.read_png(png) if os.path.exists(png) else None
            grade = tc.grade(tool, path, SIZE, pixels)
            ours = f"brindle.thumbnail: thumbnail of file://{path} " in run.stderr
            also = f" (also named by {', '.join(rivals)})" if rivals else " (named by ours only)"
            row(label, "KIO" + also, mime, ours, grade, expected)


def main():
    mode = sys.argv[1]
    if mode == "factory":
        kind, tool, folder, label = sys.argv[2:6]
        expect = dict(arg.split("=") for arg in sys.argv[6:])
        factory_rows(kind, tool, folder, label, expect)
    elif mode == "cached":
        cached(*sys.argv[2:5])
    elif mode == "kio":
        client, tool, folder, label = sys.argv[2:6]
        kio_rows(client, tool, folder, label, sys.argv[6:])
    else:
        raise SystemExit(f"unknown mode {mode}")
    return tc.summary()


if __name__ == "__main__":
    sys.exit(main())
