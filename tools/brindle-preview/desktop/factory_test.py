#!/usr/bin/python3
"""The thumbnail factories of GNOME Files, Nemo and Caja thumbnail pictures
through brindle-preview.

    factory_test.py FACTORY TOOL DIR

FACTORY is gnome (GnomeDesktop's factory, which runs the entry's command in
a bubblewrap sandbox), cinnamon (CinnamonDesktop's, Nemo's) or mate
(MateDesktop's, Caja's); the three register the same GObject type name, so a
process loads one. Each looks the MIME type up in the .thumbnailer entries it
finds (XDG_DATA_HOME, then XDG_DATA_DIRS: the caller points them at an
installation). TOOL is the brindle-preview that installation put in place;
DIR holds the inputs scripts/desktop-test.sh made. thumbnail_checks.py says
what is checked.
"""

import os

# GNOME's factory passes on what a failed thumbnailer wrote on standard error
# as a debug message (on standard output); the other two let it through to
# our standard error.
os.environ["G_MESSAGES_DEBUG"] = "GnomeDesktop"

import signal  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import gi  # noqa: E402

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

import thumbnail_checks as tc  # noqa: E402

# The longest one thumbnail may take before the run counts as hung.
HANG_SECONDS = 60


class Factory:
    """One desktop library's thumbnail factory, at the sizes it offers."""

    def __init__(self, kind):
        if kind == "gnome":
            gi.require_version("GnomeDesktop", "3.0")
            from gi.repository import GnomeDesktop as lib
        elif kind == "cinnamon":
            gi.require_version("CinnamonDesktop", "3.0")
            from gi.repository import CinnamonDesktop as lib
        elif kind == "mate":
            gi.require_version("MateDesktop", "2.0")
            from gi.repository import MateDesktop as lib
        else:
            raise SystemExit(f"unknown factory {kind}")
        size_enum = lib.DesktopThumbnailSize
        self.sizes = {128: size_enum.NORMAL, 256: size_enum.LARGE}
        for size, enum_name in ((512, "XLARGE"), (1024, "XXLARGE")):
            if hasattr(size_enum, enum_name):
                self.sizes[size] = getattr(size_enum, enum_name)
        self.lib = lib
        # GNOME's call takes a GCancellable and raises on failure; the older
        # API of the other two returns None.
        self.cancellable = kind == "gnome"

    def generate(self, size, path, mime):
        """The thumbnail (a Pixbuf, or what the failure was), the seconds it took and what was logged."""
        factory = self.lib.DesktopThumbnailFactory.new(self.sizes[size])
        uri = Gio.File.new_for_path(path).get_uri()
        args = (uri, mime, None) if self.cancellable else (uri, mime)
        signal.alarm(HANG_SECONDS)
        start = time.monotonic()
        with tc.OutputCapture() as output:
            try:
                thumb = factory.generate_thumbnail(*args)
            except GLib.Error as error:
                thumb = error
            finally:
                signal.alarm(0)
        return thumb, time.monotonic() - start, output.text


def picture_case(factory, tool, folder, size, file, mime, alpha):
    name = f"{file} at {size}"
    path = f"{folder}/{file}"
    thumb, seconds, _ = factory.generate(size, path, mime)
    if not tc.check(isinstance(thumb, GdkPixbuf.Pixbuf), f"{name}: the factory made a thumbnail ({seconds:.1f} s): {thumb}"):
        return
    # Our PNGs are RGB when the picture is opaque.
    tc.check(thumb.get_has_alpha() == alpha, f"{name}: alpha channel {thumb.get_has_alpha()}, expected {alpha}")
    tc.compare(name, tool, path, size, tc.rgba_of_pixbuf(thumb), alpha)


def broken_case(factory, folder, file, mime):
    thumb, seconds, log = factory.generate(min(factory.sizes), f"{folder}/{file}", mime)
    tc.check(not isinstance(thumb, GdkPixbuf.Pixbuf), f"{file}: the factory made no thumbnail: {thumb}")
    tc.refused(file, log, seconds)


def main():
    kind, tool, folder = sys.argv[1:4]
    factory = Factory(kind)
    # GNOME Files asks for 256 and larger; Nemo and Caja for 128 and 256.
    small = 256 if kind == "gnome" else 128
    for file, mime, alpha in tc.PICTURES:
        picture_case(factory, tool, folder, small, file, mime, alpha)
    for size in sorted({256, max(factory.sizes)}):
        picture_case(factory, tool, folder, size, *tc.OVERVIEWS)
    for file, mime in tc.BROKEN:
        broken_case(factory, folder, file, mime)
    return tc.summary()


if __name__ == "__main__":
    sys.exit(main())
