#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The layering rule: no source file includes a header of a higher layer.

Layers, from the bottom:
  position < movegen, eval, mate, book, nnue < search, strong, notation
           < interface < play, paths < usi, bench, tune, hosts < server < cli
A folder may include its own layer and those below, and no two folders may
include each other (directly or round a longer circle). platform/ stands
beside them: any folder may include it, and it includes nothing of the engine
but itself. tests/ may include anything. A folder of sources that is not in
the table fails the check, so that a new one is placed before it grows.

It also prints the lines of each folder's sources and fails when one folder
holds more than a fifth of them all: a folder that large holds more than one
job.

Usage: layering_check.py
"""
import os
import re
import sys

# The checkout this script belongs to (ctest passes the build directory, which is not read).
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LAYER = {
    "position": 0,
    "movegen": 1, "eval": 1, "mate": 1, "book": 1, "nnue": 1,
    "search": 2, "strong": 2, "notation": 2,
    "interface": 3,
    "play": 4, "paths": 4,
    "usi": 5, "bench": 5, "tune": 5, "hosts": 5,
    "server": 6,
    "cli": 7,
}
PLATFORM = "platform"
# Folders of scripts, which include nothing; their lines count all the same.
SCRIPTS = {"scripts"}
# Folders that hold no engine sources of their own, or whose includes are free.
UNCHECKED = {"tests", "web", "cmake", "build", "node_modules", ".git", ".ci"}
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The largest share of all source lines that one folder may hold.
MAX_SHARE = 0.20


def layer_of(folder):
    return "platform" if folder == PLATFORM else LAYER.get(folder)


def reaches(edges, start):
    """The folders that start includes, directly or through others, and start itself."""
    reach, todo = {start}, [start]
    while todo:
        for target in edges.get(todo.pop(), ()):
            if target not in reach:
                reach.add(target)
                todo.append(target)
    return reach


def circles(edges):
    """The sets of two or more folders that reach each other through their includes."""
    found, seen = [], set()
    for start in sorted(edges):
        if start not in seen:
            circle = {folder for folder in reaches(edges, start) if start in reaches(edges, folder)}
            if len(circle) > 1:
                found.append(sorted(circle))
            seen |= circle
    return found


def is_script(path):
    if path.endswith(".py"):
        return True
    with open(path, "rb") as text:
        return text.read(2) == b"#!"


def main():
    problems = []
    checked = 0
    lines = {}
    edges = {}
    for top in sorted(os.listdir(ROOT)):
        path = os.path.join(ROOT, top)
        if not os.path.isdir(path) or top in UNCHECKED or top.startswith(("build", ".")):
            continue
        for directory, _, files in os.walk(path):
            for name in sorted(files):
                full = os.path.join(directory, name)
                if top in SCRIPTS:
                    if is_script(full):
                        with open(full, encoding="utf-8", errors="replace") as text:
                            lines[top] = lines.get(top, 0) + sum(1 for _ in text)
                    continue
                if not SOURCE.search(name):
                    continue
                source = os.path.relpath(full, ROOT)
                if layer_of(top) is None:
                    problems.append(f"{source}: folder '{top}' has no layer; add it to tests/layering_check.py "
                                    "and docs/architecture.md")
                    continue
                checked += 1
                with open(full, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        lines[top] = lines.get(top, 0) + 1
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
                            continue
                        edges.setdefault(top, set()).add(target)
                        if wanted > LAYER[top]:
                            problems.append(f"{source}:{number}: {top}/ includes {match.group(1)} from the higher "
                                            f"layer {target}/")
    for circle in circles(edges):
        problems.append("folders that include each other: " + ", ".join(f"{folder}/" for folder in circle))

    total = sum(lines.values())
    print(f"source lines by folder ({total} in all):")
    for folder, count in sorted(lines.items(), key=lambda item: -item[1]):
        share = count / total
        print(f"  {folder + '/':<12} {count:6d}  {100 * share:4.1f} %")
        if share > MAX_SHARE:
            problems.append(f"{folder}/ holds {100 * share:.1f} % of the source lines, more than "
                            f"{100 * MAX_SHARE:.0f} %: split it by job")
    if problems:
        print("\n".join(problems))
        print(f"layering: {len(problems)} problem(s)")
        return 1
    print(f"layering: ok ({checked} files)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
