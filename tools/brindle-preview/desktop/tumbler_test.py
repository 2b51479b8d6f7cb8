#!/usr/bin/python3
"""Thunar's thumbnail service, tumbler, thumbnails pictures through
brindle-preview.

    dbus-run-session -- tumbler_test.py TOOL DIR LOG 2>>LOG

Thunar asks tumbler over D-Bus: Queue on org.freedesktop.thumbnails.
Thumbnailer1 (the session bus starts tumblerd), then Ready or Error per URI
and Finished per request; the thumbnail lands in the freedesktop cache,
$XDG_CACHE_HOME/thumbnails/<flavour>/<MD5 of the URI>.png. Tumbler reads the
.thumbnailer entries of XDG_DATA_HOME and XDG_DATA_DIRS (the caller points
them at an installation) and ranks them against its own thumbnailers by
priority. TOOL is the brindle-preview that installation put in place; DIR
holds the inputs scripts/desktop-test.sh made; LOG is where the session bus,
and so tumblerd and the thumbnailers it runs, write standard error.
thumbnail_checks.py says what is checked.
"""

import hashlib
import os
import sys
import time

from gi.repository import Gio, GLib

import thumbnail_checks as tc

FLAVOURS = {"normal": 128, "large": 256}
# The longest one request may take before the run counts as hung.
HANG_SECONDS = 60


class Tumbler:
    def __init__(self):
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.proxy = Gio.DBusProxy.new_sync(
            bus, Gio.DBusProxyFlags.NONE, None, "org.freedesktop.thumbnails.Thumbnailer1",
            "/org/freedesktop/thumbnails/Thumbnailer1", "org.freedesktop.thumbnails.Thumbnailer1", None)
        self.proxy.connect("g-signal", self._signal)
        self.loop = GLib.MainLoop()
        self.handle = None
        self.ready, self.errors = [], []

    def _signal(self, proxy, sender, name, params):
        args = params.unpack()
        if args[0] != self.handle:
            return
        if name == "Ready":
            self.ready += args[1]
        elif name == "Error":
            self.errors.append((args[1], args[3]))
        elif name == "Finished":
            self.loop.quit()

    def thumbnail(self, path, mime, flavour):
        """Queues one file; the URI, what tumbler answered and the seconds to Finished."""
        uri = Gio.File.new_for_path(path).get_uri()
        self.ready, self.errors = [], []
        start = time.monotonic()
        reply = self.proxy.call_sync("Queue", GLib.Variant("(asasssu)", ([uri], [mime], flavour, "default", 0)),
                                     Gio.DBusCallFlags.NONE, -1, None)
        self.handle = reply.unpack()[0]
        timeout = GLib.timeout_add_seconds(HANG_SECONDS, self.loop.quit)
        self.loop.run()
        GLib.source_remove(timeout)
        return uri, self.ready, self.errors, time.monotonic() - start


def cached(uri, flavour):
    return os.path.join(os.environ["XDG_CACHE_HOME"], "thumbnails", flavour, hashlib.md5(uri.encode()).hexdigest() + ".png")


def main():
    tool, folder, log = sys.argv[1:4]
    tumbler = Tumbler()
    for file, mime, alpha in tc.PICTURES + [tc.OVERVIEWS]:
        for flavour in FLAVOURS if file == tc.OVERVIEWS[0] else ["normal"]:
            name = f"{file} at {FLAVOURS[flavour]}"
            uri, ready, errors, seconds = tumbler.thumbnail(f"{folder}/{file}", mime, flavour)
            if not tc.check(ready == [uri] and os.path.exists(cached(uri, flavour)),
                            f"{name}: tumbler made a thumbnail ({seconds:.1f} s): {errors or ready}"):
                continue
            tc.compare(name, tool, f"{folder}/{file}", FLAVOURS[flavour], tc.read_png(cached(uri, flavour)), alpha)
    for file, mime in tc.BROKEN:
        uri, ready, errors, seconds = tumbler.thumbnail(f"{folder}/{file}", mime, "normal")
        tc.check(not ready and [u for u, _ in errors] == [[uri]] and not os.path.exists(cached(uri, "normal")),
                 f"{file}: tumbler reports an error and made no thumbnail: {errors or ready}")
        with open(log, errors="replace") as f:
            tc.refused(file, f.read(), seconds, uri=uri)
    return tc.summary()


if __name__ == "__main__":
    sys.exit(main())
