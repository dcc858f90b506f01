"""Times Debian's python3-feedparser on the files ingest_bench writes.

Usage: /usr/bin/python3 bench/ingest/feedparser_bench.py [dir]
Prints one line per file: name, size in MB, seconds per parse, MB/s.
"""
import os
import sys
import time

import feedparser


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("TARVO_BENCH_DIR", "/tmp/tarvo-ingest-bench")
    for name in ("rss2.xml", "atom.xml"):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        runs = 3
        best = None
        for _ in range(runs):
            start = time.perf_counter()
            parsed = feedparser.parse(data)
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        mb = len(data) / 1e6
        print(f"feedparser {name}: {mb:.2f} MB, {len(parsed.entries)} entries, {best:.3f} s, {mb / best:.2f} MB/s")


if __name__ == "__main__":
    main()
