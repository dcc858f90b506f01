#!/usr/bin/env python3
"""The real `tarvo fetch` removing most of a store beside other processes.

    removal_beside.py --store STORE.db --tarvo BIN [--vs BIN2] [--pairs N] [--scenario S] [--work DIR]

Each run works on a fresh synced copy of STORE (as data/morvask.db) with a
"sources.yaml" that names one disabled source (feed 1), so that the fetch's
reconciliation removes every other feed's unread items. Scenarios:

  alone   the removing fetch alone (with its peak memory)
  beside  the removing fetch, a `tarvo list --limit 20` loop from another
          process all along, and a second `tarvo fetch` started 2 s in
  kill    the removing fetch killed (SIGKILL) --kill-after seconds in, then
          four `tarvo list` at once, then the next fetch
  window  the removing fetch, and the window (`tarvo gui` under xvfb-run)
          started 2 s in; the window's start-up is timed by --window-probe

After each run the store is checked: PRAGMA integrity_check, the full-text
index's integrity check, its schema against a fresh store's and its
full-text merge settings against a fresh store's. With --vs the two
programs run in alternating pairs and the figures are printed side by side.
"""

import argparse
import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCES = """folders: []
sources:
    - id: 1
      name: Jedan
      url: http://feeds.test/
      type: auto
      folder: ""
      enabled: false
next_id: 2
"""


def now():
    return time.monotonic()


class Home:
    """A folder with config.yaml, filters, sources.yaml and a copy of the store."""

    def __init__(self, work, tarvo, store):
        self.dir = tempfile.mkdtemp(prefix="beside-", dir=work)
        self.db = os.path.join(self.dir, "data", "morvask.db")
        self.config = os.path.join(self.dir, "config.yaml")
        self.sources = os.path.join(self.dir, "sources.yaml")
        # config.yaml and the filters folder, from an init of an empty store.
        subprocess.run([tarvo, "init", "--db", os.path.join(self.dir, "empty", "e.db"), "--config", self.config,
                        "--sources", self.sources], check=True, stdout=subprocess.DEVNULL)
        shutil.rmtree(os.path.join(self.dir, "empty"))
        with open(self.sources, "w") as f:
            f.write(SOURCES)
        os.makedirs(os.path.dirname(self.db))
        shutil.copyfile(store, self.db)
        os.sync()

    def args(self, command, *extra):
        return [command, "--db", self.db, "--config", self.config, "--sources", self.sources, *extra]

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def count(db):
    c = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10)
    try:
        return c.execute("SELECT COUNT(*) FROM feed_items").fetchone()[0]
    finally:
        c.close()


def schema(db):
    c = sqlite3.connect(db, timeout=10)
    try:
        rows = c.execute("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_stat%' "
                         "ORDER BY type, name").fetchall()
        merges = c.execute("SELECT k, v FROM feed_items_fts_config ORDER BY k").fetchall()
        return rows, merges
    finally:
        c.close()


def fresh_schema(tarvo, work):
    d = tempfile.mkdtemp(prefix="fresh-", dir=work)
    db = os.path.join(d, "data", "morvask.db")
    subprocess.run([tarvo, "init", "--db", db, "--config", os.path.join(d, "config.yaml"), "--sources",
                    os.path.join(d, "sources.yaml")], check=True, stdout=subprocess.DEVNULL)
    s = schema(db)
    shutil.rmtree(d)
    return s


def check(db, fresh):
    """What is wrong with the store, as short texts; empty when all is well."""
    wrong = []
    c = sqlite3.connect(db, timeout=10)
    try:
        ok = c.execute("PRAGMA integrity_check").fetchall()
        if ok != [("ok",)]:
            wrong.append(f"integrity_check: {ok[:3]}")
        try:
            c.execute("INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('integrity-check', 1)")
        except sqlite3.Error as e:
            wrong.append(f"full-text check: {e}")
    finally:
        c.close()
    rows, merges = schema(db)
    if rows != fresh[0]:
        have, want = set(rows), set(fresh[0])
        wrong.append(f"schema: missing {sorted(n for _, n, _ in want - have)}, extra {sorted(n for _, n, _ in have - want)}")
    if merges != fresh[1]:
        wrong.append(f"merge settings {merges} (fresh {fresh[1]})")
    return wrong


class Proc:
    def __init__(self, argv, env=None):
        self.start = now()
        self.p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.out = self.err = b""
        self.code = None
        self.end = None

    def wait(self, timeout=None):
        self.out, self.err = self.p.communicate(timeout=timeout)
        self.code = self.p.returncode
        self.end = now()
        return self

    @property
    def seconds(self):
        return (self.end or now()) - self.start

    def error_line(self):
        lines = [l for l in self.err.decode(errors="replace").splitlines() if l.strip()]
        return lines[-1] if lines else ""


class ListLoop:
    """`tarvo list --limit 20` one after another until stopped."""

    def __init__(self, tarvo, home):
        self.argv = [tarvo, *home.args("list", "--limit", "20")]
        self.times, self.failures, self.starts = [], [], []
        self.origin = now()
        self.stop = threading.Event()
        self.t = threading.Thread(target=self.run)
        self.t.start()

    def run(self):
        while not self.stop.is_set():
            p = Proc(self.argv).wait()
            self.times.append(p.seconds)
            self.starts.append(p.start - self.origin)
            if p.code != 0:
                self.failures.append(f"exit {p.code} after {p.seconds:.2f} s: {p.error_line()}")

    def end(self):
        self.stop.set()
        self.t.join()


def items_per_s(removed, seconds):
    return removed / seconds if seconds > 0 else 0.0


def run_beside(tarvo, store, work, fresh, opt):
    home = Home(work, tarvo, store)
    before = count(home.db)
    loop = ListLoop(tarvo, home)
    time.sleep(0.5)
    a = Proc([tarvo, *home.args("fetch")])
    time.sleep(2)
    b = Proc([tarvo, *home.args("fetch")])
    a.wait()
    b.wait()
    loop.end()
    after = count(home.db)
    r = {
        "fetch A": f"exit {a.code}, {a.seconds:.1f} s" + (f" ({a.error_line()})" if a.code else ""),
        "fetch B": f"exit {b.code}, {b.seconds:.1f} s" + (f" ({b.error_line()})" if b.code else ""),
        "items/s (A)": f"{items_per_s(before - after, a.seconds):.0f}",
        "removed": f"{before - after} of {before}",
        "lists": f"{len(loop.times)}, longest {max(loop.times):.2f} s, median {statistics.median(loop.times)*1000:.0f} ms",
        "slowest lists": ", ".join(f"{t:.2f} s at {s:.1f} s" for t, s in
                                   sorted(zip(loop.times, loop.starts), reverse=True)[:3]) + " (from the loop's start; A at 0.5 s)",
        "list failures": f"{len(loop.failures)}" + (f": {loop.failures[0]}" if loop.failures else ""),
        "store": "; ".join(check(home.db, fresh)) or "sound, as fresh",
    }
    _ok = a.code == 0 and b.code == 0 and not loop.failures
    home.remove()
    return r


def run_kill(tarvo, store, work, fresh, opt):
    home = Home(work, tarvo, store)
    before = count(home.db)
    a = Proc([tarvo, *home.args("fetch")])
    time.sleep(opt.kill_after)
    a.p.send_signal(signal.SIGKILL)
    a.wait()
    at_kill = count(home.db)
    lists = [Proc([tarvo, *home.args("list", "--limit", "20")]) for _ in range(4)]
    for p in lists:
        p.wait()
    n = Proc([tarvo, *home.args("fetch")]).wait()
    after = count(home.db)
    r = {
        "killed after": f"{opt.kill_after:.1f} s, {before - at_kill} of {before} items gone",
        "four lists": ", ".join(f"exit {p.code} {p.seconds:.2f} s" for p in lists),
        "list errors": "; ".join(p.error_line() for p in lists if p.code) or "none",
        "next fetch": f"exit {n.code}, {n.seconds:.1f} s" + (f" ({n.error_line()})" if n.code else ""),
        "removed in all": f"{before - after}",
        "store": "; ".join(check(home.db, fresh)) or "sound, as fresh",
    }
    home.remove()
    return r


def run_window(tarvo, store, work, fresh, opt):
    home = Home(work, tarvo, store)
    before = count(home.db)
    a = Proc([tarvo, *home.args("fetch")])
    time.sleep(2)
    env = dict(os.environ)
    w = None
    if opt.window_probe:
        w = Proc([opt.window_probe, *home.args("gui")], env=env)
    a.wait()
    if w:
        w.wait()
    after = count(home.db)
    r = {
        "fetch": f"exit {a.code}, {a.seconds:.1f} s" + (f" ({a.error_line()})" if a.code else ""),
        "items/s": f"{items_per_s(before - after, a.seconds):.0f}",
        "window": (w.out.decode().strip() + (f" exit {w.code}" if w.code else "")) if w else "not started",
        "store": "; ".join(check(home.db, fresh)) or "sound, as fresh",
    }
    home.remove()
    return r


def run_alone(tarvo, store, work, fresh, opt):
    home = Home(work, tarvo, store)
    before = count(home.db)
    a = Proc(["/usr/bin/time", "-f", "%M", tarvo, *home.args("fetch")]).wait()
    after = count(home.db)
    peak = a.err.decode().strip().splitlines()[-1]
    r = {
        "fetch": f"exit {a.code}, {a.seconds:.1f} s" + (f" ({a.error_line()})" if a.code else ""),
        "items/s": f"{items_per_s(before - after, a.seconds):.0f}",
        "peak memory": f"{int(peak) / 1024:.0f} MiB" if peak.isdigit() else peak,
        "store": "; ".join(check(home.db, fresh)) or "sound, as fresh",
    }
    home.remove()
    return r


SCENARIOS = {"alone": run_alone, "beside": run_beside, "kill": run_kill, "window": run_window}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--store", required=True)
    ap.add_argument("--tarvo", required=True)
    ap.add_argument("--vs")
    ap.add_argument("--pairs", type=int, default=1)
    ap.add_argument("--scenario", choices=SCENARIOS, default="beside")
    ap.add_argument("--work", default=None)
    ap.add_argument("--kill-after", type=float, default=5.0)
    ap.add_argument("--window-probe", default=None,
                    help="a command that starts the window with the arguments given and prints its start-up figures")
    opt = ap.parse_args()
    work = opt.work or tempfile.mkdtemp(prefix="removal-beside-")
    os.makedirs(work, exist_ok=True)
    programs = [opt.tarvo] + ([opt.vs] if opt.vs else [])
    fresh = {p: fresh_schema(p, work) for p in programs}
    run = SCENARIOS[opt.scenario]
    for i in range(opt.pairs):
        order = programs if i % 2 == 0 else list(reversed(programs))
        for p in order:
            r = run(p, opt.store, work, fresh[p], opt)
            print(f"[{opt.scenario} {i + 1}] {p}")
            for k, v in r.items():
                print(f"    {k:14} {v}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
