#!/usr/bin/env python3
"""Fails when a file of a desktop room includes a header of a room above it,
or a header another room keeps to itself.

The rooms of src/gui, lowest first: app <- theme <- widgets <- window <-
dialogs; gui/run.hpp, the composition root, sits above them all. A room may
include its own headers and those of the rooms below it. Headers outside
the rooms (gui/testing/) belong to none: what they include counts as
included by the file that includes them.

Usage: tools/check_rooms.py <src folder> [<stamp file>]
Prints one line per upward include and exits 1 if there is any; writes the
stamp file (for the build's dependency tracking) when there is none.
"""

import os
import re
import sys

ROOMS = ["app", "theme", "widgets", "window", "dialogs"]
RUN = "run"  # gui/run.hpp and gui/run.cpp: above every room

# Test files that include a higher room's header on purpose: (file, header),
# both from the src/ root. Only test files (*_test.cpp, *_testing.hpp) may
# be listed.
EXCEPTIONS = {
    # Fixtures over the composed desktop (attachRooms).
    ("gui/window/news/read_mark_test.cpp", "gui/dialogs/window_dialogs.hpp"),
    ("gui/window/refresh/refresh_test.cpp", "gui/dialogs/window_dialogs.hpp"),
    ("gui/window/sidebar_test.cpp", "gui/dialogs/window_dialogs.hpp"),
}

# Headers a room keeps to itself: only the room's own files and test files
# may include them (directly or through a header outside the rooms).
PRIVATE = {
    # Write access to the record's sub-states: app's and the fixtures' only.
    "gui/app/record_access.hpp": "app",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def level(path):
    """The room rank of a path under src/, or None outside the rooms."""
    parts = path.split("/")
    if len(parts) < 2 or parts[0] != "gui":
        return None
    if len(parts) == 2 and parts[1] in ("run.hpp", "run.cpp"):
        return len(ROOMS)
    if len(parts) >= 3 and parts[1] in ROOMS:
        return ROOMS.index(parts[1])
    return None


def room_name(rank):
    return ROOMS[rank] if rank < len(ROOMS) else RUN


def is_test_file(path):
    return path.endswith("_test.cpp") or path.endswith("_testing.hpp")


def includes(src, path, cache):
    if path not in cache:
        found = []
        try:
            with open(os.path.join(src, path), encoding="utf-8") as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        found.append((n, m.group(1)))
        except FileNotFoundError:
            pass
        cache[path] = found
    return cache[path]


def reached(src, path, cache):
    """(line, header, via) for every gui header `path` includes, following
    headers outside the rooms."""
    out, seen = [], set()
    stack = [(path, None, None)]
    while stack:
        current, firstLine, via = stack.pop()
        for n, header in includes(src, current, cache):
            line = firstLine if firstLine is not None else n
            if not header.startswith("gui/") or header in seen:
                continue
            seen.add(header)
            if level(header) is None:
                stack.append((header, line, via or header))
            else:
                out.append((line, header, via))
    return out


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: check_rooms.py <src folder> [<stamp file>]", file=sys.stderr)
        return 2
    src = sys.argv[1]
    for f, _ in EXCEPTIONS:
        if not is_test_file(f):
            print(f"check_rooms: exception for {f}, which is not a test file", file=sys.stderr)
            return 2
    cache, problems = {}, []
    for dirpath, _, files in os.walk(os.path.join(src, "gui")):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".h")):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), src).replace(os.sep, "/")
            own = level(path)
            if own is None:
                continue
            for line, header, via in reached(src, path, cache):
                keeper = PRIVATE.get(header)
                if keeper is not None and own != ROOMS.index(keeper) and not is_test_file(path):
                    through = f" (through {via})" if via else ""
                    problems.append(
                        f"src/{path}:{line}: room '{room_name(own)}' includes {header}{through}, "
                        f"which only room '{keeper}' and test files may include"
                    )
                    continue
                if level(header) <= own or (path, header) in EXCEPTIONS:
                    continue
                through = f" (through {via})" if via else ""
                problems.append(
                    f"src/{path}:{line}: room '{room_name(own)}' includes a header of room "
                    f"'{room_name(level(header))}': {header}{through}"
                )
    for p in sorted(problems):
        print(p, file=sys.stderr)
    if problems:
        print(
            "check_rooms: a room may include only its own headers and those of the rooms below it "
            "(app <- theme <- widgets <- window <- dialogs <- run)",
            file=sys.stderr,
        )
        return 1
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            f.write("rooms checked\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
