#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tovik55 usi driven through a whole session: handshake, thinks, stop
during a think, time-limited thinks, positions it cannot take, malformed
commands, quit during a think, and a run on garbage input.

Usage: usi_check.py BUILD_DIR
"""
import os
import queue
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
BIN = os.path.join(BUILD, "bin", "tovik55")
# No shipped book unless a check names one, also outside ctest.
ENV = dict(os.environ, TOVIK55_CONSOLE="off", TOVIK55_SHIPPED_BOOK="")


class Failure(Exception):
    pass


class Engine:
    """The engine on pipes; a reader thread queues its lines as they come."""

    def __init__(self):
        self.process = subprocess.Popen([BIN, "usi"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=ENV,
                                        text=True, bufsize=1)
        self.lines = queue.Queue()
        self.transcript = []
        self.got = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, line):
        self.transcript.append("< " + line)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def expect(self, pattern, limit=30):
        """Reads lines until one matches; they are kept in self.got."""
        self.got = []
        deadline = time.monotonic() + limit
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"no '{pattern}' within {limit} s")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise Failure(f"engine output ended waiting for '{pattern}'")
            self.transcript.append("> " + line)
            self.got.append(line)
            if re.search(pattern, line):
                return


def legal_moves(moves):
    out = subprocess.run([BIN, "perft", "1"] + list(moves), capture_output=True, text=True, env=ENV).stdout
    return {line.split(":")[0] for line in out.splitlines() if ": " in line}


def check_legal(got, moves=()):
    """The last bestmove in `got` is a legal move after `moves`."""
    answers = [line.split()[1] for line in got if line.startswith("bestmove ")]
    move = answers[-1] if answers else ""
    if move not in legal_moves(moves):
        raise Failure(f"bestmove '{move}' is not legal after '{' '.join(moves)}'")


def lines_of(text):
    return text.splitlines()


def session(engine):
    send, expect = engine.send, engine.expect
    send("usi")
    expect(r"^usiok$")
    for want in [r"^id name tovik55 [0-9]", r"^id author ", r"^option name Depth type spin default 30 min 1 max 30$",
                 r"^option name BookFile type string default public55.bin$",
                 r"^option name TimeMargin type spin default ", r"^option name ConsoleLog type filename ",
                 r"^option name USI_Variant type combo default minishogi var minishogi$",
                 r"^option name UCI_Variant type combo default minishogi var minishogi$"]:
        if not any(re.search(want, line) for line in engine.got):
            raise Failure(f"handshake lacks {want}")
    send("setoption name USI_Variant value minishogi")
    send("setoption name USI_Hash value 256")
    send("isready")
    expect(r"^readyok$")
    if any(line.startswith("info") for line in engine.got):
        raise Failure("info for accepted options")
    send("usinewgame")
    send("position startpos moves 5d5c 1b1c")
    send("go btime 0 wtime 0 byoyomi 0")
    expect(r"^bestmove ")
    check_legal(engine.got, ["5d5c", "1b1c"])
    info = re.compile(r"^info depth [0-9]+ seldepth [0-9]+ score (cp|mate) -?[0-9]+ nodes [0-9]+ nps [0-9]+ "
                      r"time [0-9]+ hashfull [0-9]+ pv ")
    if not any(info.search(line) for line in engine.got):
        raise Failure("no info depth line before the bestmove")

    # A deep think keeps the main thread reading: isready is answered at
    # once, no bestmove comes before stop, exactly one after it.
    send("setoption name Depth value 16")
    send("position startpos")
    send("go infinite")
    time.sleep(1)
    send("isready")
    expect(r"^readyok$", 5)
    if any(line.startswith("bestmove") for line in engine.got):
        raise Failure("bestmove before stop")
    send("stop")
    expect(r"^bestmove ", 10)
    check_legal(engine.got)
    send("stop")
    send("isready")
    expect(r"^readyok$")
    if any(line.startswith("bestmove") for line in engine.got):
        raise Failure("a second bestmove after stop")

    # A command right after stop finds the think ended.
    send("go infinite")
    time.sleep(0.3)
    send("stop")
    send("setoption name TimeMargin value 50")
    send("isready")
    expect(r"^readyok$")
    if not any(line.startswith("bestmove ") for line in engine.got):
        raise Failure("no bestmove after stop")
    if any("ignored" in line for line in engine.got):
        raise Failure("setoption right after stop was refused")

    # The clock stops a think at Depth 16: movetime, then main time with byoyomi.
    # Unstopped, such a think takes minutes; both stopped take about a second,
    # and the bound leaves room for a machine loaded many times over.
    start = time.monotonic()
    send("go movetime 500")
    expect(r"^bestmove ", 10)
    check_legal(engine.got)
    send("position startpos moves 5d5c")
    send("go btime 2000 wtime 2000 byoyomi 300")
    expect(r"^bestmove ", 10)
    check_legal(engine.got, ["5d5c"])
    elapsed = time.monotonic() - start
    if elapsed >= 20:
        raise Failure(f"time-limited thinks took {elapsed:.1f} s")
    send("setoption name Depth value 2")

    # Any legal SFEN is played; the starting one as a game from the start.
    send("position sfen 4k/5/5/5/K4 b - 1")
    send("go depth 1")
    expect(r"^bestmove ")
    if not re.fullmatch(r"bestmove 5e(5d|4d|4e)", engine.got[-1]):
        raise Failure(f"no king move from an SFEN: {engine.got}")
    send("position sfen rbsgk/4p/5/P4/KGSBR b - 1 moves 5d5c")
    send("go depth 1")
    expect(r"^bestmove ")
    check_legal(engine.got, ["5d5c"])
    # Positions that cannot be played answer resign at go, with a reason.
    send("position startpos moves 5d5c 5d5c")
    expect(r"^info string .*'5d5c' is illegal")
    send("go")
    expect(r"^bestmove ")
    if engine.got[-1] != "bestmove resign":
        raise Failure("illegal move list did not resign")

    # BookFile reloads the book: a one-game book answers with its moves.
    with tempfile.TemporaryDirectory() as directory:
        book = os.path.join(directory, "book.bin")
        games = os.path.join(directory, "games.txt")
        with open(games, "w") as f:
            f.write("2e4c 2a3b 4c3d\n")
        if subprocess.run([BIN, "book", "build", book, games], capture_output=True, env=ENV).returncode != 0:
            raise Failure("book build")
        send(f"setoption name BookFile value {book}")
        send("position startpos")
        send("go")
        expect(r"^bestmove ")
        if engine.got[-1] != "bestmove 2e4c":
            raise Failure("no book move from the BookFile")
        send("position startpos moves 2e4c")
        send("go")
        expect(r"^bestmove ")
        if engine.got[-1] != "bestmove 2a3b":
            raise Failure("no book reply from the BookFile")
        send(f"setoption name BookFile value {book}.missing")
        expect(r"^info string BookFile: cannot read ")

    # Malformed commands get a reason; unknown ones are named and change nothing.
    for command in ["position", "position startpos junk", "position sfen xyz b - 1", "setoption",
                    "setoption name Depth value deep", "setoption name NoSuchOption value 1",
                    "setoption name UCI_Variant value chess"]:
        send(command)
        expect(r"^info string ")
    send("go depth")
    expect(r"^info string go: depth needs a number")
    expect(r"^bestmove ")
    send("frobnicate 1 2 3")
    expect(r"^info string unknown command: frobnicate 1 2 3$")
    send("go mate 1000")
    expect(r"^checkmate ")
    send("isready")
    expect(r"^readyok$")
    if len(engine.got) != 1:
        raise Failure(f"output for an unknown command: {engine.got}")

    # quit during a think: one bestmove, exit code 0, promptly.
    send("setoption name Depth value 16")
    send("position startpos")
    send("go infinite")
    time.sleep(0.5)
    send("quit")
    expect(r"^bestmove ", 10)
    code = engine.process.wait(timeout=10)
    if code != 0:
        raise Failure(f"exit code {code} after quit")


def run_usi(text, env=None, timeout=20):
    return subprocess.run([BIN, "usi"], input=text, capture_output=True, text=True, env=env or ENV,
                          timeout=timeout, errors="replace")


def one_shot_runs():
    # At the end of the input any think is stopped and answers.
    # A think to Depth 30 without a clock, or on a ten-minute clock, would
    # take minutes.
    for script in ["setoption name Depth value 2\ngo\n", "setoption name Depth value 16\ngo infinite\n",
                   "setoption name Depth value 30\ngo\n", "go btime 600000 wtime 600000\n"]:
        result = run_usi(script)
        if result.returncode != 0:
            raise Failure(f"end of input after '{script.splitlines()[-1]}': {result.returncode}")
        check_legal(lines_of(result.stdout))

    # Standard output carries protocol alone, and the console option moves
    # the engine's console to a file. The game record reaches the engine
    # intact: the board it prints (with promotions, drops and hands) has the
    # keys that tovik55 show prints for the same moves.
    moves = "5d5c 1b1c 5c5b 1c1d 5b5a+ 4a5b R*3c 1d1e+".split()
    with tempfile.TemporaryDirectory() as directory:
        log = os.path.join(directory, "console.log")
        script = (f"setoption name ConsoleLog value {log}\nsetoption name Depth value 1\nisready\n"
                  f"position startpos moves {' '.join(moves)}\ngo\nquit\n")
        out = lines_of(run_usi(script, dict(ENV, TOVIK55_CONSOLE="stdout")).stdout)
        stray = [line for line in out if not re.match(r"^(readyok|info |bestmove )", line)]
        if stray:
            raise Failure(f"stray output: {stray}")
        check_legal(out, moves)
        shown = subprocess.run([BIN, "show"] + moves, capture_output=True, env=dict(ENV, TOVIK55_CONSOLE="stdout"))
        keys = [line for line in shown.stdout.split(b"\n") if line.startswith(b"Hash:")][0]
        with open(log, "rb") as f:
            if keys not in f.read():
                raise Failure(f"the engine's board after '{' '.join(moves)}' lacks '{keys.decode()}'")

    # Garbage: (seeded) random bytes, then a soup of protocol words. Nothing
    # crashes, the output is protocol, and every go is answered exactly once.
    words = ("go position startpos sfen moves stop isready usinewgame setoption name value Depth BookFile "
             "TimeMargin infinite ponder ponderhit depth movetime btime wtime byoyomi binc winc mate gameover win "
             "usi 5d5c 1b1c P*3c 2b1a+ 0 -1 99999999999999999999 1 x").split()
    soup_random = random.Random(7)
    soup = ["setoption name Depth value 1"]
    for _ in range(1000):
        line = []
        for _ in range(soup_random.randrange(7)):
            word = soup_random.choice(words)
            line.append("1" if word in ("Depth", "ponder", "infinite") else word)
        soup.append(" ".join(line))
    byte_random = random.Random(11)
    garbage = bytes(byte_random.randrange(1, 256) for _ in range(20000))
    result = subprocess.run([BIN, "usi"], input=garbage + b"\n" + "\n".join(soup).encode() + b"\n",
                            capture_output=True, env=ENV, timeout=120)
    if result.returncode != 0:
        raise Failure(f"garbage run exited {result.returncode}")
    out = result.stdout.decode(errors="replace").splitlines()
    protocol = re.compile(r"^(id |option |usiok$|readyok$|info |bestmove |checkmate )")
    if any(not protocol.match(line) for line in out):
        raise Failure("non-protocol output on garbage")
    gos = sum(1 for line in soup if re.match(r"^go( |$)", line))
    answers = sum(1 for line in out if re.match(r"^(bestmove|checkmate) ", line))
    if gos != answers:
        raise Failure(f"{gos} go commands, {answers} answers")
    return gos


def main():
    engine = Engine()
    try:
        session(engine)
        gos = one_shot_runs()
    except Failure as failure:
        print(f"FAIL: {failure}\n--- transcript")
        print("\n".join(engine.transcript))
        return 1
    finally:
        if engine.process.poll() is None:
            engine.process.kill()
    print(f"usi: ok ({gos} go commands in the garbage run)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
