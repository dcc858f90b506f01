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
  window  the removing fetch, and the window (`tarvo gui`, on a private Xvfb)
          started --window-after s in; --window-probe (window_probe.py)
          times when it appeared and when its list filled, and its UI stalls
          beside a control window's; it closes the window 2 s after the fetch
  window-base  the window alone on the same store with every feed listed
          and no retention (nothing removed), as the base for `window`
  nothing-beside  a fetch with nothing to remove or prune (every feed of
          the store listed under its own URL, which the copy is given, no
          retention), started
          --b-after s into another fetch's removal (--by removal) or
          prune (--by prune: every feed listed, --retention-days
          --prune-days): its wall time
  nothing-alone  that fetch alone, as the base for `nothing-beside`
  lock-removed  the removing fetch; --kill-after s in its lock file is
          removed and `tarvo init` and a second fetch start at once; the
          table's indexes and the full-text crisis merge are sampled every
          0.1 s meanwhile

With --linked, the second process (fetch B of `beside`, the fetch with
nothing to remove of `nothing-beside`) opens the store through a symbolic
link to its file, as a user whose data folder is a link does. A base run
that removes anything says so ("NOT A BASE RUN").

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

    def linked_db(self):
        """A symbolic link to the store's file, in a folder of its own."""
        d = os.path.join(self.dir, "linked")
        os.makedirs(d, exist_ok=True)
        link = os.path.join(d, "morvask.db")
        if not os.path.lexists(link):
            os.symlink(self.db, link)
        return link

    def second(self, name, sources_text=None, retention=None, linked=False):
        """The arguments of `name` for a second process: its own sources.yaml and
        config.yaml when given, the store through a link with linked."""
        config, sources = self.config, self.sources
        if sources_text is not None:
            sources = os.path.join(self.dir, f"sources-{name}.yaml")
            with open(sources, "w") as f:
                f.write(sources_text)
        if retention is not None:
            config = os.path.join(self.dir, f"config-{name}.yaml")
            with open(self.config) as f:
                text = f.read()
            with open(config, "w") as f:
                f.write(set_retention(text, retention))
        db = self.linked_db() if linked else self.db
        return lambda command, *extra: [command, "--db", db, "--config", config, "--sources", sources, *extra]

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def set_retention(config, enabled):
    key = "retention_days_enabled: "
    if key not in config:
        raise SystemExit("config.yaml has no " + key.strip())
    return config.replace(key + "true", key + ("true" if enabled else "false")).replace(
        key + "false", key + ("true" if enabled else "false"))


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


def waits(p):
    """What a process said of waiting for another's maintenance of the store."""
    said = [l for l in p.err.decode(errors="replace").splitlines() if "waiting" in l]
    return f"{len(said)}x: {said[0]}" if said else "none said"


def quantile(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))] if v else 0.0


def slow_timeline(loop, over):
    """The lists slower than `over` seconds, by the second of the loop they began in."""
    by_second = {}
    for t, s in zip(loop.times, loop.starts):
        if t > over:
            by_second.setdefault(int(s), []).append(t)
    if not by_second:
        return "none"
    return " ".join(f"{k}s:{len(v)}x(max {max(v):.2f})" for k, v in sorted(by_second.items()))


def items_per_s(removed, seconds):
    return removed / seconds if seconds > 0 else 0.0


def run_beside(tarvo, store, work, fresh, opt):
    home = Home(work, tarvo, store)
    before = count(home.db)
    loop = ListLoop(tarvo, home)
    time.sleep(0.5)
    a = Proc([tarvo, *home.args("fetch")])
    time.sleep(2)
    b = Proc([tarvo, *home.second("b", linked=opt.linked)("fetch")])
    a.wait()
    b.wait()
    loop.end()
    after = count(home.db)
    r = {
        "fetch A": f"exit {a.code}, {a.seconds:.1f} s" + (f" ({a.error_line()})" if a.code else ""),
        "fetch B": f"exit {b.code}, {b.seconds:.1f} s" + (f" ({b.error_line()})" if b.code else ""),
        "B's wait": waits(b),
        "items/s (A)": f"{items_per_s(before - after, a.seconds):.0f}",
        "removed": f"{before - after} of {before}",
        "lists": f"{len(loop.times)}, longest {max(loop.times):.2f} s, median {statistics.median(loop.times)*1000:.0f} ms, "
                 f"p90 {quantile(loop.times, 0.9)*1000:.0f} ms, p99 {quantile(loop.times, 0.99)*1000:.0f} ms, "
                 f"{sum(t > 0.25 for t in loop.times)} over 250 ms, {sum(t > 1 for t in loop.times)} over 1 s",
        "slowest lists": ", ".join(f"{t:.2f} s at {s:.1f} s" for t, s in
                                   sorted(zip(loop.times, loop.starts), reverse=True)[:5])
                         + f" (from the loop's start; A ran 0.5-{a.end - loop.origin:.1f} s, "
                           f"B {b.start - loop.origin:.1f}-{b.end - loop.origin:.1f} s)",
        "lists > 250ms": slow_timeline(loop, 0.25),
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


def window_keep(opt, tarvo):
    """A folder (kept) for one window run's logs and screenshots."""
    base = opt.window_keep or os.path.join(opt.work_dir, "window-logs")
    os.makedirs(base, exist_ok=True)
    name = os.path.basename(os.path.dirname(os.path.abspath(tarvo)))
    return tempfile.mkdtemp(prefix=f"{opt.scenario}-{name}-", dir=base)


def window_result(w):
    out = w.out.decode(errors="replace").strip()
    if w.code:
        out += f" (probe exit {w.code}: {w.error_line()})"
    return out or "no figures"


def run_window(tarvo, store, work, fresh, opt):
    home = Home(work, tarvo, store)
    before = count(home.db)
    a = Proc([tarvo, *home.args("fetch")])
    time.sleep(opt.window_after)
    # The probe closes the window 2 s after SIGUSR1, sent when the fetch ended.
    w = Proc([*opt.window_probe, "--keep", window_keep(opt, tarvo), "--fetch-began", f"{a.start * 1000:.3f}",
              tarvo, *home.args("gui")])
    a.wait()
    if w.p.poll() is None:
        w.p.send_signal(signal.SIGUSR1)
    w.wait()
    after = count(home.db)
    r = {
        "fetch": f"exit {a.code}, {a.seconds:.1f} s" + (f" ({a.error_line()})" if a.code else ""),
        "items/s": f"{items_per_s(before - after, a.seconds):.0f}",
        "removed": f"{before - after} of {before}",
        "window": window_result(w),
        "store": "; ".join(check(home.db, fresh)) or "sound, as fresh",
    }
    home.remove()
    return r


def yaml_text(v):
    return '"' + v.replace("\\", "\\\\").replace('"', '\\"') + '"'


def feed_url(feed_id):
    """The URL of a feed in the bench's lists: feed 1's is the one the usual sources.yaml names."""
    return "http://feeds.test/" if feed_id == 1 else f"http://feeds.test/{feed_id}"


def own_urls(db):
    """Gives every feed of the copy a fetch state with the URL that all_sources lists for it: a
    generated store may hold one URL for all feeds, or none, a list of sources drops repeated URLs,
    and a changed URL removes the feed's items."""
    c = sqlite3.connect(db, timeout=10)
    try:
        url = "CASE WHEN feed_id = 1 THEN 'http://feeds.test/' ELSE 'http://feeds.test/' || feed_id END"
        c.execute(f"UPDATE feed_fetches SET url = {url}")
        # A fetch state for every feed, as a store that has been fetched holds.
        c.execute(f"INSERT OR IGNORE INTO feed_fetches (feed_id, title, url, last_fetched_at, last_error) "
                  f"SELECT feed_id, MIN(feed_title), {url}, '', '' FROM feed_items GROUP BY feed_id")
        c.commit()
        c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    finally:
        c.close()


def all_sources(db):
    """A sources list naming every feed of the store under its URL (own_urls), all disabled:
    nothing to remove, nothing to fetch."""
    c = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10)
    try:
        feeds = c.execute("SELECT feed_id, MIN(feed_title) FROM feed_items GROUP BY feed_id ORDER BY feed_id").fetchall()
    finally:
        c.close()
    text = "folders: []\nsources:\n"
    for i, title in feeds:
        text += (f'    - id: {i}\n      name: {yaml_text(title)}\n      url: {yaml_text(feed_url(i))}\n'
                 f'      type: auto\n      folder: ""\n      enabled: false\n')
    return text + f"next_id: {feeds[-1][0] + 1 if feeds else 1}\n"


def base_removed(before, after):
    """The "removed" figure of a run that should remove nothing."""
    if before == after:
        return f"0 of {before}"
    return f"{before - after} of {before} (NOT A BASE RUN: it removed items)"


def run_window_base(tarvo, store, work, fresh, opt):
    """The window alone on the same store, with every feed listed and no retention: nothing removed."""
    home = Home(work, tarvo, store)
    own_urls(home.db)
    with open(home.sources, "w") as f:
        f.write(all_sources(home.db))
    with open(home.config) as f:
        config = f.read()
    with open(home.config, "w") as f:
        f.write(config.replace("retention_days_enabled: true", "retention_days_enabled: false"))
    before = count(home.db)
    w = Proc([*opt.window_probe, "--keep", window_keep(opt, tarvo), "--hold", "5", tarvo, *home.args("gui")]).wait()
    after = count(home.db)
    r = {
        "removed": base_removed(before, after),
        "window": window_result(w),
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
        "removed": f"{before - after} of {before}",
        "peak memory": f"{int(peak) / 1024:.0f} MiB" if peak.isdigit() else peak,
        "store": "; ".join(check(home.db, fresh)) or "sound, as fresh",
    }
    home.remove()
    return r


def run_nothing(tarvo, store, work, fresh, opt, beside):
    """A fetch with nothing to remove or prune, alone or beside another fetch's removal or prune."""
    home = Home(work, tarvo, store)
    own_urls(home.db)
    mine = all_sources(home.db)
    nothing = home.second("nothing", sources_text=mine, retention=False, linked=opt.linked)
    before = count(home.db)
    r = {}
    a = None
    if beside:
        if opt.by == "prune":
            a = Proc([tarvo, *home.second("a", sources_text=mine)("fetch", "--retention-days", str(opt.prune_days))])
        else:
            a = Proc([tarvo, *home.args("fetch")])
        time.sleep(opt.b_after)
    n = Proc([tarvo, *nothing("fetch")]).wait()
    if a:
        a.wait()
    after = count(home.db)
    r["nothing"] = f"exit {n.code}, {n.seconds:.2f} s" + (f" ({n.error_line()})" if n.code else "")
    r["its wait"] = waits(n)
    if a:
        r[f"{opt.by} fetch"] = f"exit {a.code}, {a.seconds:.1f} s, started {opt.b_after:.1f} s before" + \
            (f" ({a.error_line()})" if a.code else "")
        r["removed"] = f"{before - after} of {before}"
    else:
        r["removed"] = base_removed(before, after)
    r["store"] = "; ".join(check(home.db, fresh)) or "sound, as fresh"
    home.remove()
    return r


class Sampler:
    """The number of the table's indexes and the crisis merge, every 0.1 s, as (second, indexes, merge)."""

    def __init__(self, db):
        self.db, self.rows, self.stop = db, [], threading.Event()
        self.origin = now()
        self.t = threading.Thread(target=self.run)
        self.t.start()

    def run(self):
        while not self.stop.is_set():
            try:
                c = sqlite3.connect(f"file:{self.db}?mode=ro", uri=True, timeout=1)
                try:
                    n = c.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                                  "AND tbl_name = 'feed_items'").fetchone()[0]
                    m = c.execute("SELECT v FROM feed_items_fts_config WHERE k = 'crisismerge'").fetchone()
                    self.rows.append((now() - self.origin, n, m[0] if m else None))
                finally:
                    c.close()
            except sqlite3.Error:
                pass
            time.sleep(0.1)

    def end(self):
        self.stop.set()
        self.t.join()

    def changes(self):
        """The samples where either figure changed, as "second: indexes/merge"."""
        out, last = [], None
        for t, n, m in self.rows:
            if (n, m) != last:
                out.append(f"{t:.1f}s: {n}/{m}")
                last = (n, m)
        return " ".join(out)


def run_lock_removed(tarvo, store, work, fresh, opt):
    home = Home(work, tarvo, store)
    before = count(home.db)
    sampler = Sampler(home.db)
    a = Proc([tarvo, *home.args("fetch")])
    time.sleep(opt.kill_after)
    lock = os.path.realpath(home.db) + ".maintenance"
    gone = os.path.exists(lock)
    if gone:
        os.remove(lock)
    removed_at = now() - sampler.origin
    i = Proc([tarvo, *home.args("init")])
    b = Proc([tarvo, *home.args("fetch")])
    for p in (i, a, b):
        p.wait()
    sampler.end()
    after = count(home.db)
    r = {
        "lock file": f"removed at {removed_at:.1f} s" if gone else "was not there",
        "fetch A": f"exit {a.code}, {a.seconds:.1f} s" + (f" ({a.error_line()})" if a.code else "") + f"; {waits(a)}",
        "init": f"exit {i.code}, {i.seconds:.1f} s" + (f" ({i.error_line()})" if i.code else "") + f"; {waits(i)}",
        "fetch B": f"exit {b.code}, {b.seconds:.1f} s" + (f" ({b.error_line()})" if b.code else "") + f"; {waits(b)}",
        "indexes/merge": sampler.changes(),
        "removed": f"{before - after} of {before}",
        "store": "; ".join(check(home.db, fresh)) or "sound, as fresh",
    }
    home.remove()
    return r


SCENARIOS = {"lock-removed": run_lock_removed,
             "nothing-beside": lambda *a: run_nothing(*a, beside=True),
             "nothing-alone": lambda *a: run_nothing(*a, beside=False),
             "alone": run_alone, "beside": run_beside, "kill": run_kill, "window": run_window,
             "window-base": run_window_base}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--store", required=True)
    ap.add_argument("--tarvo", required=True)
    ap.add_argument("--vs")
    ap.add_argument("--pairs", type=int, default=1)
    ap.add_argument("--scenario", choices=SCENARIOS, default="beside")
    ap.add_argument("--work", default=None)
    ap.add_argument("--kill-after", type=float, default=5.0)
    ap.add_argument("--linked", action="store_true", help="the second process opens the store through a link")
    ap.add_argument("--by", choices=["removal", "prune"], default="removal",
                    help="what the other fetch of nothing-beside does")
    ap.add_argument("--prune-days", type=int, default=30, help="the retention of nothing-beside's pruning fetch")
    ap.add_argument("--b-after", type=float, default=2.0,
                    help="seconds into the other fetch that nothing-beside's fetch starts")
    ap.add_argument("--window-probe", default=None,
                    help="a command that starts the window with the arguments given and prints its figures "
                         "(default: window_probe.py beside this script)")
    ap.add_argument("--window-after", type=float, default=2.0, help="seconds into the fetch the window starts")
    ap.add_argument("--window-keep", default=None, help="where the window runs' logs and screenshots stay "
                                                        "(default WORK/window-logs)")
    opt = ap.parse_args()
    work = opt.work or tempfile.mkdtemp(prefix="removal-beside-")
    os.makedirs(work, exist_ok=True)
    opt.work_dir = work
    opt.window_probe = opt.window_probe.split() if opt.window_probe else \
        [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "window_probe.py")]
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
