#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Compares our perft divides with fairy-stockfish's minishogi on positions
from seeded random legal games.

Where the divides differ the difference is followed down the tree. The only
difference accepted is fairy-stockfish 11.1's known fault: it lets a pawn be
dropped that mates (after the drop it finds no legal move for the side in
check), which the rules forbid. Such moves are counted and reported as its
errors; any other difference fails the run.

Usage: python3 tests/fairy_crosscheck.py --build build --positions 100 --seed 1
"""

import argparse
import os
import random
import shutil
import subprocess
import sys


def find_fairy(explicit):
    for candidate in (explicit, shutil.which("fairy-stockfish"), "/usr/games/fairy-stockfish"):
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def parse_divide(lines):
    """Maps each root move to its count; returns (divide, total)."""
    divide = {}
    total = None
    for line in lines:
        line = line.strip()
        if line.startswith("Nodes searched:"):
            total = int(line.split(":", 1)[1])
        elif ": " in line:
            move, count = line.split(": ", 1)
            if count.strip().isdigit():
                divide[move.strip()] = int(count)
    return divide, total


class Ours:
    def __init__(self, program):
        self.program = program
        self.calls = 0

    def divide(self, moves, depth):
        self.calls += 1
        result = subprocess.run([self.program, "perft", str(depth)] + moves,
                                capture_output=True, text=True, env=dict(os.environ, TOVIK55_CONSOLE="off"))
        if result.returncode != 0:
            raise RuntimeError("tovik55 perft failed after %s: %s" % (" ".join(moves), result.stderr.strip()))
        divide, total = parse_divide(result.stdout.splitlines())
        if total is None or total != sum(divide.values()):
            raise RuntimeError("malformed tovik55 perft output after %s" % " ".join(moves))
        return divide

    def legal_moves(self, moves):
        """The legal moves in generator order."""
        self.calls += 1
        result = subprocess.run([self.program, "perft", "1"] + moves,
                                capture_output=True, text=True, env=dict(os.environ, TOVIK55_CONSOLE="off"))
        if result.returncode != 0:
            raise RuntimeError("tovik55 perft failed after %s: %s" % (" ".join(moves), result.stderr.strip()))
        return [line.split(": ", 1)[0] for line in result.stdout.splitlines() if ": " in line
                and not line.startswith("Nodes searched")]


class Fairy:
    """One fairy-stockfish process for the whole run."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.send("usi")
        self.read_until(lambda line: line == "usiok")
        self.send("setoption name UCI_Variant value minishogi")
        self.send("isready")
        self.read_until(lambda line: line == "readyok")

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def read_until(self, last):
        lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("fairy-stockfish ended unexpectedly")
            line = line.rstrip("\n")
            lines.append(line)
            if last(line.strip()):
                return lines

    def set_position(self, moves):
        self.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))

    def divide(self, moves, depth):
        self.set_position(moves)
        self.send("go perft %d" % depth)
        divide, _ = parse_divide(self.read_until(lambda line: line.startswith("Nodes searched:")))
        return divide

    def checkers(self, moves):
        self.set_position(moves)
        self.send("d")
        line = self.read_until(lambda line: line.startswith("Checkers:"))[-1]
        return line.split(":", 1)[1].split()

    def close(self):
        try:
            self.send("quit")
            self.process.wait(timeout=5)
        except Exception:
            self.process.kill()


class Mismatch(Exception):
    pass


def is_fairy_pawn_drop_mate(fairy, moves, move):
    """Fairy-stockfish's own view after `move`: no legal reply while in check."""
    if not move.startswith("P*"):
        return False
    after = moves + [move]
    return sum(fairy.divide(after, 1).values()) == 0 and len(fairy.checkers(after)) > 0


def compare(ours, fairy, moves, depth, faults):
    """Compares the divides below `moves`; appends accepted faults, raises Mismatch otherwise."""
    mine = ours.divide(moves, depth)
    theirs = fairy.divide(moves, depth)
    if mine == theirs:
        return
    where = " ".join(moves) or "(start)"
    for move in mine:
        if move not in theirs:
            raise Mismatch("after %s: %s is ours only (depth %d)" % (where, move, depth))
    for move, count in theirs.items():
        if move in mine:
            continue
        if not is_fairy_pawn_drop_mate(fairy, moves, move):
            raise Mismatch("after %s: %s is fairy-stockfish's only (depth %d, %d nodes)" % (where, move, depth, count))
        faults.append(moves + [move])
    for move, count in mine.items():
        if count == theirs[move]:
            continue
        if depth == 1:
            raise Mismatch("after %s: %s counts %d here, %d there" % (where, move, count, theirs[move]))
        before = len(faults)
        compare(ours, fairy, moves + [move], depth - 1, faults)
        if len(faults) == before:
            raise Mismatch("after %s: %s counts %d here, %d there, unexplained" % (where, move, count, theirs[move]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="build directory holding bin/tovik55")
    parser.add_argument("--positions", type=int, default=100, help="number of sampled positions")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--depth", type=int, default=3)
    parser.add_argument("--fairy", default=None, help="fairy-stockfish program")
    parser.add_argument("--max-plies", type=int, default=80, help="length limit of one random game")
    args = parser.parse_args()

    program = os.path.join(args.build, "bin", "tovik55")
    if not os.access(program, os.X_OK):
        print("fairy_crosscheck: no program at %s" % program, file=sys.stderr)
        return 2
    fairy_program = find_fairy(args.fairy)
    if fairy_program is None:
        print("fairy_crosscheck: fairy-stockfish is not installed", file=sys.stderr)
        return 2

    rng = random.Random(args.seed)
    ours = Ours(program)
    fairy = Fairy(fairy_program)
    faults = []
    sampled = 0
    games = 0
    failure = None
    try:
        while sampled < args.positions and failure is None:
            games += 1
            moves = []
            while sampled < args.positions:
                legal = ours.legal_moves(moves)
                # The start of every game and about one position in four are compared.
                if not moves or rng.random() < 0.25 or not legal:
                    sampled += 1
                    try:
                        compare(ours, fairy, moves, args.depth, faults)
                    except Mismatch as mismatch:
                        failure = str(mismatch)
                        break
                if not legal or len(moves) >= args.max_plies:
                    break
                moves.append(rng.choice(legal))
    finally:
        fairy.close()

    shown = 20
    for fault in faults[:shown]:
        print("fairy-stockfish error: pawn-drop mate %s after %s" % (fault[-1], " ".join(fault[:-1]) or "(start)"))
    if len(faults) > shown:
        print("fairy-stockfish error: ... and %d more pawn-drop mates" % (len(faults) - shown))
    if failure:
        print("FAIL: " + failure)
    print("fairy crosscheck: %d positions from %d games at depth %d, %d fairy-stockfish pawn-drop-mate errors, %s"
          % (sampled, games, args.depth, len(faults), "FAILED" if failure else "all divides agree"))
    return 1 if failure else 0


if __name__ == "__main__":
    sys.exit(main())
