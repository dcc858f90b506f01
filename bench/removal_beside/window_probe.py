#!/usr/bin/env python3
"""Starts the real window on an X server of its own and times it from outside.

    window_probe.py [--keep DIR] [--hold S] [--fetch-began MS] TARVO gui --db ... --config ... --sources ...

On a private Xvfb it starts `TARVO gui ...` under the UI-stall probe
(ui-probe's `probe`: _NET_WM_PING round trips every 5 ms), a `nullclient`
window with its own probe as the machine's noise floor, and `shotpoll`,
which grabs the window every 100 ms and counts the lines of text in its
middle. The list counts as filled at the first grab with 12 or more lines
(a loading screen shows 2-4).

The window is closed (SIGTERM) 2 s after SIGUSR1 (sent when the fetch beside
it ended), or --hold seconds after the list filled when --hold is given.
Prints one line of figures; the probe logs, the phase tables and the
screenshots (PNG) stay in --keep DIR. Times are CLOCK_MONOTONIC ms, as
time.monotonic() gives them, so --fetch-began aligns the fetch with them.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
UI_PROBE = os.environ.get("UI_PROBE_SRC", "/work/shared/tools/ui-probe")
FILLED_LINES = 12


def ms():
    return time.monotonic() * 1000.0


def tools(cache):
    """probe, nullclient (built by ui-probe's own build script) and shotpoll, in cache."""
    os.makedirs(cache, exist_ok=True)
    probe, null, shot = (os.path.join(cache, n) for n in ("probe", "nullclient", "shotpoll"))
    if not (os.path.exists(probe) and os.path.exists(null)):
        subprocess.run([os.path.join(UI_PROBE, "build"), cache], check=True, stdout=subprocess.DEVNULL)
    src = os.path.join(HERE, "shotpoll.c")
    if not os.path.exists(shot) or os.path.getmtime(shot) < os.path.getmtime(src):
        subprocess.run(["cc", "-O2", "-o", shot, src, "-lxcb"], check=True)
    return probe, null, shot


def start_xvfb(log):
    r, w = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=log, stderr=log)
    os.close(w)
    got = b""
    deadline = time.monotonic() + 20
    while not got.endswith(b"\n") and time.monotonic() < deadline:
        part = os.read(r, 16)
        if not part:
            break
        got += part
    os.close(r)
    if not got.strip():
        x.kill()
        raise SystemExit("Xvfb did not start")
    return x, ":" + got.decode().strip()


def lines_of(path, tag):
    try:
        with open(path) as f:
            return [l.split() for l in f if l.startswith(tag + " ")]
    except FileNotFoundError:
        return []


def stop(p, sig=signal.SIGTERM, timeout=10):
    if p is None or p.poll() is not None:
        return
    p.send_signal(sig)
    try:
        p.wait(timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def phase_row(table, name):
    """(max, p99, worst stalls) of one phase from analyze.py's table."""
    for line in table.splitlines():
        f = line.split()
        if f and f[0] == name and len(f) >= 9 and f[1] != "no":
            worst = []
            for x in f[9:]:
                if x.startswith("("):
                    break
                worst.append(x)
            return float(f[2]), float(f[4]), worst
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keep", default=None, help="folder for the logs and screenshots (kept)")
    ap.add_argument("--hold", type=float, default=None, help="close this long after the list filled")
    ap.add_argument("--fetch-began", type=float, default=None, help="when the fetch beside began (monotonic ms)")
    ap.add_argument("--limit", type=float, default=600, help="close after this many seconds at the latest")
    ap.add_argument("tarvo")
    ap.add_argument("args", nargs=argparse.REMAINDER)
    opt = ap.parse_args()
    keep = opt.keep or tempfile.mkdtemp(prefix="window-")
    os.makedirs(keep, exist_ok=True)
    probe, nullclient, shotpoll = tools(os.path.join(tempfile.gettempdir(), "removal-beside-tools"))

    fetch_end = []
    signal.signal(signal.SIGUSR1, lambda *_: fetch_end.append(ms()))

    xlog = open(os.path.join(keep, "xvfb.log"), "w")
    xvfb, display = start_xvfb(xlog)
    runtime = tempfile.mkdtemp(prefix="xdg-")
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime)
    win_log, null_log, shot_log = (os.path.join(keep, n) for n in ("window.log", "control.log", "shots.log"))
    shots = os.path.join(keep, "shots")
    os.makedirs(shots, exist_ok=True)
    procs = {}
    tarvo_out = open(os.path.join(keep, "tarvo.stderr"), "w")
    try:
        procs["null"] = subprocess.Popen([nullclient, "nullctl"], env=env)
        procs["nullprobe"] = subprocess.Popen([probe, "-o", null_log, "-n", "nullctl", "-i", "5"], env=env)
        procs["probe"] = subprocess.Popen([probe, "-o", win_log, "-n", "tarvo", "-i", "5", "--", opt.tarvo, *opt.args],
                                          env=env, stdout=tarvo_out, stderr=tarvo_out)
        began = ms()
        win = None
        while win is None and procs["probe"].poll() is None and ms() - began < opt.limit * 1000:
            w = lines_of(win_log, "W")
            if w:
                win = w[0][2]
                break
            time.sleep(0.005)
        if win:
            procs["shot"] = subprocess.Popen([shotpoll, "-w", win, "-o", shot_log, "-i", "100", "-d", shots, "-k", "60"],
                                             env=env)
        filled = None
        close_at = began + opt.limit * 1000
        while procs["probe"].poll() is None and ms() < close_at:
            if filled is None:
                for g in lines_of(shot_log, "G"):
                    if int(g[4]) >= FILLED_LINES:
                        filled = float(g[1])
                        break
            if opt.hold is not None and filled is not None:
                close_at = min(close_at, filled + opt.hold * 1000)
            if fetch_end:
                close_at = min(close_at, fetch_end[0] + 2000)
            time.sleep(0.02)
        closed = ms()
        x = lines_of(win_log, "X")
        tarvo_pid = int(x[0][2]) if x else None
        if tarvo_pid and procs["probe"].poll() is None:
            os.kill(tarvo_pid, signal.SIGTERM)
        try:
            procs["probe"].wait(30)
        except subprocess.TimeoutExpired:
            if tarvo_pid:
                os.kill(tarvo_pid, signal.SIGKILL)
            procs["probe"].wait(30)
        stop(procs.get("shot"))
        stop(procs["nullprobe"])
        stop(procs["null"])
    finally:
        for p in procs.values():
            stop(p, signal.SIGKILL, 5)
        stop(xvfb)
        xlog.close()
        tarvo_out.close()
        shutil.rmtree(runtime, ignore_errors=True)

    # Figures.
    t_exec = float(x[0][1]) if x else began
    w = lines_of(win_log, "W")
    r = lines_of(win_log, "R")
    q = lines_of(win_log, "Q")
    grabs = lines_of(shot_log, "G")
    end = fetch_end[0] if fetch_end else closed
    phases = [("start-to-list", t_exec, filled or closed)]
    if w:
        if fetch_end:
            phases.append(("beside-fetch", float(w[0][1]), fetch_end[0]))
            phases.append(("after-fetch", fetch_end[0], closed))
        phases.append(("window-open", float(w[0][1]), closed))
    # The grabs are not left out as "#shot" spans: a ping whose flight overlaps
    # one is dropped, so every stall longer than the 100 ms between grabs would
    # vanish. A grab holds the server for about 3 ms, which the control's
    # figures show as well.
    with open(os.path.join(keep, "phases"), "w") as f:
        for name, a, b in phases:
            f.write(f"{name} {a:.3f} {b:.3f}\n")
    tables = {}
    for name, log in (("window", win_log), ("control", null_log)):
        if os.path.exists(log) and lines_of(log, "P"):
            tables[name] = subprocess.run([sys.executable, os.path.join(UI_PROBE, "analyze.py"), log,
                                           os.path.join(keep, "phases")], capture_output=True, text=True).stdout
        else:
            tables[name] = ""
        with open(os.path.join(keep, f"stalls-{name}.txt"), "w") as f:
            f.write(tables[name])
    # Screenshots as PNG, named by their time after the exec.
    for n in sorted(os.listdir(shots)):
        m = re.match(r"f(\d+)_(\d+)\.ppm$", n)
        if m:
            t = (float(m.group(2)) - t_exec) / 1000
            subprocess.run(["convert", os.path.join(shots, n), os.path.join(shots, f"f{m.group(1)}_at{t:06.2f}s.png")],
                           check=False)
            os.remove(os.path.join(shots, n))

    main_phase = "beside-fetch" if fetch_end else "window-open"
    wr, cr = phase_row(tables["window"], main_phase), phase_row(tables["control"], main_phase)
    sr = phase_row(tables["window"], "start-to-list")
    parts = []
    if w:
        parts.append(f"appeared {(float(w[0][1]) - t_exec) / 1000:.2f} s")
    else:
        parts.append("no window" + (f" ({' '.join(q[0][2:])})" if q else ""))
    if filled:
        parts.append(f"list filled {(filled - t_exec) / 1000:.2f} s after start")
        if opt.fetch_began:
            parts[-1] += f" ({(filled - opt.fetch_began) / 1000:.1f} s into the fetch)"
    else:
        most = max((int(g[4]) for g in grabs), default=0)
        parts.append(f"list never filled (most text lines {most})")
    if fetch_end:
        parts.append(f"fetch ended {(fetch_end[0] - t_exec) / 1000:.1f} s after start")
    if wr:
        parts.append(f"longest stall {wr[0]:.0f} ms while {main_phase} (p99 {wr[1]:.0f}; worst {' '.join(wr[2][:3])})"
                     + (f", control {cr[0]:.0f} ms" if cr else ""))
    if sr:
        parts.append(f"longest stall to the list {sr[0]:.0f} ms")
    parts.append(f"window exit {r[0][2] if r else '?'}")
    parts.append(f"logs {keep}")
    print("; ".join(parts))


if __name__ == "__main__":
    main()
