#!/usr/bin/env python3
"""The till's window under Xvfb: cold start to first paint, and the memory
(proportional set size) of the whole process tree once the page has settled,
with WebKit's hardware acceleration on (GL compositing) and off (the
till's policy).

Usage: window_bench.py <marlune program> [runs]

First paint is the first moment the window's area of Xvfb's frame buffer
shows page content (glyphs and colours: at least MIN_COLOURS distinct pixel
values on a sparse grid, where an empty window or the black root has one or
two), timed from the program's start.
"""
import mmap
import os
import struct
import signal
import statistics
import subprocess
import sys
import tempfile
import time

WINDOW_W, WINDOW_H = 1200, 800
GRID = 6
MIN_COLOURS = 12
SETTLE_S = 3.0
TIMEOUT_S = 60.0


def free_display():
    n = 120
    while os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
        n += 1
    return n


def xwd_layout(head):
    """Where the pixels of Xvfb's XWD frame buffer start, its line length and its height."""
    header = struct.unpack(">25I", head[:100])
    return header[0] + header[19] * 12, header[12], header[5]


def fb_sized(path):
    """Xvfb's frame buffer file holds its header and every line of the screen."""
    try:
        with open(path, "rb") as f:
            head = f.read(100)
            if len(head) < 100:
                return False
            offset, bytes_per_line, height = xwd_layout(head)
            return offset > 0 and os.fstat(f.fileno()).st_size >= offset + height * bytes_per_line
    except FileNotFoundError:
        return False


def painted(frame):
    offset, bytes_per_line, _ = xwd_layout(frame)
    seen = set()
    for y in range(0, WINDOW_H, GRID):
        start = offset + y * bytes_per_line
        row = memoryview(frame[start:start + WINDOW_W * 4]).cast("I")
        seen.update(row[::GRID])
        if len(seen) >= MIN_COLOURS:
            return True
    return False


def tree(pid):
    """The process and all its descendants."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def pss_kb(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def one_run(program, extra_env):
    work = tempfile.mkdtemp(prefix="marlune-window-bench-")
    display = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x900x24", "-fbdir", work,
                             "-nolisten", "tcp", "-br", "-noreset"], stderr=subprocess.DEVNULL)
    app = None
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{display}"):
            if time.monotonic() > deadline:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.01)
        fb_path = os.path.join(work, "Xvfb_screen0")
        # The frame buffer file exists a while before Xvfb has written its
        # header and sized it; a map of it made earlier stays short for good.
        while not fb_sized(fb_path):
            if time.monotonic() > deadline:
                raise RuntimeError("Xvfb made no frame buffer")
            time.sleep(0.01)
        env = dict(os.environ, DISPLAY=f":{display}", XDG_DATA_HOME=os.path.join(work, "data"), **extra_env)
        with open(fb_path, "rb") as fb:
            frame = mmap.mmap(fb.fileno(), 0, access=mmap.ACCESS_READ)
            t0 = time.monotonic()
            app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
            while not painted(frame):
                if app.poll() is not None:
                    raise RuntimeError(f"the till ended with status {app.returncode}")
                if time.monotonic() - t0 > TIMEOUT_S:
                    raise RuntimeError("no paint within the time limit")
                time.sleep(0.002)
            paint_ms = (time.monotonic() - t0) * 1000
            frame.close()
        time.sleep(SETTLE_S)
        pids = tree(app.pid)
        return paint_ms, pss_kb(pids) / 1024, len(pids)
    finally:
        if app is not None:
            try:
                os.killpg(app.pid, signal.SIGTERM)
                app.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(app.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["rm", "-rf", work])


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    policies = [("GPU compositing (MARLUNE_GPU_COMPOSITING=1)", {"MARLUNE_GPU_COMPOSITING": "1"}),
                ("software rendering (the till's policy)", {})]
    results = {}
    for name, env in policies:
        samples = [one_run(program, env) for _ in range(runs)]
        paint = statistics.median(s[0] for s in samples)
        pss = statistics.median(s[1] for s in samples)
        procs = max(s[2] for s in samples)
        results[name] = (paint, pss)
        print(f"window, {name}: first paint {paint:.0f} ms, process tree PSS {pss:.1f} MB "
              f"({procs} processes), median of {runs}")
    (a_name, (a_paint, a_pss)), (b_name, (b_paint, b_pss)) = results.items()
    print(f"{'window first paint, software / GPU compositing':58s} {b_paint / a_paint:10.3f}")
    print(f"{'window PSS, software / GPU compositing':58s} {b_pss / a_pss:10.3f}")


if __name__ == "__main__":
    main()
