#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The layering rule: no source file includes a header of a higher layer.

Layers, from the bottom:
  position < movegen, eval, mate, book < search, strong < play
           < interface, tools, server
A folder may include its own layer and those below. platform/ stands beside
them: any folder may include it, and it includes nothing of the engine but
itself. tests/ may include anything. A folder of sources that is not in the
table fails the check, so that a new one is placed before it grows.

Usage: layering_check.py
"""
import os
import re
import sys

# The checkout this script belongs to (ctest passes the build directory, which is not read).
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LAYER = {
    "position": 0,
    "movegen": 1, "eval": 1, "mate": 1, "book": 1,
    "search": 2, "strong": 2,
    "play": 3,
    "interface": 4, "tools": 4, "server": 4,
}
PLATFORM = "platform"
# Folders that hold no engine sources of their own, or whose includes are free.
UNCHECKED = {"tests", "web", "cmake", "build", "node_modules", ".git", ".ci"}
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(folder):
    return "platform" if folder == PLATFORM else LAYER.get(folder)


def main():
    problems = []
    checked = 0
    for top in sorted(os.listdir(ROOT)):
        path = os.path.join(ROOT, top)
        if not os.path.isdir(path) or top in UNCHECKED or top.startswith(("build", ".")):
            continue
        for directory, _, files in os.walk(path):
            for name in sorted(files):
                if not SOURCE.search(name):
                    continue
                source = os.path.relpath(os.path.join(directory, name), ROOT)
                if layer_of(top) is None:
                    problems.append(f"{source}: folder '{top}' has no layer; add it to tests/layering_check.py "
                                    "and the README's architecture section")
                    continue
                checked += 1
                with open(os.path.join(directory, name), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match or "/" not in match.group(1):
                            continue
                        target = match.group(1).split("/")[0]
                        if target == top or target == PLATFORM:
                            continue
                        if top == PLATFORM:
                            problems.append(f"{source}:{number}: platform/ includes {match.group(1)}")
                            continue
                        wanted = layer_of(target)
                        if wanted is None:
                            problems.append(f"{source}:{number}: includes {match.group(1)} from a folder with no layer")
                        elif wanted > LAYER[top]:
                            problems.append(f"{source}:{number}: {top}/ includes {match.group(1)} from the higher "
                                            f"layer {target}/")
    if problems:
        print("\n".join(problems))
        print(f"layering: {len(problems)} problem(s)")
        return 1
    print(f"layering: ok ({checked} files)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
