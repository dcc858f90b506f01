#!/usr/bin/env python3
"""The UI-thread stalls of the real window on texts of 200,000 characters.

    window_stalls.py LONG_TEXT_WINDOW --lang=en|sr --out=DIR [--length=N]

On a private Xvfb it runs LONG_TEXT_WINDOW (the window with its phases:
source editor, deletion question, error box, preview) under ui-probe's
`probe` (a _NET_WM_PING every 5 ms), beside a `nullclient` window with its
own probe as the machine's noise floor, and prints analyze.py's table of
each phase for the window and for the control. Logs and screenshots stay
in DIR.
"""

import os
import subprocess
import sys
import tempfile
import time

UI_PROBE = os.environ.get("UI_PROBE_SRC", "/work/shared/tools/ui-probe")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "removal_beside"))
from window_probe import start_xvfb  # noqa: E402


def main():
    program, args = sys.argv[1], sys.argv[2:]
    out = next((a[6:] for a in args if a.startswith("--out=")), "long-text-window")
    os.makedirs(out, exist_ok=True)
    cache = os.path.join(tempfile.gettempdir(), "long-text-probe")
    subprocess.run([os.path.join(UI_PROBE, "build"), cache], check=True, stdout=subprocess.DEVNULL)
    probe, null = os.path.join(cache, "probe"), os.path.join(cache, "nullclient")
    xlog = open(os.path.join(out, "xvfb.log"), "w")
    xvfb, display = start_xvfb(xlog)
    runtime = tempfile.mkdtemp(prefix="xdg-")
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb")
    win_log, null_log = os.path.join(out, "window.log"), os.path.join(out, "control.log")
    procs = []
    try:
        nc = subprocess.Popen([null, "nullctl"], env=env)
        procs.append(nc)
        time.sleep(0.3)
        np = subprocess.Popen([probe, "-o", null_log, "-n", "nullctl", "-i", "5"], env=env)
        procs.append(np)
        with open(os.path.join(out, "window.stdout"), "w") as so:
            subprocess.run([probe, "-o", win_log, "-n", "tarvo", "-i", "5", "--", program, *args], env=env,
                           stdout=so, stderr=subprocess.STDOUT, timeout=900)
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        xlog.close()
    print_tables(out, win_log, null_log)


def print_tables(out, win_log, null_log):
    """analyze.py's table of each phase in out/phases, for the window and the
    control: printed and kept in out/stalls-{window,control}.txt."""
    phases = os.path.join(out, "phases")
    for name, log in (("window", win_log), ("control", null_log)):
        table = subprocess.run([sys.executable, os.path.join(UI_PROBE, "analyze.py"), log, phases],
                               capture_output=True, text=True).stdout
        with open(os.path.join(out, f"stalls-{name}.txt"), "w") as f:
            f.write(table)
        print(f"== {name}")
        print(table)


if __name__ == "__main__":
    main()
