#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Compares our perft divides with fairy-stockfish's minishogi on positions
from seeded random legal games, and on positions where the side to move is in
check: a fixed set of evasions that meet the drop rules (no pawn on its last
rank, no second pawn on a file) and seeded random placements with pieces in
hand, which random games from the start seldom reach.

Where the divides differ the difference is followed down the tree. The only
difference accepted is fairy-stockfish 11.1's known fault: it lets a pawn be
dropped that mates (after the drop it finds no legal move for the side in
check), which the rules forbid. Such moves are counted and reported as its
errors; any other difference fails the run.

Usage: python3 tests/fairy_crosscheck.py --build build --positions 100 --seed 1 [--check-positions 40]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys

from usi_pipe import UsiPipe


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


class OursUsi(UsiPipe):
    """One `tovik55 usi` process, for divides below any SFEN (`go perft`)."""

    def __init__(self, program):
        super().__init__([program, "usi"], "tovik55 usi", dict(os.environ, TOVIK55_CONSOLE="off"))
        self.send("usi")
        self.read_until(lambda line: line == "usiok")

    def divide_sfen(self, sfen, moves, depth):
        """The divide, or None when the engine refuses the position."""
        self.send("position sfen %s%s" % (sfen, " moves " + " ".join(moves) if moves else ""))
        self.send("go perft %d" % depth)
        lines = self.read_until(lambda line: line.startswith("Nodes searched:") or line.startswith("info string no perft"))
        if lines[-1].startswith("info string no perft"):
            return None
        divide, total = parse_divide(lines)
        if total != sum(divide.values()):
            raise RuntimeError("malformed go perft output below %s" % sfen)
        return divide


class FromSfen:
    """Divides below one SFEN, with the interface of Ours (moves from that position)."""

    def __init__(self, usi, sfen):
        self.usi, self.sfen = usi, sfen

    def divide(self, moves, depth):
        divide = self.usi.divide_sfen(self.sfen, moves, depth)
        if divide is None:
            raise RuntimeError("tovik55 refuses %s after %s" % (self.sfen, " ".join(moves)))
        return divide


class Fairy(UsiPipe):
    """One fairy-stockfish process for the whole run."""

    def __init__(self, program):
        super().__init__([program], "fairy-stockfish")
        self.send("usi")
        self.read_until(lambda line: line == "usiok")
        self.send("setoption name UCI_Variant value minishogi")
        self.send("isready")
        self.read_until(lambda line: line == "readyok")
        self.sfen = None  # the root of set_position: the start, or this SFEN

    def set_position(self, moves):
        root = "position sfen " + self.sfen if self.sfen else "position startpos"
        self.send(root + (" moves " + " ".join(moves) if moves else ""))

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


class Mismatch(Exception):
    pass


# In check, with drops between the king and a checker on its rank or file
# that the pawn rules forbid or allow.
EVASIONS = [
    "K3r/5/2k2/5/5 b P 1",       # a rook on SENTE's last rank: no pawn between
    "5/5/2K2/5/R3k w p 1",       # the same for GOTE
    "K3r/5/2k2/5/5 b PSGB 1",    # the other pieces may go between
    "5/5/2K2/5/R3k w psgb 1",
    "K3+r/5/2k2/5/5 b P 1",      # a dragon on the last rank
    "4K/4p/5/5/k3R w p 1",       # GOTE, with a pawn of its own on the board
    "r3k/5/5/K4/P4 b PG 1",      # along a file that holds the side's pawn: no second pawn
    "k4/5/2b2/5/4K b P 1",       # a bishop's check: a pawn may go between
    "2r1k/5/5/2K2/1P3 b P 1",    # a rook's check along a file without the side's pawn: a pawn may go between
]


def random_check_positions(rng, count, usi, fairy):
    """`count` SFENs with the side to move in check, placed at random (kings,
    some of the other pieces on the board, promoted or not, some in hand),
    that both programs take as positions."""
    found, tries = [], 0
    while len(found) < count:
        tries += 1
        if tries > 2000 * count:
            raise RuntimeError("no random position in check found")
        squares = [(f, r) for f in range(1, 6) for r in range(1, 6)]
        rng.shuffle(squares)
        cells = {squares.pop(): "K", squares.pop(): "k"}
        hands = {"b": "", "w": ""}
        for kind in "PPSSGGBBRR":
            side = rng.choice("bw")
            where = rng.random()
            if where < 0.45:
                square = squares.pop()
                promoted = kind != "G" and rng.random() < 0.3
                cells[square] = ("+" if promoted else "") + (kind if side == "b" else kind.lower())
            elif where < 0.8:
                hands[side] += kind if side == "b" else kind.lower()
        ranks = []
        for rank in range(1, 6):
            row, empty = "", 0
            for file in range(5, 0, -1):
                piece = cells.get((file, rank))
                if piece is None:
                    empty += 1
                    continue
                row += (str(empty) if empty else "") + piece
                empty = 0
            ranks.append(row + (str(empty) if empty else ""))
        hand = hands["b"] + hands["w"]
        sfen = "%s %s %s 1" % ("/".join(ranks), rng.choice("bw"), hand or "-")
        fairy.sfen = sfen
        # Fairy-stockfish takes positions that ours refuses (a pawn on its last rank, two on a file,
        # the side not to move in check): ours decides which are positions.
        if not fairy.checkers([]) or usi.divide_sfen(sfen, [], 1) is None:
            continue
        found.append(sfen)
    fairy.sfen = None
    return found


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
    parser.add_argument("--check-positions", type=int, default=40,
                        help="random positions with the side to move in check, besides the fixed evasions")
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
    checked = 0  # positions in check below an SFEN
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
        usi = OursUsi(program)
        try:
            for sfen in EVASIONS + random_check_positions(rng, args.check_positions, usi, fairy):
                if failure:
                    break
                fairy.sfen = sfen
                before = len(faults)
                try:
                    compare(FromSfen(usi, sfen), fairy, [], args.depth, faults)
                except Mismatch as mismatch:
                    failure = "below %s: %s" % (sfen, mismatch)
                faults[before:] = [["(sfen %s)" % sfen] + fault for fault in faults[before:]]
                checked += 1
        finally:
            fairy.sfen = None
            usi.close()
    finally:
        fairy.close()

    shown = 20
    for fault in faults[:shown]:
        print("fairy-stockfish error: pawn-drop mate %s after %s" % (fault[-1], " ".join(fault[:-1]) or "(start)"))
    if len(faults) > shown:
        print("fairy-stockfish error: ... and %d more pawn-drop mates" % (len(faults) - shown))
    if failure:
        print("FAIL: " + failure)
    print("fairy crosscheck: %d positions from %d games and %d in check at depth %d, %d fairy-stockfish "
          "pawn-drop-mate errors, %s" % (sampled, games, checked, args.depth, len(faults),
                                         "FAILED" if failure else "all divides agree"))
    return 1 if failure else 0


if __name__ == "__main__":
    sys.exit(main())
