#!/usr/bin/python3
"""What the terminal file managers showed, for scripts/terminal-test.sh.

  checks.py pane CAPTURE FIRST_COLUMN
      CAPTURE is `tmux capture-pane -e -p` of a pane; prints the number of
      cells at FIRST_COLUMN or right of it that are drawn in a colour, and of
      those whose colour is not a grey: "coloured N hued M".
  checks.py picture SHOT EXPECTED X Y BACKGROUND [MEAN WORST [REACH]]
      Compares the picture EXPECTED (a PNG with alpha) with the region of the
      screenshot SHOT whose top left corner is near (X, Y) (the best match
      within REACH pixels either way, 4 unless given): its opaque pixels within MEAN on
      average and WORST anywhere (6 and 48: sixels carry at most 256
      colours), its transparent ones (no-data) the terminal's BACKGROUND
      (#rrggbb). Prints the figures; exits 1 when they are off.
"""
import re
import subprocess
import sys

import numpy as np

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def pane(capture, first_column):
    coloured = hued = 0
    for line in open(capture, encoding="utf-8", errors="replace").read().split("\n"):
        fg = bg = None
        column = 0
        at = 0
        while at < len(line):
            m = SGR.match(line, at)
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")]
                i = 0
                while i < len(params):
                    p = params[i]
                    if p == 0:
                        fg = bg = None
                    elif p in (39, 49):
                        fg, bg = (None, bg) if p == 39 else (fg, None)
                    elif p in (38, 48) and i + 1 < len(params):
                        if params[i + 1] == 5 and i + 2 < len(params):
                            colour = xterm_colour(params[i + 2])
                            i += 2
                        elif params[i + 1] == 2 and i + 4 < len(params):
                            colour = tuple(params[i + 2:i + 5])
                            i += 4
                        else:
                            colour = None
                        if p == 38:
                            fg = colour
                        else:
                            bg = colour
                    i += 1
                at = m.end()
                continue
            ch = line[at]
            at += 1
            if ch == "\x1b":
                continue
            if column >= first_column:
                shown = [c for c in ((fg if ch != " " else None), bg) if c is not None]
                if shown:
                    coloured += 1
                    if any(max(c) - min(c) > 24 for c in shown):
                        hued += 1
            column += 1
    print(f"coloured {coloured} hued {hued}")


def xterm_colour(index):
    if index < 16:
        return None
    if index >= 232:
        v = 8 + 10 * (index - 232)
        return (v, v, v)
    i = index - 16
    level = lambda l: 55 + 40 * l if l else 0
    return (level(i // 36), level(i // 6 % 6), level(i % 6))


def read_rgba(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    width, height = map(int, size.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(height, width, 4).astype(int)


def picture(shot_path, expected_path, x, y, background, mean_limit=6.0, worst_limit=48, reach=4):
    shot = read_rgba(shot_path)[:, :, :3]
    want = read_rgba(expected_path)
    h, w = want.shape[:2]
    bg = np.array([int(background[i:i + 2], 16) for i in (1, 3, 5)])
    opaque, clear = want[:, :, 3] == 255, want[:, :, 3] == 0
    best = None
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            top, left = y + dy, x + dx
            if top < 0 or left < 0 or top + h > shot.shape[0] or left + w > shot.shape[1]:
                continue
            region = shot[top:top + h, left:left + w]
            diff = np.abs(region - want[:, :, :3])[opaque]
            mean = diff.mean()
            if best is None or mean < best[0]:
                best = (mean, diff.max(), left, top, region)
    if best is None:
        print("the picture does not fit in the screenshot there")
        return 1
    mean, worst, left, top, region = best
    drawn = (np.abs(region - bg).max(axis=2) > 8) & clear
    no_data_drawn = int(drawn.sum())
    print(f"picture at {left},{top}: {opaque.sum()} opaque pixels off by {mean:.2f} on average, {worst} at most; "
          f"{clear.sum()} no-data pixels, {no_data_drawn} of them not the background")
    for y, x in list(zip(*np.nonzero(drawn)))[:8]:
        print(f"  no-data drawn at {left + x},{top + y}: {region[y, x]}")
    return 0 if mean <= mean_limit and worst <= worst_limit and no_data_drawn == 0 else 1


if __name__ == "__main__":
    if sys.argv[1] == "pane":
        pane(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "picture":
        limits = [float(sys.argv[7]), int(sys.argv[8])] if len(sys.argv) > 8 else []
        limits += [int(sys.argv[9])] if len(sys.argv) > 9 else []
        sys.exit(picture(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], *limits))
    else:
        sys.exit(__doc__)
