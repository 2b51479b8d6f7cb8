#!/usr/bin/env python3
"""Checks on screenshots of brindle-view for scripts/view-test.sh.

  view_compare.py mae SHOT X,Y,W,H REFERENCE MAX
      the mean error (of 255, over R, G and B) of the area of SHOT against
      REFERENCE (a PNG with alpha) laid on the window's checkerboard is at
      most MAX
  view_compare.py far SHOT X,Y,W,H REFERENCE MIN
      the same against REFERENCE upside down is at least MIN
  view_compare.py island SHOT X,Y,W,H
      the middle of the area is bright and its top-left corner shows the
      checkerboard (transparent no-data)

X,Y are the area's place in the window, whose top-left corner is that of
the screen (Xvfb has no window manager to move it).
"""
import subprocess
import sys

import numpy as np

# The window's checkerboard (picture_widget.cc): squares of 8 from the
# window's corner, light first.
SQUARE, LIGHT, DARK = 8, 0xCC, 0x99


def read(path, area=None, channels="rgb"):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True)
    w, h = map(int, size.stdout.split())
    args = ["convert", path]
    if area:
        x, y, w, h = area
        args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    raw = subprocess.run(args + ["-depth", "8", f"{channels}:-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, len(channels)).astype(np.float64)


def checkerboard(x, y, w, h):
    ys, xs = np.mgrid[y:y + h, x:x + w]
    return np.where(((xs // SQUARE + ys // SQUARE) % 2) == 1, DARK, LIGHT)[..., None].astype(np.float64)


def on_checkerboard(reference, area):
    x, y, _, _ = area
    h, w, _ = reference.shape
    alpha = reference[..., 3:4] / 255
    return reference[..., :3] * alpha + checkerboard(x, y, w, h) * (1 - alpha)


def mean_error(shot, reference):
    h = min(shot.shape[0], reference.shape[0])
    w = min(shot.shape[1], reference.shape[1])
    if abs(shot.shape[0] - reference.shape[0]) > 1 or abs(shot.shape[1] - reference.shape[1]) > 1:
        sys.exit(f"sizes differ: shown {shot.shape[1]}x{shot.shape[0]}, reference {reference.shape[1]}x{reference.shape[0]}")
    return float(np.abs(shot[:h, :w] - reference[:h, :w]).mean())


def main():
    mode, shot_path, area_text = sys.argv[1:4]
    area = tuple(int(v) for v in area_text.split(","))
    shot = read(shot_path, area)
    if mode in ("mae", "far"):
        reference = read(sys.argv[4], channels="rgba")
        if mode == "far":
            reference = reference[::-1]
        error = mean_error(shot, on_checkerboard(reference, area))
        bound = float(sys.argv[5])
        print(f"  {mode}: mean error {error:.2f} of 255 ({'at most' if mode == 'mae' else 'at least'} {bound:g})")
        return 0 if (error <= bound if mode == "mae" else error >= bound) else 1
    if mode == "island":
        h, w, _ = shot.shape
        middle = shot[h // 2 - 20:h // 2 + 20, w // 2 - 20:w // 2 + 20].mean()
        corner = shot[:16, :16]
        greys = {int(v) for v in np.unique(corner)}
        print(f"  island: middle {middle:.0f} of 255, corner values {sorted(greys)}")
        return 0 if middle >= 150 and greys == {DARK, LIGHT} else 1
    sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    sys.exit(main())
