#!/usr/bin/python3
"""GNOME's own thumbnail factory thumbnails pictures through brindle-preview.

    factory_test.py TOOL DIR

GnomeDesktop.DesktopThumbnailFactory looks the MIME type up in the
.thumbnailer entries it finds (XDG_DATA_HOME, then XDG_DATA_DIRS: the caller
points them at an installation) and runs the entry's command inside its
bubblewrap sandbox. TOOL is the brindle-preview that installation put in
place; DIR holds the inputs scripts/desktop-test.sh made.

Every thumbnail is checked against the picture the viewer itself renders: the
level a thumbnailer should pick (the smallest whose longer side reaches the
size, among those under the render cap), fetched with TOOL --level --raw and
shrunk here by an area average written independently with numpy. Broken files
must make the factory fail, promptly, with no picture.
"""

import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("GnomeDesktop", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib, GnomeDesktop  # noqa: E402

import numpy as np  # noqa: E402

RENDER_CAP_PIXELS = 8_000_000
# The longest one thumbnail may take before the run counts as hung.
HANG_SECONDS = 60
SIZES = {
    GnomeDesktop.DesktopThumbnailSize.LARGE: 256,
    GnomeDesktop.DesktopThumbnailSize.XLARGE: 512,
    GnomeDesktop.DesktopThumbnailSize.XXLARGE: 1024,
}

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)
    return ok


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


def pixbuf_rgba(pixbuf):
    w, h, n = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels()
    rows = np.frombuffer(pixbuf.get_pixels(), dtype=np.uint8)
    stride = pixbuf.get_rowstride()
    pixels = np.stack([rows[y * stride : y * stride + w * n] for y in range(h)]).reshape(h, w, n)
    if n == 3:
        pixels = np.concatenate([pixels, np.full((h, w, 1), 255, dtype=np.uint8)], axis=2)
    return pixels.astype(np.float64)


def generate(size_enum, path, mime):
    factory = GnomeDesktop.DesktopThumbnailFactory.new(size_enum)
    uri = Gio.File.new_for_path(path).get_uri()
    signal.alarm(HANG_SECONDS)
    start = time.monotonic()
    try:
        return factory.generate_thumbnail(uri, mime, None), time.monotonic() - start
    except GLib.Error as error:
        return error, time.monotonic() - start
    finally:
        signal.alarm(0)


def thumbnail_case(tool, path, mime, size_enum, alpha):
    size = SIZES[size_enum]
    name = f"{path.rsplit('/', 1)[-1]} at {size}"
    thumb, seconds = generate(size_enum, path, mime)
    if not check(isinstance(thumb, GdkPixbuf.Pixbuf), f"{name}: the factory made a thumbnail ({seconds:.1f} s): {thumb}"):
        return
    levels = level_table(tool, path)
    level = chosen_level(levels, size)
    lw, lh = levels[level]
    # Exactly the size along the longer side (every input is larger), aspect kept.
    if lw >= lh:
        want_w, want_h = size, max(1, round(lh * size / lw))
    else:
        want_w, want_h = max(1, round(lw * size / lh)), size
    got = (thumb.get_width(), thumb.get_height())
    if not check(got == (want_w, want_h), f"{name}: {got[0]}x{got[1]}, from level {level} ({lw}x{lh}): {want_w}x{want_h}"):
        return
    check(thumb.get_has_alpha() == alpha, f"{name}: alpha channel {thumb.get_has_alpha()}, expected {alpha}")

    pixels = pixbuf_rgba(thumb)
    want = shrink(viewer_level(tool, path, level).astype(np.float64), want_w, want_h)
    # Compare premultiplied colour, so the colour of nearly transparent pixels
    # (which says nothing) cannot decide.
    premultiplied = lambda p: np.concatenate([p[:, :, :3] * p[:, :, 3:] / 255, p[:, :, 3:]], axis=2)  # noqa: E731
    diff = np.abs(premultiplied(pixels) - premultiplied(want))
    check(diff.max() <= 2 and diff.mean() <= 0.1,
          f"{name}: matches the viewer's level {level} shrunk (largest difference {diff.max():.1f}, mean {diff.mean():.3f})")
    opaque = pixels[pixels[:, :, 3] == 255]
    brightness = opaque[:, :3].mean() if len(opaque) else 0
    check(brightness > 40, f"{name}: not black (mean brightness of opaque pixels {brightness:.0f})")
    if alpha:
        transparent = int((pixels[:, :, 3] == 0).sum())
        check(transparent > 0 and len(opaque) > 0, f"{name}: no-data is transparent ({transparent} clear pixels)")


def failure_case(path, mime):
    name = path.rsplit("/", 1)[-1]
    thumb, seconds = generate(GnomeDesktop.DesktopThumbnailSize.LARGE, path, mime)
    check(isinstance(thumb, GLib.Error), f"{name}: the factory reports a failure ({seconds:.1f} s): {thumb}")


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    large, xxlarge = GnomeDesktop.DesktopThumbnailSize.LARGE, GnomeDesktop.DesktopThumbnailSize.XXLARGE
    thumbnail_case(tool, f"{folder}/geo-elevation.tif", "image/tiff", large, alpha=True)
    thumbnail_case(tool, f"{folder}/overviews.tif", "image/tiff", large, alpha=False)
    thumbnail_case(tool, f"{folder}/overviews.tif", "image/tiff", xxlarge, alpha=False)
    thumbnail_case(tool, f"{folder}/photo.heic", "image/heif", large, alpha=False)
    failure_case(f"{folder}/broken.tif", "image/tiff")
    failure_case(f"{folder}/broken.heic", "image/heif")
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
