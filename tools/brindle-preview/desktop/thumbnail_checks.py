"""What the desktop tests check of every thumbnail a file manager's own
machinery makes through our thumbnailers (scripts/desktop-test.sh runs them).

A thumbnail is checked against the picture the viewer itself renders: the
level a thumbnailer should pick (the smallest whose longer side reaches the
size, among those under the render cap), fetched with TOOL --level --raw and
shrunk here by an area average written independently with numpy. A broken
file must give no thumbnail, promptly, and the client's log must show that
our thumbnailer ran on it and the viewer refused it, so that a client that
never ran ours (no entry found, another thumbnailer failing first) cannot
pass.
"""

import os
import re
import subprocess
import sys
import tempfile

import numpy as np

RENDER_CAP_PIXELS = 8_000_000
# A broken file is refused within this many seconds.
PROMPT_SECONDS = 10

# The inputs scripts/desktop-test.sh makes: file, MIME type, whether no-data
# must come out transparent.
PICTURES = [
    ("geo-elevation.tif", "image/tiff", True),  # signed 16-bit GeoTIFF, no-data around an island
    ("geo-float.tif", "image/tiff", True),  # 32-bit floating-point GeoTIFF, no-data -9999
    ("photo.heic", "image/heif", False),
    # The same files without an extension, the type known from the content
    # only (as the desktops' MIME databases know it).
    ("scan0001", "image/tiff", True),
    ("photo0001", "image/heif", False),
]
# Above the render cap, with reduced-resolution images.
OVERVIEWS = ("overviews.tif", "image/tiff", False)
BROKEN = [("broken.tif", "image/tiff"), ("broken.heic", "image/heif")]

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def summary():
    """The exit status of a test: 0 when every check passed."""
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


def level_table(tool, path):
    out = subprocess.run([tool, path], check=True, capture_output=True, text=True).stdout
    sizes = []
    for line in out.splitlines():
        if line.startswith("  level "):
            w, h = line.split(": ")[1].split("\u00d7")
            sizes.append((int(w), int(h)))
    return sizes


def chosen_level(levels, size):
    """The smallest level whose longer side reaches size, else the largest (both under the cap)."""
    under_cap = [i for i, (w, h) in enumerate(levels) if w * h <= RENDER_CAP_PIXELS]
    reaching = [i for i in under_cap if max(levels[i]) >= size]
    by_pixels = lambda i: levels[i][0] * levels[i][1]  # noqa: E731
    return min(reaching, key=by_pixels) if reaching else max(under_cap, key=by_pixels)


def viewer_level(tool, path, level):
    """The level's RGBA pixels as the viewer renders them, from the raw payload."""
    with tempfile.NamedTemporaryFile() as raw:
        subprocess.run([tool, path, "--level", str(level), "--raw", raw.name], check=True, capture_output=True)
        payload = raw.read()
    # 19-byte header, then one frame: tag, width, height (u32 little-endian), pixels.
    width = int.from_bytes(payload[23:27], "little")
    height = int.from_bytes(payload[27:31], "little")
    return np.frombuffer(payload[31:], dtype=np.uint8).reshape(height, width, 4)


def shrink_columns(values, target):
    """Area average of each row of values (rows x source) down to target columns."""
    source = values.shape[1]
    lo = np.arange(target) * source / target
    hi = lo + source / target
    first = np.floor(lo).astype(int)
    out = np.zeros((values.shape[0], target))
    # Target column t covers source columns first[t] .. first[t] + span - 1,
    # each weighed by the part of it inside [lo, hi).
    for k in range(int(np.ceil(source / target)) + 1):
        s = first + k
        weight = np.clip(np.minimum(s + 1, hi) - np.maximum(s, lo), 0, None)
        out += values[:, np.minimum(s, source - 1)] * weight
    return out


def shrink(rgba, width, height):
    """Area average to width x height, colour weighted by alpha."""
    sh, sw = rgba.shape[:2]
    area = (sh / height) * (sw / width)
    both = lambda v: shrink_columns(shrink_columns(v, width).T, height).T  # noqa: E731
    alpha = rgba[:, :, 3]
    alpha_sum = both(alpha)
    out = np.zeros((height, width, 4))
    for c in range(3):
        premultiplied = both(rgba[:, :, c] * alpha)
        out[:, :, c] = np.divide(premultiplied, alpha_sum, out=np.zeros_like(alpha_sum), where=alpha_sum > 0)
    out[:, :, 3] = alpha_sum / area
    return np.rint(out)


def thumbnail_size(levels, level, size):
    """Exactly the size along the longer side (every input is larger), aspect kept."""
    lw, lh = levels[level]
    if lw >= lh:
        return size, max(1, round(lh * size / lw))
    return max(1, round(lw * size / lh)), size


def difference(tool, path, level, pixels):
    """How far a thumbnail is from the viewer's level shrunk to its size:
    premultiplied colour, so the colour of nearly transparent pixels (which
    says nothing) cannot decide."""
    got_h, got_w = pixels.shape[:2]
    want = shrink(viewer_level(tool, path, level).astype(np.float64), got_w, got_h)
    premultiplied = lambda p: np.concatenate([p[:, :, :3] * p[:, :, 3:] / 255, p[:, :, 3:]], axis=2)  # noqa: E731
    return np.abs(premultiplied(pixels) - premultiplied(want))


def brightness(pixels):
    """The mean brightness of the opaque pixels."""
    opaque = pixels[pixels[:, :, 3] == 255]
    return opaque[:, :3].mean() if len(opaque) else 0


def matches(diff):
    return diff.max() <= 2 and diff.mean() <= 0.1


def grade(tool, path, size, pixels):
    """One phrase on a thumbnail that may not be ours, for the tables of
    which thumbnailer ran."""
    if pixels is None:
        return "no thumbnail (the icon)"
    levels = level_table(tool, path)
    level = chosen_level(levels, size)
    got_h, got_w = pixels.shape[:2]
    if (got_w, got_h) != thumbnail_size(levels, level, size):
        return f"{got_w}x{got_h}, not the viewer's size, brightness {brightness(pixels):.0f}"
    diff = difference(tool, path, level, pixels)
    verdict = "the viewer's picture" if matches(diff) else "not the viewer's picture"
    return f"{verdict} (largest difference {diff.max():.0f}), brightness {brightness(pixels):.0f}"


def compare(name, tool, path, size, pixels, alpha):
    """Checks a thumbnail (RGBA, float, rows from the top) made for a size x size box."""
    levels = level_table(tool, path)
    level = chosen_level(levels, size)
    lw, lh = levels[level]
    want_w, want_h = thumbnail_size(levels, level, size)
    got_h, got_w = pixels.shape[:2]
    if not check((got_w, got_h) == (want_w, want_h), f"{name}: {got_w}x{got_h}, from level {level} ({lw}x{lh}): {want_w}x{want_h}"):
        return
    diff = difference(tool, path, level, pixels)
    check(matches(diff),
          f"{name}: matches the viewer's level {level} shrunk (largest difference {diff.max():.1f}, mean {diff.mean():.3f})")
    opaque = pixels[pixels[:, :, 3] == 255]
    check(brightness(pixels) > 40, f"{name}: not black (mean brightness of opaque pixels {brightness(pixels):.0f})")
    transparent = int((pixels[:, :, 3] == 0).sum())
    if alpha:
        check(transparent > 0 and len(opaque) > 0, f"{name}: no-data is transparent ({transparent} clear pixels)")
    else:
        check(len(opaque) == got_w * got_h, f"{name}: opaque everywhere ({got_w * got_h - len(opaque)} pixels not)")


def our_refusal(log, uri=None):
    """The line in which our thumbnailer (the tool or the KIO plug-in) said
    it refused a file (named `uri` when given), as a match, or None."""
    named = re.escape(uri) if uri else r"\S+"
    # brindle-preview puts the reason first and the file last, the KIO
    # plug-in the file first.
    return re.search(r"brindle-preview: error \([a-z_]+\): .* \(cannot thumbnail " + named + r"\)"
                     r"|brindle\.thumbnail: cannot thumbnail " + named + r": error \([a-z_]+\): .*", log)


def refused(name, log, seconds, uri=None):
    """Checks that a broken file was refused promptly by our thumbnailer, from
    the client's log of what the thumbnailer said: a line of brindle-preview
    or of the KIO plug-in naming the file (`uri` when given: a sandbox may
    show it under another name) and the viewer's error reply."""
    said = our_refusal(log, uri)
    check(said is not None, f"{name}: our thumbnailer ran and the viewer refused it: {said.group(0) if said else 'not in the log'}")
    check(seconds < PROMPT_SECONDS, f"{name}: refused within {PROMPT_SECONDS} s ({seconds:.1f} s)")


def read_png(path):
    """A PNG file's pixels as a float RGBA array, read by gdk-pixbuf."""
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf

    return rgba_of_pixbuf(GdkPixbuf.Pixbuf.new_from_file(path))


def rgba_of_pixbuf(pixbuf):
    """A GdkPixbuf's pixels as a float RGBA array."""
    w, h, n = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels()
    rows = np.frombuffer(pixbuf.get_pixels(), dtype=np.uint8)
    stride = pixbuf.get_rowstride()
    pixels = np.stack([rows[y * stride : y * stride + w * n] for y in range(h)]).reshape(h, w, n)
    if n == 3:
        pixels = np.concatenate([pixels, np.full((h, w, 1), 255, dtype=np.uint8)], axis=2)
    return pixels.astype(np.float64)


class OutputCapture:
    """What this process and its children write to standard output and
    standard error (descriptors 1 and 2) inside a `with` block, kept in .text
    and copied to standard error afterwards. GLib writes debug messages to
    standard output."""

    def __enter__(self):
        sys.stdout.flush()
        sys.stderr.flush()
        self._file = tempfile.TemporaryFile()
        self._saved = [os.dup(1), os.dup(2)]
        os.dup2(self._file.fileno(), 1)
        os.dup2(self._file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        sys.stdout.flush()
        sys.stderr.flush()
        for fd, saved in zip((1, 2), self._saved):
            os.dup2(saved, fd)
            os.close(saved)
        self._file.seek(0)
        self.text = self._file.read().decode(errors="replace")
        self._file.close()
        os.write(2, self.text.encode())
        return False
