#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives `tovik55 usi` as a shogi GUI's analysis board does and checks what it shows.

- MultiPV 3: every iteration sends lines `multipv 1`, `2`, `3` in that order,
  with distinct legal first moves and scores from best to worst; the
  bestmove is line 1's move.
- stop during `go infinite`: the line before bestmove is an info line with a
  score and a pv that starts with the bestmove.
- A book position under `go infinite` (the shipped book loaded): the book's
  moves are named (`info string book ...`), and the position is searched
  with scores like any other.
- Scores in centipawns of a pawn: with an evaluation of board pawns alone
  (every other weight 0), one pawn more is `score cp 100` and two are 200,
  whatever the pawn's weight; a mate stays `score mate N`.
- `tovik55 usi -h` names every option the engine lists after `usi`.
- With --live (not in ctest's run: its verdict depends on the machine keeping
  up), a 10 s `go infinite`: no gap over 500 ms between info lines, `currmove`
  named after the first second, a final line after stop.

Thinks are bounded by depth, or by a stop sent once some lines have come,
so that the verdicts do not depend on the machine's speed.

Usage: python3 tests/usi_analysis_check.py BUILD [--live]
"""

import argparse
import os
import queue
import re
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOOK = os.path.join(ROOT, "book", "public55.bin")
# Off the book, with many moves for SENTE.
MIDDLE = "position startpos moves 2e3d 4a3b 3e2d"


def weight_names():
    """The linear evaluation's terms, as EvalWeights names them (strong/evaluate.cpp)."""
    with open(os.path.join(ROOT, "strong", "evaluate.cpp"), encoding="utf-8") as source:
        text = source.read()
    table = text[text.index("STRONG_TERM_NAMES[STRONG_TERMS] = {"):]
    return re.findall(r'"(\w+)"', table[:table.index("};")])


class Failure(Exception):
    pass


class Engine:
    def __init__(self, binary):
        env = dict(os.environ)
        env.pop("TOVIK55_CONSOLE", None)
        env["TOVIK55_SHIPPED_BOOK"] = ""
        self.process = subprocess.Popen([binary, "usi"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put((time.monotonic(), line.rstrip("\n")))
        self.lines.put((time.monotonic(), None))

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def read_until(self, done, timeout=60):
        """(arrival time, line) pairs up to and including the first line `done` accepts."""
        got = []
        deadline = time.monotonic() + timeout
        while True:
            try:
                arrival, line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure("no answer within %g s; last lines: %s" % (timeout, [l for _, l in got[-5:]]))
            if line is None:
                raise Failure("the engine ended its output; last lines: %s" % [l for _, l in got[-5:]])
            got.append((arrival, line))
            if done(line):
                return got

    def ready(self):
        self.send("isready")
        return [line for _, line in self.read_until(lambda line: line == "readyok")]

    def think(self, position, go):
        self.send(position)
        self.send("go " + go)
        return [line for _, line in self.read_until(lambda line: line.startswith("bestmove"))]

    def legal(self, position):
        self.send(position)
        self.send("go perft 1")
        lines = self.read_until(lambda line: line.startswith("Nodes searched:"))
        return {line.split(":")[0] for _, line in lines if ": " in line and not line.startswith("Nodes")}

    def close(self):
        self.send("quit")
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the engine did not exit after quit")


def fields(line):
    """The info line's values by keyword (score as (unit, value)), and its pv."""
    words = line.split()
    info, i = {}, 1
    while i < len(words):
        word = words[i]
        if word == "pv":
            info["pv"] = words[i + 1:]
            break
        if word == "score":
            info["score"] = (words[i + 1], int(words[i + 2]))
            i += 3
            continue
        if word == "string":
            info["string"] = " ".join(words[i + 1:])
            break
        if i + 1 < len(words):
            info[word] = words[i + 1]
        i += 2
    return info


def ordered(score):
    """A score as one number, higher better for the side to move."""
    unit, value = score
    if unit == "mate":
        return 10 ** 6 - value if value > 0 else -10 ** 6 - value
    return value


def bestmove(lines):
    return lines[-1].split()[1]


def check_multipv(engine):
    engine.send("setoption name MultiPV value 3")
    legal = engine.legal(MIDDLE)
    lines = engine.think(MIDDLE, "depth 8")
    engine.send("setoption name MultiPV value 1")
    infos = [fields(line) for line in lines if line.startswith("info depth") and " score " in line]
    if not infos:
        raise Failure("multipv: no scored lines: %s" % lines[-3:])
    depths = []
    for k in range(0, len(infos), 3):
        group = infos[k:k + 3]
        numbers = [int(info.get("multipv", 0)) for info in group]
        if numbers != [1, 2, 3]:
            raise Failure("multipv: lines numbered %s at depth %s" % (numbers, group[0].get("depth")))
        if len({info["depth"] for info in group}) != 1:
            raise Failure("multipv: one iteration's lines of several depths: %s" % [i["depth"] for i in group])
        firsts = [info["pv"][0] for info in group]
        if len(set(firsts)) != 3 or not set(firsts) <= legal:
            raise Failure("multipv: first moves %s are not three distinct legal moves" % firsts)
        scores = [ordered(info["score"]) for info in group]
        if scores != sorted(scores, reverse=True):
            raise Failure("multipv: scores %s are not best first" % scores)
        depths.append(int(group[0]["depth"]))
    if depths[-1] != 8:
        raise Failure("multipv: the last iteration is depth %d, not 8" % depths[-1])
    if bestmove(lines) != infos[-3]["pv"][0]:
        raise Failure("multipv: bestmove %s is not line 1's %s" % (bestmove(lines), infos[-3]["pv"][0]))
    return "multipv 1..3 over %d iterations" % len(depths)


def stop_after(engine, position, lines_wanted):
    """go infinite, stop once `lines_wanted` scored info lines have come; all the lines."""
    engine.send(position)
    engine.send("go infinite")
    scored = [0]

    def enough(line):
        if line.startswith("info depth") and " score " in line:
            scored[0] += 1
        return scored[0] >= lines_wanted

    got = engine.read_until(enough)
    engine.send("stop")
    return got + engine.read_until(lambda line: line.startswith("bestmove"))


def check_final_info(engine):
    lines = [line for _, line in stop_after(engine, MIDDLE, 6)]
    last = fields(lines[-2])
    if "score" not in last or not last.get("pv") or last["pv"][0] != bestmove(lines):
        raise Failure("stop: the line before %r is %r" % (lines[-1], lines[-2]))
    return "a final line after stop"


def check_book(engine):
    engine.send("setoption name BookFile value " + BOOK)
    engine.ready()
    legal = engine.legal("position startpos")
    lines = [line for _, line in stop_after(engine, "position startpos", 4)]
    named = [line for line in lines if line.startswith("info string book ")]
    if not named or lines[0] != named[0]:
        raise Failure("book: the book's moves are not named first: %s" % lines[:2])
    moves = named[0].split()[3:]
    if not moves or not set(moves) <= legal:
        raise Failure("book: %s names moves that are not legal" % named[0])
    scored = [line for line in lines if line.startswith("info depth") and " score " in line]
    if len(scored) < 4 or "info string book" in lines:
        raise Failure("book: the position was not searched: %s" % lines[-3:])
    engine.send("setoption name BookFile value <empty>")
    engine.ready()
    return "book position searched (%d book moves named)" % len(moves)


def check_scale(engine):
    """One board pawn is 100 whatever its weight: only board pawns count, the kings far apart
    (the linear evaluation, which the weights set)."""
    engine.send("setoption name Evaluation value linear")
    cases = [("4k/5/5/2P2/K4 b - 1", 100), ("4k/5/5/2P2/K4 w - 1", -100), ("4k/5/5/P1P2/K4 b - 1", 200),
             ("4k/p4/5/2P2/K4 b - 1", 0)]
    for pawn in (170, 340):
        weights = ",".join("%s=%d" % (name, pawn if name == "pawn" else 0) for name in weight_names())
        engine.send("setoption name EvalWeights value " + weights)
        for sfen, expected in cases:
            lines = engine.think("position sfen " + sfen, "depth 2")
            scores = [fields(line)["score"] for line in lines if line.startswith("info depth") and " score " in line]
            if scores[-1] != ("cp", expected):
                raise Failure("scale: pawn weight %d, %s: %s, not cp %d" % (pawn, sfen, scores[-1], expected))
    engine.send("setoption name EvalWeights value <empty>")
    engine.send("setoption name Evaluation value network")
    lines = engine.think("position sfen 3rk/3p1/5/2B2/K4 b G 1", "depth 4")
    last = [fields(line) for line in lines if " score " in line][-1]
    if last["score"] != ("mate", 1):
        raise Failure("scale: the gold-drop mate scores %s" % (last["score"],))
    return "cp of a pawn 100 at pawn weights 170 and 340, mate 1 unchanged"


def check_help(binary, options):
    """`tovik55 usi -h` names every option the engine lists after `usi`."""
    text = subprocess.run([binary, "usi", "-h"], capture_output=True, text=True, timeout=30).stdout
    missing = [name for name in options if name not in text.replace(",", " ").split()]
    if missing:
        raise Failure("usi -h leaves out %s" % ", ".join(missing))
    return "usi -h names all %d options" % len(options)


def check_live(engine):
    """A 10 s go infinite: the longest silence, currmove after the first second, a final line."""
    engine.send(MIDDLE)
    engine.send("go infinite")
    began = time.monotonic()
    got = []
    while time.monotonic() - began < 10:
        got += engine.read_until(lambda line: True, timeout=11)
    stopped = time.monotonic()
    engine.send("stop")
    got += engine.read_until(lambda line: line.startswith("bestmove"))
    arrivals = [began] + [arrival for arrival, line in got if line.startswith("info")]
    gaps = [b - a for a, b in zip(arrivals, arrivals[1:]) if b <= stopped]
    longest = max(gaps)
    currmoves = [line for arrival, line in got if " currmove " in line]
    early = [line for arrival, line in got if " currmove " in line and arrival - began < 0.9]
    print("live: %d info lines in 10 s, longest silence %.0f ms, %d with currmove" % (
        len(arrivals) - 1, longest * 1000, len(currmoves)))
    if longest > 0.5:
        raise Failure("live: a silence of %.0f ms" % (longest * 1000))
    if not currmoves or early:
        raise Failure("live: currmove %s" % ("missing" if not currmoves else "before the first second: " + early[0]))
    lines = [line for _, line in got]
    last = fields(lines[-2])
    if "score" not in last or last.get("pv", [None])[0] != bestmove(lines):
        raise Failure("live: the line before %r is %r" % (lines[-1], lines[-2]))
    return "live output every %.0f ms at most" % (longest * 1000)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="the build directory (bin/tovik55 in it)")
    parser.add_argument("--live", action="store_true", help="also watch a 10 s go infinite (depends on the machine)")
    args = parser.parse_args()
    binary = os.path.join(args.build, "bin", "tovik55")
    engine = Engine(binary)
    checks = [check_multipv, check_final_info, check_book, check_scale] + ([check_live] if args.live else [])
    failures, passed = [], []
    try:
        engine.send("usi")
        options = [line.split()[2] for _, line in engine.read_until(lambda line: line == "usiok")
                   if line.startswith("option name ")]
        engine.ready()
        try:
            passed.append(check_help(binary, options))
        except Failure as failure:
            failures.append(str(failure))
        for check in checks:
            try:
                passed.append(check(engine))
            except Failure as failure:
                failures.append(str(failure))
                engine.send("stop")
                engine.ready()
        engine.close()
    except Failure as failure:
        failures.append(str(failure))
        engine.process.kill()
    for failure in failures:
        print("FAIL: " + failure)
    print("usi_analysis: %s; %s" % ("; ".join(passed), "FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
