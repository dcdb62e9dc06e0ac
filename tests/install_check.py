#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The installed tree works on its own, from another directory.

Installs the build into a temporary prefix (cmake --install), then, from a
directory outside the source and build trees:
  - builds the C host tests/install/host.c with `pkg-config --cflags --libs
    tovik55` and with CMake's find_package(tovik55), runs both, and checks
    that they answer the move that the installed `tovik55 move` answers;
  - runs the installed programs: --version, the USI engine (which must find
    the installed book), the man page of every command;
  - starts the installed `tovik55 serve` and plays a think request through
    its API, and fetches the page when it was built (--require-page: it must
    have been);
  - checks that every installed file carries its licence: each one is named
    by the installed copyright file, whose licences have their texts in the
    tree, and our own text files also carry an SPDX line.

Usage: install_check.py BUILD [--require-page]
"""
import argparse
import fnmatch
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SPDX = "SPDX-License-Identifier: GPL-3.0-or-later"
# The files of the CMake package that CMake writes itself.
CMAKE_MADE = "lib/cmake/tovik55/tovik55[TC][ao][rn]*.cmake"
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(words, cwd, env, stdin=None, timeout=120):
    done = subprocess.run(words, cwd=cwd, env=env, input=stdin, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError("%s exited %d:\n%s%s" % (" ".join(words), done.returncode, done.stdout, done.stderr))
    return done.stdout


def host_code(usi):
    """The host's "origin destination promote" of a USI board move such as 5a5c or 2b1a+."""
    def square(text):
        return 5 * (ord(text[1]) - ord("a")) + int(text[0])
    return "%d %d %d" % (square(usi[0:2]), square(usi[2:4]), 1 if usi.endswith("+") else 0)


def check_hosts(prefix, work, env):
    pkg_env = dict(env, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "tovik55"], work, pkg_env).split()
    host_pc = os.path.join(work, "host-pkgconfig")
    run(["cc", "-o", host_pc, os.path.join(ROOT, "tests", "install", "host.c")] + flags +
        ["-Wl,-rpath," + os.path.join(prefix, "lib")], work, env)
    cmake_build = os.path.join(work, "host-cmake")
    run(["cmake", "-S", os.path.join(ROOT, "tests", "install"), "-B", cmake_build, "-DCMAKE_PREFIX_PATH=" + prefix],
        work, env)
    run(["cmake", "--build", cmake_build], work, env)
    answers = {name: run([path], work, env).strip()
               for name, path in (("pkg-config host", host_pc), ("find_package host", os.path.join(cmake_build, "host")))}
    # The installed `tovik55 move` without a book thinks as the hosts do.
    moved = run([os.path.join(prefix, "bin", "tovik55"), "move", "5d5c"], work, dict(env, TOVIK55_SHIPPED_BOOK=""))
    best = moved.strip().splitlines()[-1].split()[-1]
    answers["tovik55 move"] = host_code(best)
    print("answers to 5d5c: %s" % answers)
    if len(set(answers.values())) != 1 or not re.match(r"^\d+ \d+ [01]$", answers["tovik55 move"]):
        fail("the hosts and tovik55 move disagree: %s" % answers)


def check_programs(prefix, work, env):
    program = os.path.join(prefix, "bin", "tovik55")
    version = run([program, "--version"], work, env).splitlines()
    if not re.match(r"^tovik55 \d+\.\d+\.\d+( \(\w+(-dirty)?\))?$", version[0]) or "GPL" not in " ".join(version):
        fail("tovik55 --version printed %r" % version)
    usi = run([program, "usi"], work, env, stdin="usi\nisready\nposition startpos moves 5d5c\ngo depth 2\n")
    book = os.path.join(os.path.realpath(prefix), "share", "tovik55", "public55.bin")
    if "id name " + version[0] not in usi or "info string book: %s," % book not in usi or "\nbestmove " not in usi:
        fail("the installed USI engine answered:\n" + usi)
    commands = re.findall(r"^  ([a-z]+) ", run([program, "--help"], work, env), re.M)
    man_env = dict(env, MANPATH=os.path.join(prefix, "share", "man"), MANWIDTH="80")
    for command in commands + [None]:
        name = "tovik55-" + command if command else "tovik55"
        usage = run([program] + ([command] if command else []) + ["--help"], work, env).splitlines()[0]
        try:
            page = " ".join(run(["man", name], work, man_env).split())
        except RuntimeError as error:
            fail("man %s: %s" % (name, error))
            continue
        if " ".join(usage.split()[:4]) not in page or "GPL" not in page:
            fail("man %s lacks the usage %r or the licence" % (name, usage))
    print("man pages: %d, the USI engine found %s" % (len(commands) + 1, book))


def check_server(prefix, work, env, require_page):
    server = subprocess.Popen([os.path.join(prefix, "bin", "tovik55"), "serve", "--port", "0"], cwd=work, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        match = re.search(r"listening on (http://\S+)", line)
        if not match:
            fail("tovik55 serve printed %r" % line)
            return
        url = match.group(1)
        request = urllib.request.Request(url + "api/think", data=json.dumps({"moves": ["5d5c"], "movetime": 100})
                                         .encode(), headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            think = json.loads(answer.read())
        legal = json.loads(urllib.request.urlopen(url + "api/legal?moves=5d5c", timeout=30).read())["moves"]
        if think.get("bestmove") not in legal:
            fail("the installed server's think answered %r (legal: %s)" % (think, legal))
        try:
            page = urllib.request.urlopen(url, timeout=30).read().decode()
        except urllib.error.HTTPError as error:
            page = None
            (fail if require_page else print)("the installed server has no page (%d)" % error.code)
        if page is not None:
            if "<html" not in page or SPDX.split(": ")[1] not in page:
                fail("the installed server's page: %r" % page[:200])
            notices = urllib.request.urlopen(url + "THIRD-PARTY-NOTICES.txt", timeout=30).read().decode()
            if "shogiground" not in notices:
                fail("the page's notices do not name shogiground")
        print("serve: think answered %s%s" % (think.get("bestmove"), ", page served" if page else ""))
    finally:
        server.terminate()
        server.wait(timeout=30)


def copyright_stanzas(path):
    """[(patterns, licence)] of a machine-readable copyright file, and its stand-alone licence names."""
    stanzas, licences = [], set()
    for paragraph in open(path, encoding="utf-8").read().split("\n\n"):
        fields, key = {}, None
        for line in paragraph.splitlines():
            if line.startswith(" ") and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        if "Files" in fields:
            stanzas.append((fields["Files"].split(), fields.get("License", "")))
        elif "License" in fields:
            licences.add(fields["License"].split()[0])
    return stanzas, licences


def check_licences(prefix):
    doc = os.path.join(prefix, "share", "doc", "tovik55")
    stanzas, licences = copyright_stanzas(os.path.join(doc, "copyright"))
    texts = {"GPL-3.0-or-later": os.path.join(doc, "LICENSE")}
    with open(texts["GPL-3.0-or-later"], encoding="utf-8") as text:
        if "GNU GENERAL PUBLIC LICENSE" not in text.read(200):
            fail("share/doc/tovik55/LICENSE is not the GPL")
    notices = {"share/doc/tovik55/THIRD-PARTY-NOTICES.txt": ("cpp-httplib", "nlohmann-json"),
               "share/tovik55/page/THIRD-PARTY-NOTICES.txt": ("shogiground", "shogiops")}
    for path, names in notices.items():
        full = os.path.join(prefix, path)
        if not os.path.exists(full):
            continue
        text = open(full, encoding="utf-8").read()
        for name in names:
            if name not in text:
                fail("%s does not name %s" % (path, name))
        if "Permission is hereby granted" not in text:
            fail("%s holds no MIT licence text" % path)
    count = 0
    for directory, _, files in os.walk(prefix):
        for name in files:
            path = os.path.relpath(os.path.join(directory, name), prefix)
            count += 1
            matched = [licence for patterns, licence in stanzas if any(fnmatch.fnmatch(path, p) for p in patterns)]
            if not matched:
                fail("%s: not named by share/doc/tovik55/copyright" % path)
                continue
            for part in matched[-1].replace("AND", " ").split():
                if part not in licences:
                    fail("%s: licence %s has no paragraph in the copyright file" % (path, part))
            with open(os.path.join(directory, name), "rb") as data:
                head = data.read(400)
            # Binaries, the documents and CMake's own files are named by the copyright file alone.
            if b"\0" in head or path.startswith("share/doc/") or fnmatch.fnmatch(path, CMAKE_MADE):
                continue
            text = head.decode("utf-8", "replace")
            if path.startswith("share/man/"):
                continue  # a page's licence comes from `tovik55 --version`, checked by man above
            if SPDX.split(": ")[1] not in text:
                fail("%s: no licence line in its first lines" % path)
    print("licences: %d files, each named by the copyright file" % count)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--require-page", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for tool in ("cc", "pkg-config", "cmake", "man"):
        if not shutil.which(tool):
            print("install check: %s is missing" % tool)
            return 1
    # The installed programs must find their book and library themselves.
    env = {k: v for k, v in os.environ.items() if k not in ("TOVIK55_SHIPPED_BOOK", "TOVIK55_BOOK", "TOVIK55_LIBRARY")}
    env["TOVIK55_CONSOLE"] = "off"
    # A sanitized build's library brings the sanitizer runtime with it, which
    # the plain C hosts do not load first; let it start anyway.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    with tempfile.TemporaryDirectory(prefix="tovik55-install-") as temporary:
        prefix = os.path.join(temporary, "prefix")
        work = os.path.join(temporary, "elsewhere")
        os.makedirs(work)
        try:
            run(["cmake", "--install", build, "--prefix", prefix], work, env)
            check_hosts(prefix, work, env)
            check_programs(prefix, work, env)
            check_server(prefix, work, env, args.require_page)
            check_licences(prefix)
        except (RuntimeError, subprocess.TimeoutExpired, OSError) as error:
            fail(str(error))
    if failures:
        print("install check: %d failure(s)" % len(failures))
        return 1
    print("install check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
