#!/usr/bin/env python3
"""Times brindle-view in a real X server (bench/view/run.sh runs it).

  view_bench.py BIN_DIR ROUNDS FILE...

For each file, ROUNDS times: brindle-view --trace FILE is started and timed
to its first complete view (wall time from the start of the process); then
`1` (100 %) and five steps of the right arrow are each timed from the key to
the view complete (the window's own figure, --trace). The resident memory
of the window and its plug-ins together is sampled every 20 ms; the peak is
reported. brindle-preview --fit of the picture's area on screen is timed the
same number of times, and the stock viewers where installed (eog, gThumb,
Loupe, Gwenview: time until their window shows and their CPU time stops
growing, peak memory, and a screenshot of that window beside the file, since
a viewer that refuses a file says so in its window: look at it before
reading the time as a picture's). Figures are medians.
"""
import os
import shutil
import statistics
import subprocess
import tempfile
import sys
import threading
import time

PAN_STEPS = 5
SETTLE = 0.3  # a stock viewer is done when its CPU time stops for this long
LIMIT = 60.0


def rss_of_tree(pid):
    """Resident bytes of pid and its descendants."""
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1]) * 1024
            for t in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{t}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return total


class PeakMemory:
    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0, False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop:
            self.peak = max(self.peak, rss_of_tree(self.pid))
            time.sleep(0.02)

    def end(self):
        self.stop = True
        self.thread.join()
        return self.peak


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30).stdout


def read_complete(proc, deadline):
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError("brindle-view ended")
        if line.startswith("failed"):
            raise RuntimeError(line.strip())
        if line.startswith("complete"):
            return line.split()
    raise RuntimeError("no complete view in time")


def field(words, name):
    return [int(v) for v in words[words.index(name) + 1].split(",")]


def view_round(bin_dir, path):
    start = time.monotonic()
    proc = subprocess.Popen([f"{bin_dir}/brindle-view", "--trace", path], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    memory = PeakMemory(proc.pid)
    try:
        first = read_complete(proc, start + LIMIT)
        first_s = time.monotonic() - start
        area = field(first, "area")
        window = xdotool("search", "--sync", "--onlyvisible", "--pid", str(proc.pid)).split()[0]
        xdotool("windowfocus", "--sync", window)
        xdotool("mousemove", str(area[0] + area[2] // 2), str(area[1] + area[3] // 2), "key", "1")
        full = read_complete(proc, time.monotonic() + LIMIT)
        pans = []
        for _ in range(PAN_STEPS):
            xdotool("key", "Right")
            pans.append(int(read_complete(proc, time.monotonic() + LIMIT)[3]))
        return first_s, area, int(full[3]), pans, memory.end()
    finally:
        memory.end()
        proc.terminate()
        proc.wait()


def preview_fit(bin_dir, path, area):
    # The PNG is written, as the window paints it, into a file of its own.
    with tempfile.TemporaryDirectory() as scratch:
        start = time.monotonic()
        subprocess.run([f"{bin_dir}/brindle-preview", path, "--fit", f"{area[2]}x{area[3]}", "--out",
                        os.path.join(scratch, "fit.png")], check=True, stdout=subprocess.DEVNULL, timeout=LIMIT)
        return time.monotonic() - start


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            parts = f.read().rsplit(")", 1)[1].split()
        return int(parts[11]) + int(parts[12])
    except OSError:
        return None


def save_window(window, shot):
    subprocess.run(["import", "-window", window, shot], capture_output=True)


def stock_round(command, path, shot):
    start = time.monotonic()
    proc = subprocess.Popen([*command, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    memory = PeakMemory(proc.pid)
    try:
        shown = None
        last, still_since = None, None
        while time.monotonic() - start < LIMIT:
            if proc.poll() is not None:
                return "refused", memory.end()
            if shown is None:
                windows = xdotool("search", "--onlyvisible", "--pid", str(proc.pid)).split()
                if windows:
                    shown, window = time.monotonic(), windows[-1]
            ticks = cpu_ticks(proc.pid)
            now = time.monotonic()
            if ticks != last:
                last, still_since = ticks, now
            elif shown is not None and now - still_since >= SETTLE:
                save_window(window, shot)
                return still_since - start, memory.end()
            time.sleep(0.02)
        return "no picture in time", memory.end()
    finally:
        memory.end()
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()


def mib(n):
    return f"{n / 2**20:.0f} MiB"


def main():
    bin_dir, rounds, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    stock = [(name, cmd) for name, cmd in (("eog", ["eog"]), ("gThumb", ["gthumb"]), ("Loupe", ["loupe"]),
                                            ("Gwenview", ["gwenview"])) if shutil.which(cmd[0])]
    for path in files:
        name = os.path.basename(path)
        runs = [view_round(bin_dir, path) for _ in range(rounds)]
        first = statistics.median(r[0] for r in runs)
        area = runs[0][1]
        full = statistics.median(r[2] for r in runs)
        pan = statistics.median(p for r in runs for p in r[3])
        peak = max(r[4] for r in runs)
        fit = statistics.median(preview_fit(bin_dir, path, area) for _ in range(rounds))
        print(f"{name}: window {area[2]}x{area[3]} picture area")
        print(f"  brindle-view first picture      {first * 1000:8.0f} ms")
        print(f"  brindle-preview --fit {area[2]}x{area[3]:<6}{fit * 1000:8.0f} ms")
        print(f"  ratio {first / fit:.2f} (brindle-view first picture / brindle-preview --fit)")
        print(f"  key 1 to 100 % complete         {full:8.0f} ms")
        print(f"  pan step (right arrow) complete {pan:8.0f} ms")
        print(f"  peak resident, window and plug-ins {mib(peak)}")
        for viewer, command in stock:
            shot = f"{path}.{viewer}.png"
            results = [stock_round(command, path, shot) for _ in range(rounds)]
            times = [t for t, _ in results if not isinstance(t, str)]
            peak_stock = max(m for _, m in results)
            if not times:
                print(f"  {viewer:8} {results[0][0]} (peak {mib(peak_stock)})")
            else:
                t = statistics.median(times)
                print(f"  {viewer:8} window settled {t * 1000:8.0f} ms, peak {mib(peak_stock)}; "
                      f"ratio {first / t:.2f} (brindle-view / {viewer}); what it showed: {shot}")
        if not stock:
            print("  no stock viewer installed (eog, gThumb, Loupe, Gwenview)")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
