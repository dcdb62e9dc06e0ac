#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tovik55's command lines: -h on every subcommand, the bad-argument
messages and exit codes, and the console's encoding on a terminal.

Usage: cli_check.py BUILD_DIR
"""
import os
import pty
import select
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
BIN = os.path.join(BUILD, "bin", "tovik55")

# A process environment without the settings a developer may have exported.
BASE_ENV = {k: v for k, v in os.environ.items() if not k.startswith("TOVIK55_")}
BASE_ENV.update({"TOVIK55_CONSOLE": "off", "TOVIK55_BOOK": "/nonexistent/no-book.bin"})

SUBCOMMANDS = ["move", "show", "perft", "usi", "bench", "serve", "book", "book build", "book dump",
               "book probe", "book generate", "nnue", "nnue data", "nnue relabel"]

failures = []


def run(args, env=None, stdin=None):
    environment = dict(BASE_ENV)
    environment.update(env or {})
    return subprocess.run([BIN] + args, env=environment, input=stdin, capture_output=True, timeout=120)


def check(label, condition, detail=""):
    if not condition:
        failures.append(f"{label}: {detail}")


# Every subcommand answers -h and --help with its usage on standard output.
for command in SUBCOMMANDS:
    for flag in ("-h", "--help"):
        result = run(command.split() + [flag])
        out = result.stdout.decode()
        check(f"{command} {flag}", result.returncode == 0 and out.startswith("usage: tovik55"),
              f"exit {result.returncode}, {out[:60]!r} {result.stderr.decode()[:80]!r}")

empty_book = tempfile.NamedTemporaryFile(suffix=".bin", delete=False)
empty_book.close()

# (arguments, environment, exit code, text that standard error must hold)
CASES = [
    (["--frob"], {}, 2, "tovik55: unknown option '--frob'"),
    (["frob"], {}, 2, "tovik55: unknown command 'frob'"),
    (["show", "--foo"], {}, 2, "tovik55 show: unknown option '--foo'\nRun 'tovik55 show --help' for its usage.\n"),
    (["show", "-x", "5d5c"], {}, 2, "tovik55 show: unknown option '-x'"),
    (["show", "5d5c", "xx"], {}, 2, "tovik55 show: move 2 'xx'"),
    (["move", "--bar"], {}, 2, "tovik55 move: unknown option '--bar'"),
    (["move", "--codes", "1,2"], {}, 1,
     "tovik55 move: no move: move 1 (2a1a, code 1,2) is not legal where it stands, so the engine refused the record"),
    (["move", "--codes", "26,1"], {}, 1, "tovik55 move: no move: code 1 '26,1' is not a host move code"),
    (["move", "--codes", "300,2"], {}, 2, "tovik55 move: code 1 '300,2' is not D,O with values 0..255"),
    (["move", "5d5c", "zz"], {}, 2, "tovik55 move: move 2 'zz'"),
    (["move", "--", "-5d5c"], {}, 2, "tovik55 move: move 1 '-5d5c' is not a USI move"),
    (["perft"], {}, 2, "tovik55 perft: missing DEPTH"),
    (["perft", "abc"], {}, 2, "tovik55 perft: DEPTH must be a whole number from 1 to 20, not 'abc'"),
    (["perft", "21"], {}, 2, "not '21'"),
    (["perft", "1", "--deep"], {}, 2, "tovik55 perft: unknown option '--deep'"),
    (["bench", "foo"], {}, 2,
     "tovik55 bench: unknown section 'foo' (sections: perft, eval, mate, think, strong, linear)"),
    (["bench", "--fast"], {}, 2, "tovik55 bench: unknown option '--fast'"),
    (["usi", "extra"], {}, 2, "tovik55 usi: unexpected argument 'extra'"),
    (["usi", "--verbose"], {}, 2, "tovik55 usi: unknown option '--verbose'"),
    (["serve", "--port"], {}, 2, "tovik55 serve: option '--port' needs a value"),
    (["serve", "--port", "http"], {}, 2, "tovik55 serve: --port needs a number from 0 to 65535, not 'http'"),
    (["serve", "--zz"], {}, 2, "tovik55 serve: unknown option '--zz'"),
    (["book"], {}, 2, "tovik55 book: missing subcommand (build, dump, probe or generate)"),
    (["book", "frob"], {}, 2, "tovik55 book: unknown subcommand 'frob' (subcommands: build, dump, probe, generate)"),
    (["book", "--frob"], {}, 2, "tovik55 book: unknown option '--frob'"),
    (["book", "dump"], {}, 2, "tovik55 book dump: missing FILE"),
    (["book", "dump", "/nonexistent/book.bin"], {}, 2,
     "tovik55 book: cannot read '/nonexistent/book.bin': No such file or directory"),
    (["book", "dump", "/"], {}, 2, "tovik55 book: cannot read '/': not a regular file"),
    (["book", "dump", empty_book.name], {}, 0, f"tovik55 book: '{empty_book.name}' is empty: it holds no records"),
    (["book", "probe", empty_book.name], {}, 1, "is empty: it holds no records"),
    (["book", "dump", "a.bin", "b.bin"], {}, 2, "tovik55 book dump: unexpected argument 'b.bin'"),
    (["book", "build"], {}, 2, "tovik55 book build: missing OUT"),
    (["book", "build", "/nonexistent/dir/out.bin", "/nonexistent/games.txt"], {}, 2,
     "tovik55 book: cannot read '/nonexistent/games.txt': No such file or directory"),
    (["book", "generate", "--games", "x", "out.bin"], {}, 2, "--games 'x' is not a whole number"),
    (["nnue"], {}, 2, "tovik55 nnue: missing subcommand (data, relabel)"),
    (["nnue", "train"], {}, 2, "tovik55 nnue: unknown subcommand 'train' (subcommands: data, relabel)"),
    (["nnue", "data"], {}, 2, "tovik55 nnue data: missing OUT"),
    (["nnue", "data", "out.bin", "--nodes", "0"], {}, 2, "tovik55 nnue data: --nodes '0' is not a whole number above 0"),
    (["nnue", "data", "out.bin", "--evaluation", "deep"], {}, 2,
     "tovik55 nnue data: --evaluation is network or linear, not 'deep'"),
    (["nnue", "data", "out.bin", "--eval-file", "/nonexistent.nnue"], {}, 2,
     "tovik55 nnue data: --eval-file: cannot read '/nonexistent.nnue'"),
    (["nnue", "data", "/nonexistent/dir/out.bin"], {}, 2, "tovik55 nnue data: cannot write '/nonexistent/dir/out.bin'"),
    (["nnue", "relabel", "in.bin"], {}, 2, "tovik55 nnue relabel: missing OUT"),
    (["nnue", "relabel", "in.bin", "out.bin", "--jobs", "x"], {}, 2,
     "tovik55 nnue relabel: --jobs 'x' is not a whole number above 0"),
    (["nnue", "relabel", "/nonexistent/in.bin", "out.bin"], {}, 2,
     "tovik55 nnue relabel: cannot read '/nonexistent/in.bin': No such file or directory"),
    (["nnue", "relabel", empty_book.name, os.path.dirname(empty_book.name) + "/./" + os.path.basename(empty_book.name)], {}, 2, "tovik55 nnue relabel: OUT must not be IN"),
]

for args, env, code, message in CASES:
    result = run(args, env, stdin=b"")
    err = result.stderr.decode(errors="replace")
    check(" ".join(args), result.returncode == code and message in err,
          f"exit {result.returncode} (want {code}), stderr {err!r}")

# A bad TOVIK55_DEPTH is reported on the engine's console, and the think
# keeps the depth it names: the default for one that is not a number, the
# nearest depth for one out of range.
for value, same_as, report in [
        ("abc", None, b"TOVIK55_DEPTH=abc is not a number (1..16); the depth is 4\n"),
        ("0", "1", b"TOVIK55_DEPTH=0 is out of range (1..16); the depth is 1\n")]:
    reference = {"TOVIK55_CONSOLE": "stdout"}
    if same_as:
        reference["TOVIK55_DEPTH"] = same_as
    plain = run(["move", "5d5c"], reference).stdout
    bad = run(["move", "5d5c"], {"TOVIK55_CONSOLE": "stdout", "TOVIK55_DEPTH": value}).stdout
    check(f"TOVIK55_DEPTH={value}", bad == report + plain, repr(bad[:100]))


def on_terminal(args, env):
    """Standard output of tovik55 on a pseudo-terminal."""
    environment = dict(BASE_ENV)
    environment.update(env)
    leader, follower = pty.openpty()
    process = subprocess.Popen([BIN] + args, env=environment, stdin=subprocess.DEVNULL, stdout=follower,
                               stderr=subprocess.DEVNULL)
    os.close(follower)
    output = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal closes with the process
            break
        if not chunk:
            break
        output += chunk
    process.wait(timeout=60)
    os.close(leader)
    return output.replace(b"\r\n", b"\n")


# On a UTF-8 terminal show and move print the console in UTF-8 by
# themselves; through a pipe they keep the Shift-JIS bytes.
pawn_sjis, pawn_utf8 = "歩".encode("cp932"), "歩".encode("utf-8")
for args in (["show", "5d5c"], ["move", "5d5c"]):
    env = {"TOVIK55_CONSOLE": "stdout", "LANG": "C.UTF-8", "LC_ALL": ""}
    terminal = on_terminal(args, env)
    piped = run(args, env).stdout
    check(f"{args[0]} on a UTF-8 terminal", pawn_utf8 in terminal and pawn_sjis not in terminal, repr(terminal[:200]))
    check(f"{args[0]} into a pipe", pawn_sjis in piped and pawn_utf8 not in piped, repr(piped[:200]))
    check(f"{args[0]} terminal = transcoded pipe", terminal == piped.decode("cp932").encode("utf-8"),
          repr(terminal[-80:]))
    latin = on_terminal(args, {"TOVIK55_CONSOLE": "stdout", "LANG": "C", "LC_ALL": ""})
    check(f"{args[0]} on a terminal without UTF-8", latin == piped, repr(latin[:120]))
    forced = run(args + ["--utf8"], env).stdout
    check(f"{args[0]} --utf8 into a pipe", forced == piped.decode("cp932").encode("utf-8"), repr(forced[:120]))

os.unlink(empty_book.name)
if failures:
    print("\n".join("FAIL " + f for f in failures))
    sys.exit(1)
print(f"cli: ok ({len(CASES)} bad-argument cases, {len(SUBCOMMANDS)} subcommands)")
