#!/usr/bin/env python3
"""The UI-thread stalls of `tarvo gui` itself on texts of 200,000 characters, driven from outside.

    gui_stalls.py TARVO --data=DIR --lang=en|sr --out=DIR

DIR (--data) holds morvask.db and sources.yaml: one source whose name is the
long text, an item whose body is it and one whose link ends in it.
`gui_stalls.py --make-data=DIR` writes that sources.yaml and the feed
(DIR/www/long.xml): serve DIR/www at feeds.test inside netlab and fetch it
with `tarvo fetch --db DIR/morvask.db --sources DIR/sources.yaml`. A copy
is opened with config.yaml set to the language, on a private 1600x1000 Xvfb
with no window manager, under ui-probe's `probe` (a _NET_WM_PING every 5 ms)
beside a `nullclient` window with its own probe (the machine's noise floor).
xdotool then drives the phases: the sources manager opened from the
sources header's menu, the source editor on the source (Edit, then its
window resized in six steps), the deletion question (Delete), the error
box of the long link (Open article, no browser here), the preview of the
long body with the window resized, and its whole text ("Show full
content", laid out on a worker) with the window resized. Each phase lasts until the window
has answered pings again for a moment; the screen is saved after each,
outside it. Prints analyze.py's table for the window and for the control;
logs and screenshots stay in --out. Run it inside netlab (netlab/run), so
that nothing the window opens leaves the machine. Needs Xvfb, xdotool and
ImageMagick's import.
"""

import os
import shutil
import string
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "removal_beside"))
sys.path.insert(0, HERE)
from window_probe import start_xvfb, tools  # noqa: E402
from window_stalls import print_tables  # noqa: E402

# Screen positions of the window as it opens on a 1600x1000 screen with no
# window manager (the window at 190,81).
SOURCES_HEADER = (220, 594)
MANAGER_ROW = (795, 286)
MANAGER_EDIT = (1022, 218)
MANAGER_DELETE = (1108, 218)
NEWS_ROWS = ((618, 189), (618, 205))  # the body's item, the link's item
OPEN_ARTICLE = (1341, 594)
PREVIEW_BODY = (900, 800)
SHOW_FULL = (540, 847)  # "Show full content", the preview scrolled to its end


def make_data(folder, length=200000):
    """A feed (www/long.xml, for a server at feeds.test) and sources.yaml."""
    letters = "".join(string.ascii_lowercase[k % 26] for k in range(length))
    os.makedirs(os.path.join(folder, "www"), exist_ok=True)
    with open(os.path.join(folder, "www", "long.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel><title>Dugi</title>'
                "<link>http://feeds.test/</link><description>d</description>\n"
                "<item><title>Vest bez razmaka</title><link>http://feeds.test/a</link><guid>long-body</guid>"
                f"<pubDate>Fri, 18 Dec 2026 06:00:00 GMT</pubDate><description>{letters}</description></item>\n"
                f"<item><title>Vest s dugim linkom</title><link>http://feeds.test/{letters}</link>"
                "<guid>long-link</guid><pubDate>Fri, 18 Dec 2026 05:00:00 GMT</pubDate>"
                "<description>Kratak sadržaj.</description></item>\n</channel></rss>\n")
    with open(os.path.join(folder, "sources.yaml"), "w") as f:
        f.write(f"sources:\n  - id: 1\n    name: {letters}\n    url: http://feeds.test/long.xml\n"
                "    enabled: true\nnext_id: 2\n")


def ms():
    return time.monotonic() * 1000.0


class driver:
    def __init__(self, env, log):
        self.env, self.log = env, log

    def x(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True).stdout

    def click(self, at, button=1):
        self.x("mousemove", *at)
        time.sleep(0.15)
        self.x("click", button)

    def key(self, name, windows=()):
        """Presses a key in the newest of `windows` (focused first: with no
        window manager the focus stays where it was), else where the focus is."""
        for win in sorted(windows)[-1:]:
            self.x("windowfocus", "--sync", win)
        self.x("key", name)

    def windows(self):
        return set(self.x("search", "--onlyvisible", "--name", "").split())

    def last_reply(self):
        last = 0.0
        with open(self.log) as f:
            for line in f:
                p = line.split()
                if p and p[0] == "P" and len(p) >= 4:
                    last = max(last, float(p[1]) + float(p[3]))
        return last

    def settle(self, at_least=1.0, limit=240.0):
        """Waits at least `at_least` s, then until the window has answered a
        ping in the last 50 ms and goes on answering for 300 ms."""
        began = time.monotonic()
        time.sleep(at_least)
        steady = None
        while time.monotonic() - began < limit:
            fresh = ms() - self.last_reply() < 50
            if fresh and steady is None:
                steady = time.monotonic()
            elif not fresh:
                steady = None
            if steady is not None and time.monotonic() - steady > 0.3:
                return
            time.sleep(0.02)

    def drag(self, win):
        """Six width steps of a window, each followed by a settle."""
        geo = self.x("getwindowgeometry", "--shell", win)
        size = dict(l.split("=") for l in geo.split() if "=" in l)
        w, h = int(size.get("WIDTH", 0)), int(size.get("HEIGHT", 0))
        if not w:
            return
        for k in range(1, 7):
            self.x("windowsize", win, w - 23 * k, h)
            self.settle(0.12)
        self.x("windowsize", win, w, h)
        self.settle(0.12)


def main():
    args = sys.argv[1:]
    if args and args[0].startswith("--make-data="):
        make_data(args[0][12:])
        return
    program = args[0]
    opt = dict(a[2:].split("=", 1) for a in args[1:] if a.startswith("--") and "=" in a)
    lang, out = opt.get("lang", "en"), opt.get("out", "gui-stalls")
    os.makedirs(out, exist_ok=True)
    probe, null, _ = tools(os.path.join(tempfile.gettempdir(), "removal-beside-tools"))
    data = tempfile.mkdtemp(prefix="gui-stalls-")
    for name in ("morvask.db", "sources.yaml"):
        shutil.copy(os.path.join(opt["data"], name), data)
    with open(os.path.join(data, "config.yaml"), "w") as f:
        f.write(f"settings:\n  language: {lang}\n")
    xlog = open(os.path.join(out, "xvfb.log"), "w")
    xvfb, display = start_xvfb(xlog)
    runtime = tempfile.mkdtemp(prefix="xdg-")
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb")
    win_log, null_log = os.path.join(out, "window.log"), os.path.join(out, "control.log")
    phases = open(os.path.join(out, "phases"), "w")
    procs = []
    d = driver(env, win_log)

    def shot(name):
        time.sleep(0.05)
        subprocess.run(["import", "-window", "root", os.path.join(out, f"{name}-{lang}.png")], env=env)

    def phase(name, act):
        began = ms()
        act()
        phases.write(f"{name} {began:.3f} {ms():.3f}\n")
        phases.flush()
        shot(name)

    try:
        procs.append(subprocess.Popen([null, "nullctl"], env=env))
        time.sleep(0.3)
        procs.append(subprocess.Popen([probe, "-o", null_log, "-n", "nullctl", "-i", "5"], env=env))
        so = open(os.path.join(out, "tarvo.stdout"), "w")
        procs.append(subprocess.Popen(
            [probe, "-o", win_log, "-n", "tarvo", "-i", "5", "--", program, "gui", "--db",
             os.path.join(data, "morvask.db"), "--config", os.path.join(data, "config.yaml"), "--sources",
             os.path.join(data, "sources.yaml")], env=env, stdout=so, stderr=subprocess.STDOUT))
        while not os.path.exists(win_log) or " " not in open(win_log).read():
            time.sleep(0.05)
        d.settle(3)
        phase("idle", lambda: time.sleep(1))

        shown = {}

        def manager():
            before = d.windows()
            d.click(SOURCES_HEADER, 3)
            time.sleep(0.5)
            d.key("Down")
            d.key("Return")
            d.settle(1)
            shown["manager"] = d.windows() - before

        phase("sources-manager", manager)
        d.click(MANAGER_ROW)
        d.settle(0.3)

        def opened(name, at):
            def act():
                before = d.windows()
                d.click(at)
                d.settle(1)
                shown[name] = d.windows() - before
                for win in shown[name]:
                    d.drag(win)
            return act

        phase("source-editor", opened("source-editor", MANAGER_EDIT))
        d.key("Escape", shown["source-editor"])
        d.settle(0.5)
        phase("delete-confirmation", opened("delete-confirmation", MANAGER_DELETE))
        d.key("Escape", shown["delete-confirmation"])  # No: nothing is deleted
        d.settle(0.5)
        d.key("Escape", shown["manager"])
        d.settle(0.5)
        d.click(NEWS_ROWS[1])
        d.settle(0.5)
        phase("error-box", opened("error-box", OPEN_ARTICLE))
        d.key("Escape", shown["error-box"])
        d.settle(0.5)

        def preview():
            d.click(NEWS_ROWS[0])
            d.settle(1)
            for win in d.x("search", "--onlyvisible", "--name", "^tarvo").split()[:1]:
                d.drag(win)

        phase("preview", preview)
        d.x("mousemove", *PREVIEW_BODY)
        d.x("click", "--repeat", 400, "--delay", 3, 5)  # the wheel, to the body's end
        d.settle(0.5)

        def full():
            d.click(SHOW_FULL)
            d.settle(1.5)
            for win in d.x("search", "--onlyvisible", "--name", "^tarvo").split()[:1]:
                d.drag(win)

        phase("full-content", full)
    finally:
        started = [l.split() for l in open(win_log) if l.startswith("X ")] if os.path.exists(win_log) else []
        if started:
            try:
                os.kill(int(started[0][2]), 15)
            except ProcessLookupError:
                pass
            time.sleep(1)
        for p in reversed(procs):
            p.terminate()
            p.wait(30)
        xvfb.terminate()
        xvfb.wait(10)
        xlog.close()
        phases.close()
        shutil.rmtree(runtime, ignore_errors=True)
        shutil.rmtree(data, ignore_errors=True)
    print_tables(out, win_log, null_log)

if __name__ == "__main__":
    main()
