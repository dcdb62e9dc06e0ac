#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives `tovik55` as a shogi GUI does and checks what a GUI relies on.

The engine is started without arguments, its standard error piped and never
read while it plays: 1,000 thinks on SFEN positions from seeded random games
and on the same games as `position startpos moves ...`. At each SFEN the
engine's legal moves (`go perft 1`) must be fairy-stockfish's (`go perft 1`
from the same SFEN, as fairy-stockfish prints it with `d`); the one
difference accepted is fairy-stockfish 11.1's known fault of allowing a pawn
drop that mates. Each think must answer a legal move with an info line
before it. At the end standard error must be empty and the engine must exit
when its input closes.

Usage: python3 tests/usi_session_check.py BUILD [--thinks 1000] [--seed 1]
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import threading

from usi_pipe import UsiPipe

INFO = re.compile(r"^info depth \d+ (seldepth \d+ )?score (cp -?\d+|mate -?\d+) nodes \d+ nps \d+ time \d+ "
                  r"hashfull \d+ pv \S")


class Engine(UsiPipe):
    def __init__(self, argv, stderr):
        super().__init__(argv, "the engine", env=self.environment(), stderr=stderr)

    @staticmethod
    def environment():
        env = dict(os.environ)
        env.pop("TOVIK55_CONSOLE", None)
        # Every think searches: no shipped book answers from the start, also
        # when the check runs outside ctest.
        env["TOVIK55_SHIPPED_BOOK"] = ""
        return env

    def legal_moves(self, position):
        self.send(position)
        self.send("go perft 1")
        lines = self.read_until(lambda line: line.startswith("Nodes searched:") or line.startswith("info string"))
        if lines[-1].startswith("info string"):
            raise RuntimeError("%s refused: %s" % (position, lines[-1]))
        return {line.split(": ", 1)[0] for line in lines if ": " in line and not line.startswith("Nodes")}


def find_fairy():
    for candidate in (shutil.which("fairy-stockfish"), "/usr/games/fairy-stockfish"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def fairy_sfen(fairy, moves):
    fairy.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
    fairy.send("d")
    for line in fairy.read_until(lambda line: line.startswith("Checkers:")):
        if line.startswith("Sfen: "):
            return line[len("Sfen: "):].strip()
    raise RuntimeError("fairy-stockfish printed no Sfen")


def fairy_pawn_drop_mate(fairy, sfen, move):
    """Fairy-stockfish's own view after the drop: no legal reply, in check."""
    if not move.startswith("P*"):
        return False
    if fairy.legal_moves("position sfen %s moves %s" % (sfen, move)):
        return False
    fairy.send("d")
    checkers = fairy.read_until(lambda line: line.startswith("Checkers:"))[-1]
    return len(checkers.split(":", 1)[1].split()) > 0


def think(engine, position, legal, failures):
    engine.send(position)
    engine.send("go nodes 400")
    lines = engine.read_until(lambda line: line.startswith("bestmove"))
    answer = lines[-1].split()
    if len(answer) < 2:
        failures.append("%s: malformed %r" % (position, lines[-1]))
    elif answer[1] == "resign":
        if legal:
            failures.append("%s: resigned with legal moves" % position)
    elif answer[1] not in legal:
        failures.append("%s: bestmove %s is not legal" % (position, answer[1]))
    if legal and not any(INFO.match(line) for line in lines):
        failures.append("%s: no info line before %r" % (position, lines[-1]))
    if len(answer) >= 4 and answer[2] != "ponder":
        failures.append("%s: malformed %r" % (position, lines[-1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--thinks", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--max-plies", type=int, default=60)
    args = parser.parse_args()
    program = os.path.join(args.build, "bin", "tovik55")

    version = subprocess.run([program, "--version"], capture_output=True, text=True)
    name = version.stdout.splitlines()[0] if version.stdout else ""
    if version.returncode != 0 or not re.match(r"^tovik55 \d+\.\d+\.\d+( \(\w+(-dirty)?\))?$", name):
        print("FAIL: tovik55 --version printed %r (exit %d)" % (version.stdout, version.returncode))
        return 1

    fairy_program = find_fairy()
    if fairy_program is None:
        print("usi_session: fairy-stockfish is not installed, skipped")
        return 0
    fairy = Engine([fairy_program], subprocess.DEVNULL)
    fairy.send("usi")
    fairy.read_until(lambda line: line == "usiok")
    fairy.send("setoption name UCI_Variant value minishogi")

    # Started as a GUI starts it: no arguments, standard error a pipe nobody reads.
    engine = Engine([program], subprocess.PIPE)
    engine.send("usi")
    handshake = engine.read_until(lambda line: line == "usiok")
    expected_id = "id name " + name
    failures = []
    if expected_id not in handshake:
        failures.append("handshake lacks %r" % expected_id)
    for variant in ("USI_Variant", "UCI_Variant"):
        if "option name %s type combo default minishogi var minishogi" % variant not in handshake:
            failures.append("handshake lacks the %s combo" % variant)
    engine.send("isready")
    engine.read_until(lambda line: line == "readyok")

    # An engine blocked on its standard error never answers again: the
    # watchdog ends the run instead of letting it hang.
    watchdog = threading.Timer(300, lambda: (engine.process.kill(), fairy.process.kill()))
    watchdog.daemon = True
    watchdog.start()

    rng = random.Random(args.seed)
    thinks = positions = fairy_faults = games = 0
    while thinks < args.thinks and len(failures) < 10:
        games += 1
        moves = []
        while thinks < args.thinks and len(failures) < 10:
            sfen = fairy_sfen(fairy, moves)
            ours = engine.legal_moves("position sfen " + sfen)
            theirs = fairy.legal_moves("position sfen " + sfen)
            positions += 1
            for move in sorted(ours - theirs):
                failures.append("%s: %s is legal for tovik55 only" % (sfen, move))
            for move in sorted(theirs - ours):
                if fairy_pawn_drop_mate(fairy, sfen, move):
                    fairy_faults += 1
                else:
                    failures.append("%s: %s is legal for fairy-stockfish only" % (sfen, move))
            think(engine, "position sfen " + sfen, ours, failures)
            think(engine, "position startpos" + (" moves " + " ".join(moves) if moves else ""), ours, failures)
            thinks += 2
            if not ours or len(moves) >= args.max_plies:
                break
            moves.append(rng.choice(sorted(ours)))

    engine.process.stdin.close()
    try:
        code = engine.process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        engine.process.kill()
        failures.append("the engine did not exit at the end of its input")
        code = None
    errors = engine.process.stderr.read()
    if errors:
        failures.append("standard error was written: %r" % errors[:200])
    if code not in (0, None):
        failures.append("exit status %d" % code)
    fairy.send("quit")
    fairy.process.wait(timeout=10)
    watchdog.cancel()

    for failure in failures:
        print("FAIL: " + failure)
    print("usi_session: %d thinks, %d SFEN positions from %d games, %d fairy-stockfish pawn-drop-mate errors, %s"
          % (thinks, positions, games, fairy_faults, "FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
