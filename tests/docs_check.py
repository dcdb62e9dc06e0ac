#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The documents against the programs they describe.

  - docs/usi.md's option list is exactly what `tovik55 usi -h` prints from
    the engine's own option table, and it names every option the engine
    announces to a GUI;
  - docs/programs.md has an entry for every command of `tovik55 --help`;
  - every document that README.md and the docs name exists, and every
    document in docs/ is named by the README.

Usage: docs_check.py BUILD [--write]   (--write copies the option list into docs/usi.md)
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    program = os.path.join(build, "bin", "tovik55")
    env = dict(os.environ, TOVIK55_SHIPPED_BOOK="")
    failures = []
    usage = subprocess.run([program, "usi", "-h"], capture_output=True, text=True, env=env).stdout
    options = usage[usage.index("Options (setoption"):]
    usi_path = os.path.join(ROOT, "docs", "usi.md")
    usi_doc = open(usi_path, encoding="utf-8").read()
    block = re.search(r"```\n(Options \(setoption.*?)```\n", usi_doc, re.S)
    if "--write" in sys.argv and block:
        usi_doc = usi_doc[:block.start(1)] + options + usi_doc[block.end(1):]
        open(usi_path, "w", encoding="utf-8").write(usi_doc)
    elif not block or block.group(1) != options:
        failures.append("docs/usi.md's option list is not what 'tovik55 usi -h' prints (docs_check.py BUILD --write)")
    handshake = subprocess.run([program, "usi"], input="usi\nquit\n", capture_output=True, text=True, env=env).stdout
    for name in re.findall(r"^option name (\S+)", handshake, re.M):
        if "  %s (" % name not in options:
            failures.append("option %s of the handshake is missing from 'tovik55 usi -h'" % name)

    programs = open(os.path.join(ROOT, "docs", "programs.md"), encoding="utf-8").read()
    commands = re.findall(r"^  ([a-z]+) ", subprocess.run([program, "--help"], capture_output=True, text=True).stdout,
                          re.M)
    for command in commands:
        if not re.search(r"^- `%s\b" % command, programs, re.M):
            failures.append("docs/programs.md has no entry for 'tovik55 %s'" % command)

    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    named = set(re.findall(r"\b(docs/[a-z-]+\.md|[A-Z]+\.md|LICENSE)\b", readme))
    for document in sorted(named):
        if not os.path.exists(os.path.join(ROOT, document)):
            failures.append("README.md names %s, which does not exist" % document)
    for name in sorted(os.listdir(os.path.join(ROOT, "docs"))):
        if name.endswith(".md") and "docs/" + name not in named:
            failures.append("docs/%s is not named in README.md" % name)
        if name.endswith(".md"):
            text = open(os.path.join(ROOT, "docs", name), encoding="utf-8").read()
            for link in re.findall(r"\]\(([^)#:]+\.md)\)", text):
                if not os.path.exists(os.path.join(ROOT, "docs", link)):
                    failures.append("docs/%s links to %s, which does not exist" % (name, link))

    for failure in failures:
        print("FAIL: " + failure)
    print("docs: %d options, %d commands, %d documents%s" % (options.count("\n  "), len(commands), len(named),
                                                              "" if not failures else ", %d failure(s)" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
