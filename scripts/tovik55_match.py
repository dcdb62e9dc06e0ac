#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Plays a match of minishogi games between two USI engines (or engines of
the xboard/xshogi protocol, such as Debian's gnuminishogi: --protocol2 xboard).

Each engine is a command line (split like a shell would). Games start from
the starting position, or from openings (a file of USI move lists or SFEN
positions, or random legal plies); every opening is played twice with the
colours swapped, and engine 1 is SENTE in the odd-numbered games.

The referee is this script: it generates the legal moves itself, and with
--referee PROGRAM it also asks `PROGRAM perft 1 MOVES` (our engine's move
generator) in games from the starting position and stops the match if the two
ever disagree. A game ends when
  - the side to move has no legal move (mate): it loses;
  - an engine answers resign, an illegal move, or nothing in time, or its
    process dies, or it breaks the protocol: it loses;
  - with a clock (--tc, --byoyomi), an engine answers after its time (plus
    byoyomi and the tolerance) ran out: it loses on time;
  - a position (board, hands, side to move) occurs for the fourth time: a
    draw, unless one side gave check with every one of its moves since the
    first occurrence, which loses (perpetual check);
  - the move limit is reached: a draw.

The clock is sent in USI's order: `go btime B wtime W binc I winc I` or
`go btime B wtime W byoyomi Y`. The installed fairy-stockfish 11.1 reads
btime and wtime the other way round; --swap-clock engine2 sends them swapped
to that engine.

An xboard engine (--protocol1/--protocol2 xboard) is driven as GNU's
engines are in xshogi mode (gnuminishogi -X): a new process each game, `new`,
its options as lines (--option2 "level=40 1" sends `level 40 1`, 40 moves in
one minute on its own clock), the opening's moves entered in force mode and
`go`, then one move each way; it plays from the starting position only.
Its resignation ends the game, and its claim of a draw (by repetition)
ends it drawn. Example, at about a second a move each:
  scripts/match --engine1 "build/bin/tovik55 usi" --go1 "movetime 1000" \\
      --engine2 "gnuminishogi -X" --protocol2 xboard --option2 "level=60 1"

Games run in parallel with --concurrency N, or as tasks on a Dask cluster
with --scheduler tcp://HOST:PORT (each task starts the engines on the worker,
so the engine commands and the working directory must exist there under the
same paths; a game whose worker is lost is played again elsewhere). --sprt
stops the match as soon as a sequential probability ratio test decides
between two Elo hypotheses.

The games are written, in the order of their numbers, as "# ..." header lines
followed by the position and its moves ("position startpos moves ..." or
"position sfen ... moves ..."); the summary gives wins, losses and draws of
engine 1, its score, an Elo difference with a 95% error margin, the share of
the clock each engine used and the median depth of its moves.

Exit status: 0 when every game was played, 1 with --strict when a game
ended by a fault, 2 for bad usage or a match that cannot be played (an
engine or a scheduler that cannot be reached), 3 when games were lost
("N of M games finished": the scheduler was lost, or a game failed on every
worker it was tried on; the games that finished are written and summed up),
130 when interrupted.

Example:
  scripts/match --engine1 "build/bin/tovik55 usi" --engine2 fairy-stockfish \\
      --games 8 --tc 10+0.1 --swap-clock engine2 --concurrency 4
"""

import argparse
import logging
import math
import os
import queue
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time
import uuid

START_SFEN = "rbsgk/4p/5/P4/KGSBR b - 1"
PROTOCOL_WORDS = ("id", "option", "usiok", "readyok", "info", "bestmove", "checkmate")
# The Python that has Dask on a Debian machine (python3-distributed).
SYSTEM_PYTHON = "/usr/bin/python3"
# The only scheduler address form the tools take, and how long they try to reach one.
SCHEDULER_FORM = "tcp://HOST:PORT"
CONNECT_SECONDS = 5
# Exit status of a run that lost games (a lost scheduler, a task that failed on
# every try): the games that finished are still written, the summary says so.
EXIT_PARTIAL = 3


class EngineFailure(Exception):
    """An engine broke the game: crash, timeout, loss on time or protocol error."""

    def __init__(self, kind, text):
        super().__init__(text)
        self.kind = kind  # "crash", "timeout", "time" or "protocol"


class SetupError(Exception):
    """The match cannot be played as asked (not the fault of an engine)."""


# ---------------------------------------------------------------------------
# Board model and legal moves.

SENTE, GOTE = 0, 1
GOLD_STEPS = [(0, 1), (1, 1), (-1, 1), (1, 0), (-1, 0), (0, -1)]
KING_STEPS = [(df, dr) for df in (-1, 0, 1) for dr in (-1, 0, 1) if (df, dr) != (0, 0)]
DIAGONALS = [(1, 1), (1, -1), (-1, 1), (-1, -1)]
ORTHOGONALS = [(0, 1), (0, -1), (1, 0), (-1, 0)]
STEPS = {  # (file offset, rank offset toward the opponent)
    "P": [(0, 1)],
    "S": [(0, 1), (1, 1), (-1, 1), (1, -1), (-1, -1)],
    "G": GOLD_STEPS, "+P": GOLD_STEPS, "+S": GOLD_STEPS,
    "K": KING_STEPS,
    "B": [], "R": [],
    "+B": ORTHOGONALS, "+R": DIAGONALS,
}
SLIDES = {"B": DIAGONALS, "+B": DIAGONALS, "R": ORTHOGONALS, "+R": ORTHOGONALS}
PROMOTES = {"P", "S", "B", "R"}
HAND_KINDS = "PSGBR"


def square_of(text):
    return int(text[0]), ord(text[1]) - ord("a") + 1


def square_text(square):
    return "%d%s" % (square[0], chr(ord("a") + square[1] - 1))


def last_rank(side):
    """The rank a side promotes on (the opponent's back rank)."""
    return 1 if side == SENTE else 5


class Board:
    def __init__(self, sfen=START_SFEN):
        self.cells = {}  # (file, rank) -> (side, kind)
        self.hands = [dict.fromkeys(HAND_KINDS, 0), dict.fromkeys(HAND_KINDS, 0)]
        fields = sfen.split()
        if len(fields) < 3:
            raise ValueError("an SFEN has board, side and hands")
        rows = fields[0].split("/")
        if len(rows) != 5:
            raise ValueError("the board has %d ranks, not 5" % len(rows))
        for rank, row in enumerate(rows, start=1):
            file, promoted = 5, False
            for c in row:
                if c.isdigit():
                    file -= int(c)
                elif c == "+":
                    promoted = True
                    continue
                elif c.upper() in "PSGBRK":
                    if file < 1:
                        break
                    kind = ("+" if promoted else "") + c.upper()
                    if kind not in STEPS:
                        raise ValueError("'%s' cannot promote" % c)
                    self.cells[(file, rank)] = (GOTE if c.islower() else SENTE, kind)
                    file -= 1
                else:
                    raise ValueError("unknown piece letter '%s'" % c)
                promoted = False
            if file != 0:
                raise ValueError("rank %d does not hold 5 squares" % rank)
        if fields[1] not in ("b", "w"):
            raise ValueError("the side to move is 'b' or 'w', not '%s'" % fields[1])
        self.side = SENTE if fields[1] == "b" else GOTE
        if fields[2] != "-":
            count = ""
            for c in fields[2]:
                if c.isdigit():
                    count += c
                elif c.upper() in HAND_KINDS:
                    self.hands[GOTE if c.islower() else SENTE][c.upper()] += int(count or "1")
                    count = ""
                else:
                    raise ValueError("unknown hand letter '%s'" % c)
        for side in (SENTE, GOTE):
            if sum(1 for owner, kind in self.cells.values() if owner == side and kind == "K") != 1:
                raise ValueError("each side needs exactly one king")

    def copy(self):
        other = Board.__new__(Board)
        other.cells = dict(self.cells)
        other.hands = [dict(self.hands[0]), dict(self.hands[1])]
        other.side = self.side
        return other

    def key(self):
        return (tuple(sorted(self.cells.items())), tuple(sorted(self.hands[0].items())),
                tuple(sorted(self.hands[1].items())), self.side)

    def play(self, move):
        """Plays a move already known to be legal."""
        side = self.side
        if move[1] == "*":
            self.hands[side][move[0]] -= 1
            self.cells[square_of(move[2:4])] = (side, move[0])
        else:
            origin, destination = square_of(move[0:2]), square_of(move[2:4])
            piece = self.cells.pop(origin)
            captured = self.cells.get(destination)
            if captured:
                self.hands[side][captured[1][-1]] += 1
            kind = "+" + piece[1] if move.endswith("+") else piece[1]
            self.cells[destination] = (side, kind)
        self.side = 1 - side

    def targets(self, square, side, kind):
        """The squares a piece attacks (its moves, without the owner's pieces taken out)."""
        forward = -1 if side == SENTE else 1
        file, rank = square
        for df, dr in STEPS[kind]:
            f, r = file + df, rank + dr * forward
            if 1 <= f <= 5 and 1 <= r <= 5:
                yield (f, r)
        for df, dr in SLIDES.get(kind, []):
            f, r = file + df, rank + dr
            while 1 <= f <= 5 and 1 <= r <= 5:
                yield (f, r)
                if (f, r) in self.cells:
                    break
                f, r = f + df, r + dr

    def attacks(self, side, target):
        return any(target in self.targets(square, owner, kind)
                   for square, (owner, kind) in list(self.cells.items()) if owner == side)

    def in_check(self, side):
        king = next(sq for sq, (owner, kind) in self.cells.items() if owner == side and kind == "K")
        return self.attacks(1 - side, king)

    def pseudo_moves(self):
        side, zone = self.side, last_rank(self.side)
        moves = []
        for square, (owner, kind) in list(self.cells.items()):
            if owner != side:
                continue
            for target in self.targets(square, side, kind):
                occupant = self.cells.get(target)
                if occupant and occupant[0] == side:
                    continue
                text = square_text(square) + square_text(target)
                can_promote = kind in PROMOTES and zone in (square[1], target[1])
                if not (kind == "P" and target[1] == zone):  # a pawn on the last rank must promote
                    moves.append(text)
                if can_promote:
                    moves.append(text + "+")
        pawn_files = {sq[0] for sq, (owner, kind) in self.cells.items() if owner == side and kind == "P"}
        empty = [(f, r) for f in range(1, 6) for r in range(1, 6) if (f, r) not in self.cells]
        for kind in HAND_KINDS:
            if self.hands[side][kind] == 0:
                continue
            for square in empty:
                if kind == "P" and (square[1] == zone or square[0] in pawn_files):
                    continue
                moves.append(kind + "*" + square_text(square))
        return moves

    def each_legal_move(self):
        """The legal moves, one at a time (so that the first can end a search)."""
        side = self.side
        for move in self.pseudo_moves():
            after = self.copy()
            after.play(move)
            if after.in_check(side):
                continue
            # A pawn dropped with check must leave the king a way out.
            if move[0] == "P" and after.in_check(1 - side) and not after.has_legal_move():
                continue
            yield move

    def legal_moves(self):
        return set(self.each_legal_move())

    def has_legal_move(self):
        return next(self.each_legal_move(), None) is not None


class Referee:
    """Legal moves from the board model, checked against `PROGRAM perft 1` when a program is given."""

    def __init__(self, program=None):
        self.program = program
        self.env = dict(os.environ, TOVIK55_CONSOLE="off")

    def program_moves(self, moves):
        result = subprocess.run([self.program, "perft", "1"] + list(moves), capture_output=True, text=True,
                                env=self.env)
        if result.returncode != 0:
            raise SetupError("%s perft failed after '%s': %s" % (self.program, " ".join(moves),
                                                                 result.stderr.strip()))
        legal = set()
        for line in result.stdout.splitlines():
            if ": " in line and not line.startswith("Nodes"):
                legal.add(line.split(":", 1)[0].strip())
        return legal

    def legal_moves(self, board, sfen, moves):
        legal = board.legal_moves()
        if self.program and sfen == START_SFEN:
            theirs = self.program_moves(moves)
            if theirs != legal:
                raise SetupError("the referees disagree after '%s': only ours %s, only %s's %s" % (
                    " ".join(moves), sorted(legal - theirs), self.program, sorted(theirs - legal)))
        return legal


# ---------------------------------------------------------------------------
# One USI engine process.

def find_program(command):
    """The command's words with the program found on PATH (or in /usr/games), or None."""
    words = shlex.split(command)
    if not words:
        return None
    if os.sep in words[0]:
        path = os.path.abspath(words[0])
        return [path] + words[1:] if os.path.isfile(path) and os.access(path, os.X_OK) else None
    # Debian installs game engines in /usr/games, often not on root's PATH.
    found = shutil.which(words[0], path=os.pathsep.join([os.environ.get("PATH", ""), "/usr/games"]))
    return [found] + words[1:] if found else None


class ProcessRegistry:
    """The engine processes running in this process's games, so that an abort can end them."""

    def __init__(self):
        self.lock = threading.Lock()
        self.processes = set()

    def __reduce__(self):
        # Sent with a game task to a Dask worker: the worker gets a registry of its own.
        return (ProcessRegistry, ())

    def add(self, process):
        with self.lock:
            self.processes.add(process)

    def discard(self, process):
        with self.lock:
            self.processes.discard(process)

    def kill_all(self):
        with self.lock:
            processes = list(self.processes)
        for process in processes:
            try:
                process.kill()
            except OSError:
                pass


LIVE_ENGINES = ProcessRegistry()


def kill_engines():
    """Ends every engine process of the games being played; those games end as crashes."""
    LIVE_ENGINES.kill_all()


class EngineProcess:
    """An engine program behind pipes: it is started, its output lines are read
    on a thread of their own, lines are sent to it, and it is asked to quit.
    The protocols (USI, xboard) build on this."""

    def __init__(self, words, label, options, timeout, log=None, cwd=None):
        self.words = words
        self.label = label
        self.options = options
        self.timeout = timeout
        self.log = log
        self.cwd = cwd if cwd and os.path.isdir(cwd) else None
        self.name = label
        self.process = None
        self.lines = None
        self.stray = []  # stdout lines after the handshake that are not protocol

    def spawn(self):
        try:
            self.process = subprocess.Popen(self.words, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL, text=True, bufsize=1, errors="replace",
                                            cwd=self.cwd, start_new_session=True)
        except OSError as error:
            raise EngineFailure("crash", "%s: cannot start '%s': %s" % (self.label, " ".join(self.words), error))
        LIVE_ENGINES.add(self.process)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(self.process, self.lines), daemon=True).start()

    @staticmethod
    def _read(process, lines):
        for line in process.stdout:
            lines.put(line.rstrip("\r\n"))
        lines.put(None)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def write_log(self, text):
        if self.log:
            self.log(text)

    def send(self, line):
        self.write_log("%s < %s" % (self.label, line))
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except (BrokenPipeError, OSError, ValueError):
            raise EngineFailure("crash", "%s: its input is closed (exit code %s)" % (self.label, self.process.poll()))

    def is_stray(self, line, handshake):
        """Whether an output line is outside the protocol (kept in self.stray for the game record)."""
        return False

    def read_until(self, done, timeout, handshake=False, kind="timeout"):
        """Lines up to and including the one for which done() holds."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(left, 0.001))
            except queue.Empty:
                if kind == "time":
                    raise EngineFailure("time", "%s: no move within its %.3f s" % (self.label, timeout))
                raise EngineFailure("timeout", "%s: no answer within %.1f s" % (self.label, timeout))
            if line is None:
                self.process.wait()
                raise EngineFailure("crash", "%s: the process ended (exit code %s)" % (self.label,
                                                                                     self.process.returncode))
            self.write_log("%s > %s" % (self.label, line))
            seen.append(line)
            if self.is_stray(line, handshake):
                self.stray.append(line)
            if done(line):
                return seen

    def stop(self):
        """Asks the engine to quit (kills it after 5 s) and returns its exit code."""
        if not self.process:
            return None
        if self.alive():
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
            except (BrokenPipeError, OSError, ValueError):
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        code = self.process.returncode
        LIVE_ENGINES.discard(self.process)
        self.process = None
        return code


class Engine(EngineProcess):
    """A USI engine."""

    def __init__(self, words, label, options, variant, timeout, log=None, cwd=None):
        super().__init__(words, label, options, timeout, log, cwd)
        self.variant = variant

    def start(self):
        self.spawn()
        self.send("usi")
        advertised = set()
        self.handshake = self.read_until(lambda l: l == "usiok", self.timeout, handshake=True)
        for line in self.handshake:
            if line.startswith("id name "):
                self.name = line[len("id name "):].strip()
            elif line.startswith("option name "):
                advertised.add(line.split()[2])
        if self.variant:
            # Use the variant option the engine announces; USI_Variant otherwise.
            option = "UCI_Variant" if "UCI_Variant" in advertised and "USI_Variant" not in advertised else "USI_Variant"
            self.send("setoption name %s value %s" % (option, self.variant))
        self.advertised = advertised
        for option in self.options:
            name, value = option[0], option[1]
            # An option marked optional is set only when the engine has it.
            if len(option) > 2 and option[2] and name not in advertised:
                continue
            self.send("setoption name %s value %s" % (name, value))
        self.ping()

    def is_stray(self, line, handshake):
        return bool(line) and not handshake and line.split()[0] not in PROTOCOL_WORDS

    def ping(self):
        self.send("isready")
        self.read_until(lambda l: l == "readyok", self.timeout)

    def new_game(self):
        if not self.alive():
            self.start()
        self.send("usinewgame")
        self.ping()

    def best_move(self, position, go, timeout, kind):
        """(move, seconds from go to bestmove, depth, score) of the last info line before it."""
        self.send(position)
        self.send("go " + go if go else "go")
        began = time.monotonic()
        lines = self.read_until(lambda l: l.startswith("bestmove") or l.startswith("checkmate"), timeout, kind=kind)
        elapsed = time.monotonic() - began
        words = lines[-1].split()
        if words[0] != "bestmove" or len(words) < 2:
            raise EngineFailure("protocol", "%s: answered '%s' to go" % (self.label, lines[-1]))
        depth = score = None
        self.from_book = "info string book" in lines
        self.iteration_scores = {}  # depth -> the last score of that iteration
        for line in lines[:-1]:
            info = line.split()
            if not info or info[0] != "info":
                continue
            for i in range(1, len(info) - 1):
                if info[i] == "depth" and info[i + 1].isdigit():
                    depth = int(info[i + 1])
                elif info[i] == "score" and i + 2 < len(info):
                    score = parse_score(info[i + 1], info[i + 2], score)
                    if depth is not None and score is not None:
                        self.iteration_scores[depth] = score
        return words[1], elapsed, depth, score


class XboardEngine(EngineProcess):
    """An engine that speaks the xboard/xshogi text protocol of the GNU engines
    (Debian's gnuminishogi with -X): `new`, its settings as lines, `force`
    to enter moves without replies, `go` to make it play the side to move,
    and its moves as "N. ... MOVE" (or xboard's "move MOVE") in the same
    coordinates as USI. It plays from the starting position only, keeps its
    own clock (set it with an option such as level="40 1", sent as the line
    `level 40 1`), and reports no depth or score. A new process plays each
    game."""

    REPLY = re.compile(r"^(?:\d+\.\s*\.\.\.\s*|move\s+)(\S+)")
    CLAIMS = ("resign", "drawn game", "sennichite", "repetition")

    def __init__(self, words, label, options, variant, timeout, log=None, cwd=None):
        super().__init__(words, label, options, timeout, log, cwd)
        self.known = []  # the moves of the game the engine has been told or has played
        self.from_book = False
        self.iteration_scores = {}

    def start(self):
        self.spawn()
        # The GNU engines greet with their name and version.
        banner = self.read_until(lambda line: line.strip() != "", self.timeout)[-1].strip()
        self.name = banner or self.label

    def new_game(self):
        self.stop()
        self.start()
        self.known = []
        self.send("new")
        for option in self.options:
            self.send(("%s %s" % (option[0], option[1])).strip())

    def best_move(self, position, go, timeout, kind):
        """(move, seconds, None, None); the move is "resign" or "draw" when the engine says so."""
        words = position.split()
        if words[:2] != ["position", "startpos"]:
            raise EngineFailure("protocol", "%s: an xboard engine plays from the starting position only" % self.label)
        moves = words[3:] if words[2:3] == ["moves"] else []
        if moves[:len(self.known)] != self.known:
            raise EngineFailure("protocol", "%s: the game went back on moves it was told" % self.label)
        new = moves[len(self.known):]
        began = time.monotonic()
        if len(new) == 1 and self.known:
            self.send(new[0])  # the opponent's move; the engine replies to it
        else:
            if new:
                self.send("force")
                for move in new:
                    self.send(move)
                self.send("force")
            self.send("go")
        self.known = list(moves)

        def answered(line):
            lower = line.lower()
            return self.REPLY.match(line.strip()) or "illegal move" in lower or any(c in lower for c in self.CLAIMS)

        line = self.read_until(answered, timeout, kind=kind)[-1].strip()
        elapsed = time.monotonic() - began
        lower = line.lower()
        if "illegal move" in lower:
            raise EngineFailure("protocol", "%s: refused a move of the game: %s" % (self.label, line))
        match = self.REPLY.match(line)
        if not match:
            return ("resign" if "resign" in lower else "draw"), elapsed, None, None
        self.known.append(match.group(1))
        return match.group(1), elapsed, None, None


PROTOCOLS = {"usi": Engine, "xboard": XboardEngine}


MATE_SCORE = 30000


def parse_score(unit, value, previous):
    """A score in centipawns from the mover's view; a mate in n plies is MATE_SCORE - n."""
    try:
        if unit == "cp":
            return int(value)
        if unit == "mate":
            if value in ("+", "-"):
                return MATE_SCORE if value == "+" else -MATE_SCORE
            n = int(value)
            return MATE_SCORE - n if n > 0 else -MATE_SCORE - n
    except ValueError:
        pass
    return previous


# ---------------------------------------------------------------------------
# Games.

def is_usi_move(text):
    if len(text) == 4 and text[1] == "*":
        return text[0] in "PSGBR" and text[2] in "12345" and text[3] in "abcde"
    body = text[:-1] if len(text) == 5 and text.endswith("+") else text
    return len(body) == 4 and body[0] in "12345" and body[1] in "abcde" and body[2] in "12345" and body[3] in "abcde"


def position_command(sfen, moves):
    start = "position startpos" if sfen == START_SFEN else "position sfen " + sfen
    return start + (" moves " + " ".join(moves) if moves else "")


class Clock:
    """Main time, increment and byoyomi in milliseconds, and the tolerance of a loss on time."""

    def __init__(self, main, increment, byoyomi, tolerance):
        self.main, self.increment, self.byoyomi, self.tolerance = main, increment, byoyomi, tolerance

    def go(self, left, swap):
        black, white = (left[GOTE], left[SENTE]) if swap else (left[SENTE], left[GOTE])
        words = "btime %d wtime %d" % (black, white)
        if self.byoyomi:
            words += " byoyomi %d" % self.byoyomi
        elif self.increment:
            words += " binc %d winc %d" % (self.increment, self.increment)
        return words


def play_game(task, config):
    """Plays one game; returns its record (a dict) with the result from SENTE's view."""
    number, sfen, opening, engine1_sente = task["number"], task["sfen"], task["opening"], task["engine1_sente"]
    log_lines = [] if config.get("log") else None
    engines = []
    for label in ("engine1", "engine2"):
        side = config[label]
        kind = PROTOCOLS[side.get("protocol", "usi")]
        engines.append(kind(side["words"], label, side["options"], config["variant"], config["timeout"],
                            log_lines.append if log_lines is not None else None, config.get("cwd")))
    engine1, engine2 = engines
    sente, gote = (engine1, engine2) if engine1_sente else (engine2, engine1)
    referee = Referee(config.get("referee"))
    clock = Clock(*config["clock"]) if config.get("clock") else None
    record = {"number": number, "sfen": sfen, "engine1_sente": engine1_sente, "fault": None, "fault_by": None,
              "used": {"engine1": 0.0, "engine2": 0.0}, "clock": {"engine1": 0.0, "engine2": 0.0},
              "moved": {"engine1": 0, "engine2": 0}, "book": {"engine1": 0, "engine2": 0},
              "depths": {"engine1": [], "engine2": []}, "scores": [], "stray": {"engine1": [], "engine2": []},
              "headroom": {"engine1": None, "engine2": None}}
    board = Board(sfen)
    moves = []
    keys = [board.key()]
    checks = [board.in_check(board.side)]  # side to move in check, per position
    first_side = board.side
    for move in opening:
        board.play(move)
        moves.append(move)
        keys.append(board.key())
        checks.append(board.in_check(board.side))
    record["opening_plies"] = len(opening)

    def finish(result, reason, fault=None, by=None):
        record.update(result=result, reason=reason, moves=moves, fault=fault, fault_by=by,
                      names={"engine1": engine1.name, "engine2": engine2.name},
                      sente=sente.name, gote=gote.name)
        for engine in engines:
            engine.stop()
            record["stray"][engine.label] = engine.stray
            if clock:
                # The time the engine was given: the main time and what each of its moves added.
                record["clock"][engine.label] = (clock.main + (clock.increment + clock.byoyomi) *
                                                 record["moved"][engine.label]) / 1000.0
        if log_lines is not None:
            record["log"] = log_lines
        return record

    left = [clock.main, clock.main] if clock else None
    try:
        for engine in (sente, gote):
            engine.new_game()
    except EngineFailure as failure:
        loser = engine1 if str(failure).startswith("engine1") else engine2
        mover = "sente" if loser is sente else "gote"
        return finish("0-1" if loser is sente else "1-0", "%s (%s) %s: %s" % (mover, loser.name, failure.kind, failure),
                      failure.kind, loser.label)
    while True:
        side = board.side
        mover, winner = ("sente", "0-1") if side == SENTE else ("gote", "1-0")
        legal = referee.legal_moves(board, sfen, moves)
        if not legal:
            return finish(winner, "%s is mated" % mover)
        if len(moves) >= config["max_moves"]:
            return finish("1/2-1/2", "move limit %d" % config["max_moves"])
        engine = sente if side == SENTE else gote
        extra = config[engine.label]["go"]
        if clock:
            go = clock.go(left, config[engine.label]["swap_clock"]) + (" " + extra if extra else "")
            allowed = (left[side] + clock.byoyomi + clock.tolerance) / 1000.0
            timeout, kind = allowed, "time"
        else:
            go, timeout, kind = extra, config["timeout"], "timeout"
        try:
            move, elapsed, depth, score = engine.best_move(position_command(sfen, moves), go, timeout, kind)
        except EngineFailure as failure:
            engine.stop()
            return finish(winner, "%s (%s) %s: %s" % (mover, engine.name, failure.kind, failure), failure.kind,
                          engine.label)
        record["used"][engine.label] += elapsed
        record["moved"][engine.label] += 1
        if engine.from_book:
            record["book"][engine.label] += 1
        if depth is not None:
            record["depths"][engine.label].append(depth)
        record["scores"].append(score)
        if clock:
            spent = elapsed * 1000.0
            # How far the answer came before the end of its time (negative: after it).
            headroom = left[side] + clock.byoyomi - spent
            closest = record["headroom"][engine.label]
            record["headroom"][engine.label] = headroom if closest is None else min(closest, headroom)
            if spent > left[side] + clock.byoyomi + clock.tolerance:
                return finish(winner, "%s (%s) time: %s: answered after %.0f ms with %d ms left" % (
                    mover, engine.name, engine.label, spent, left[side] + clock.byoyomi), "time", engine.label)
            left[side] = max(0, int(left[side] - spent)) + clock.increment
        if move == "resign":
            return finish(winner, "%s resigns" % mover)
        if move == "draw" and isinstance(engine, XboardEngine):
            return finish("1/2-1/2", "%s (%s) claims a draw" % (mover, engine.name))
        if move not in legal:
            what = "malformed" if not is_usi_move(move) else "illegal"
            return finish(winner, "%s (%s) played %s move %s" % (mover, engine.name, what, move), "illegal",
                          engine.label)
        board.play(move)
        moves.append(move)
        keys.append(board.key())
        checks.append(board.in_check(board.side))
        if keys.count(keys[-1]) >= 4:
            first = keys.index(keys[-1])
            # Move k leads to position k; it was made by the side to move at k - 1.
            checking = [all(checks[k] for k in range(first + 1, len(keys)) if (first_side + k - 1) % 2 == who)
                        for who in (SENTE, GOTE)]
            if checking[SENTE] and not checking[GOTE]:
                return finish("0-1", "perpetual check by sente")
            if checking[GOTE] and not checking[SENTE]:
                return finish("1-0", "perpetual check by gote")
            return finish("1/2-1/2", "fourfold repetition")


# ---------------------------------------------------------------------------
# Openings.

def parse_opening(words):
    """(sfen, moves) of an opening line, or a reason why it is none."""
    if words[:1] == ["position"]:
        words = words[1:]
    if words[:1] == ["startpos"]:
        sfen, words = START_SFEN, words[1:]
    elif words[:1] == ["sfen"] or (words and "/" in words[0]):
        if words[0] == "sfen":
            words = words[1:]
        if len(words) < 3:
            return "an SFEN has board, side and hands"
        count = 4 if len(words) > 3 and words[3].isdigit() else 3
        sfen = " ".join(words[:3] + (words[3:4] if count == 4 else ["1"]))
        words = words[count:]
    else:
        sfen = START_SFEN
    if words[:1] == ["moves"]:
        words = words[1:]
    return sfen, words


def normal_sfen(sfen):
    """The start written any way is the start."""
    fields = sfen.split()
    return START_SFEN if fields[:3] == START_SFEN.split()[:3] else sfen


def read_openings(path):
    openings = []
    with open(path) as stream:
        for number, line in enumerate(stream, start=1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            parsed = parse_opening(words)
            if isinstance(parsed, str):
                raise SetupError("%s line %d: %s" % (path, number, parsed))
            sfen, moves = parsed
            try:
                board = Board(sfen)
            except ValueError as error:
                raise SetupError("%s line %d: bad SFEN '%s': %s" % (path, number, sfen, error))
            if board.in_check(1 - board.side):
                raise SetupError("%s line %d: the side not to move is in check" % (path, number))
            for i, move in enumerate(moves):
                if move not in board.legal_moves():
                    raise SetupError("%s line %d: move %d '%s' is illegal" % (path, number, i + 1, move))
                board.play(move)
            if not board.legal_moves():
                raise SetupError("%s line %d: the side to move has no legal move" % (path, number))
            openings.append((normal_sfen(sfen), moves))
    if not openings:
        raise SetupError("%s holds no opening" % path)
    return openings


def random_openings(count, plies, seed):
    rng = random.Random(seed)
    openings = []
    while len(openings) < count:
        board, moves = Board(), []
        for _ in range(plies):
            legal = sorted(board.legal_moves())
            if not legal:
                break
            moves.append(rng.choice(legal))
            board.play(moves[-1])
        if len(moves) == plies and board.legal_moves():
            openings.append((START_SFEN, moves))
    return openings


def game_tasks(openings, games):
    """Game n plays opening (n - 1) // 2, engine 1 SENTE when n is odd."""
    return [{"number": n, "sfen": openings[((n - 1) // 2) % len(openings)][0],
             "opening": list(openings[((n - 1) // 2) % len(openings)][1]), "engine1_sente": n % 2 == 1}
            for n in range(1, games + 1)]


# ---------------------------------------------------------------------------
# Statistics.

def elo_of(score):
    if score <= 0:
        return -math.inf
    if score >= 1:
        return math.inf
    return -400 * math.log10(1 / score - 1) + 0.0  # no "-0"


def elo_summary(wins, losses, draws):
    games = wins + losses + draws
    if games == 0:
        return 0.0, "no games"
    score = (wins + 0.5 * draws) / games
    deviation = math.sqrt((wins * (1 - score) ** 2 + losses * score ** 2 + draws * (0.5 - score) ** 2) / games)
    margin = 1.96 * deviation / math.sqrt(games)
    centre = elo_of(score)
    low, high = elo_of(score - margin), elo_of(score + margin)
    if math.isinf(centre):
        text = "Elo %s (all games %s)" % ("+inf" if centre > 0 else "-inf", "won" if centre > 0 else "lost")
    else:
        text = "Elo %+.0f, 95%% interval [%s, %s]" % (
            centre, "%+.0f" % low if not math.isinf(low) else "-inf", "%+.0f" % high if not math.isinf(high) else "+inf")
    return score, text + " (score %.1f%% +- %.1f%%)" % (100 * score, 100 * margin)


def sprt_llr(wins, losses, draws, elo0, elo1):
    """Log-likelihood ratio of Elo elo1 against elo0 for the results so far (normal approximation of
    the game scores, as fishtest's trinomial test)."""
    games = wins + losses + draws
    if games == 0 or wins + draws == 0 or losses + draws == 0:
        # Without both kinds of result the variance is unknown; count half a draw on each side.
        wins, losses, draws = wins + 0.5, losses + 0.5, draws
        games = wins + losses + draws
    score = (wins + 0.5 * draws) / games
    variance = (wins * (1 - score) ** 2 + losses * score ** 2 + draws * (0.5 - score) ** 2) / games
    if variance <= 0:
        return 0.0
    s0, s1 = 1 / (1 + 10 ** (-elo0 / 400)), 1 / (1 + 10 ** (-elo1 / 400))
    return (s1 - s0) * (2 * score - s0 - s1) * games / (2 * variance)


def sprt_bounds(alpha, beta):
    return math.log(beta / (1 - alpha)), math.log((1 - beta) / alpha)


def median(values):
    values = sorted(values)
    if not values:
        return None
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


# ---------------------------------------------------------------------------
# Running the games: in threads here, or as Dask tasks on a cluster.

def run_local(tasks, config, concurrency, on_result, stop):
    pending = queue.Queue()
    for task in tasks:
        pending.put(task)
    errors = []

    def work():
        while not stop.is_set():
            try:
                task = pending.get_nowait()
            except queue.Empty:
                return
            try:
                on_result(play_game(task, config))
            except Exception as error:  # a set-up error (or a closed output) stops the match
                errors.append(error)
                stop.set()
                return

    threads = [threading.Thread(target=work, daemon=True) for _ in range(max(1, concurrency))]
    for thread in threads:
        thread.start()
    for thread in threads:
        while thread.is_alive():
            thread.join(0.2)
    if errors:
        raise errors[0]


def dask_client(address):
    try:
        from distributed import Client
    except ImportError:
        raise SetupError("--scheduler needs Dask distributed (Debian: apt-get install python3-distributed)")
    # The client logs every failed reconnection with a traceback (some through the loggers of
    # asyncio and tornado, which would fall back to standard error); the run says itself what was lost.
    logging.getLogger().addHandler(logging.NullHandler())
    for name in ["distributed"] + [n for n in logging.root.manager.loggerDict if n.startswith("distributed.")]:
        logging.getLogger(name).setLevel(logging.CRITICAL)
    try:
        return Client(address, timeout=CONNECT_SECONDS)
    except Exception as error:  # refused, timed out, or not a Dask scheduler
        raise SetupError("cannot reach the scheduler %s within %d s: %s" % (address, CONNECT_SECONDS,
                                                                            str(error).strip() or type(error).__name__))


def run_key(kind, seed):
    """The name of one run's tasks on a cluster: unique, so that two runs never share a game."""
    return "tovik55-%s-%d-%s" % (kind, seed, uuid.uuid4().hex[:16])


def run_dask(tasks, config, address, on_result, stop, run_id, client=None):
    """Plays the tasks on the cluster (through `client` when one is connected already, which it
    closes); returns None when every game came back (or the run was stopped), otherwise what was lost."""
    from distributed import as_completed
    module = sys.modules[play_game.__module__]
    if module.__name__ != "__main__":
        # Loaded from a file by another script: the workers cannot import it, so its code travels with the task.
        import cloudpickle
        cloudpickle.register_pickle_by_value(module)
    client = client or dask_client(address)
    failed = []
    try:
        # The key names the run and the game, so a game that is re-run after a
        # lost worker is still the same task and is counted once.
        futures = [client.submit(play_game, task, config, key="%s-game-%d" % (run_id, task["number"]),
                                 pure=False, retries=2)
                   for task in tasks]
        seen = set()
        done = as_completed(futures)
        for future in done:
            if future.status == "error":
                try:
                    error = future.exception()
                except Exception as lost:  # the scheduler went away before the error came back
                    error = lost
                if isinstance(error, SetupError):
                    stop.set()
                    for other in futures:
                        other.cancel()
                    raise error
                # A game that failed on every try (its workers died) is lost; the others go on.
                failed.append("%s: %s" % (future.key, type(error).__name__))
                continue
            if future.status != "finished":
                continue
            try:
                record = future.result()
            except Exception as error:  # finished, but the scheduler went away before the record came back
                failed.append("%s: %s" % (future.key, type(error).__name__))
                continue
            if record["number"] in seen:
                continue
            seen.add(record["number"])
            on_result(record)
            if stop.is_set():
                for other in futures:
                    other.cancel()
                break
        if stop.is_set() or len(seen) == len(tasks):
            return None
        if client.status != "running":
            return "the scheduler %s was lost" % address
        if failed:
            return "%d game task(s) failed or could not be fetched, first %s" % (len(failed), failed[0])
        return "%d game task(s) were cancelled on the cluster" % (len(tasks) - len(seen))
    finally:
        client.close()


# ---------------------------------------------------------------------------
# The command line.

def scheduler_address(text):
    """--scheduler: tcp://HOST:PORT (an IPv6 host in brackets), the port 1..65535."""
    found = re.fullmatch(r"tcp://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._-]+):([0-9]{1,5})", text)
    if not found:
        raise argparse.ArgumentTypeError("'%s' is not an address of the form %s" % (text, SCHEDULER_FORM))
    if not 1 <= int(found.group(2)) <= 65535:
        raise argparse.ArgumentTypeError("'%s': port %s is not in 1..65535 (the form is %s)" % (
            text, found.group(2), SCHEDULER_FORM))
    return text


def parse_tc(text):
    """MAIN[+INC] in seconds, as milliseconds."""
    try:
        main, _, increment = text.partition("+")
        main_ms, increment_ms = round(float(main) * 1000), round(float(increment or "0") * 1000)
    except ValueError:
        raise argparse.ArgumentTypeError("'%s' is not MAIN+INC in seconds (e.g. 10+0.1)" % text)
    if main_ms < 0 or increment_ms < 0 or (main_ms == 0 and increment_ms == 0):
        raise argparse.ArgumentTypeError("'%s' gives no time" % text)
    return main_ms, increment_ms


def non_negative(text):
    value = whole_number(text)
    if value < 0:
        raise argparse.ArgumentTypeError("'%s' is negative" % text)
    return value


def whole_number(text):
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("'%s' is not a whole number" % text)


def positive(text):
    value = whole_number(text)
    if value <= 0:
        raise argparse.ArgumentTypeError("'%s' is not positive" % text)
    return value


def build_parser():
    parser = argparse.ArgumentParser(prog="scripts/match", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("--engine1", required=True, help="command of engine 1 (the one the score is for)")
    parser.add_argument("--engine2", required=True, help="command of engine 2")
    parser.add_argument("--games", type=positive, default=2, help="number of games (default 2)")
    parser.add_argument("--go", default="", help="arguments of go for both engines, e.g. 'depth 1' or 'movetime 100' "
                                                 "(after the clock's, with --tc or --byoyomi)")
    parser.add_argument("--go1", help="arguments of go for engine 1 (instead of --go)")
    parser.add_argument("--go2", help="arguments of go for engine 2 (instead of --go)")
    parser.add_argument("--tc", type=parse_tc, metavar="MAIN+INC",
                        help="sudden-death clock: main time and increment per move in seconds (e.g. 10+0.1)")
    parser.add_argument("--byoyomi", type=non_negative, default=0, metavar="MS",
                        help="byoyomi in milliseconds: the time of every move once the main time is used up")
    parser.add_argument("--time-tolerance", type=non_negative, default=100, metavar="MS",
                        help="milliseconds an engine may overrun its clock before it loses on time (default 100)")
    parser.add_argument("--swap-clock", action="append", default=[], choices=("engine1", "engine2"),
                        help="send btime/wtime (and binc/winc) swapped to this engine "
                             "(fairy-stockfish 11.1 reads them the other way round)")
    for n in (1, 2):
        parser.add_argument("--protocol%d" % n, choices=sorted(PROTOCOLS), default="usi",
                            help="the protocol engine %d speaks: usi (default) or xboard (the xshogi protocol of "
                                 "gnuminishogi -X; its options are lines sent after new, e.g. level=\"40 1\")" % n)
    parser.add_argument("--option1", action="append", default=[], metavar="NAME=VALUE", help="setoption for engine 1")
    parser.add_argument("--option2", action="append", default=[], metavar="NAME=VALUE", help="setoption for engine 2")
    parser.add_argument("--variant", default="minishogi", help="variant option sent to both (default minishogi; '' for none)")
    parser.add_argument("--openings", help="file of openings, one a line: USI moves from the start, "
                                           "'position startpos|sfen SFEN [moves ...]', or an SFEN")
    parser.add_argument("--random-plies", type=non_negative, default=0, metavar="N",
                        help="open every pair of games with N random legal plies (seeded)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the random openings (default 1)")
    parser.add_argument("--max-moves", type=positive, default=256, help="plies after which a game is drawn (default 256)")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds an engine may take per answer without a clock (default 60)")
    parser.add_argument("--concurrency", type=positive, default=1, metavar="N", help="games played at once (default 1)")
    parser.add_argument("--scheduler", type=scheduler_address, metavar=SCHEDULER_FORM,
                        help="play each game as a task on this Dask cluster")
    parser.add_argument("--sprt", nargs=2, type=float, metavar=("ELO0", "ELO1"),
                        help="stop when a sequential probability ratio test accepts Elo ELO0 or ELO1 for engine 1")
    parser.add_argument("--sprt-alpha", type=float, default=0.05, help="false positive rate of --sprt (default 0.05)")
    parser.add_argument("--sprt-beta", type=float, default=0.05, help="false negative rate of --sprt (default 0.05)")
    parser.add_argument("--referee", default=None,
                        help="tovik55 program whose 'perft 1' must agree with the referee's legal moves")
    parser.add_argument("--out", help="file for the games (default: standard output)")
    parser.add_argument("--scores", action="store_true",
                        help="after each game a '# scores ...' line: the mover's score of every move ('-' unknown)")
    parser.add_argument("--log", help="file for the whole protocol traffic")
    parser.add_argument("--strict", nargs="?", const="all", choices=("all", "engine1"),
                        help="exit 1 when a game ended by an illegal move, crash, timeout, loss on time or protocol "
                             "error (of either engine, or with 'engine1' of engine 1 alone)")
    parser.add_argument("--quiet", action="store_true", help="no progress line per game on standard error")
    return parser


def options(items):
    pairs = []
    for item in items:
        if "=" not in item:
            raise SetupError("option '%s' is not NAME=VALUE" % item)
        pairs.append(tuple(item.split("=", 1)))
    return pairs


def duration(seconds):
    seconds = int(round(seconds))
    if seconds >= 3600:
        return "%dh%02dm" % (seconds // 3600, seconds % 3600 // 60)
    if seconds >= 60:
        return "%dm%02ds" % (seconds // 60, seconds % 60)
    return "%ds" % seconds


def rerun_with_dask_python(script):
    """Under a Python without Dask, runs the script again under the system's Python (which has it)."""
    try:
        import distributed  # noqa: F401
        return
    except ImportError:
        pass
    if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) and os.access(SYSTEM_PYTHON, os.X_OK):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(script)] + sys.argv[1:])


def main():
    parser = build_parser()
    args = parser.parse_args()
    if args.scheduler:
        rerun_with_dask_python(__file__)
    if args.tc and args.tc[1] and args.byoyomi:
        parser.error("--tc with an increment and --byoyomi cannot be combined")
    if args.sprt and not (0 < args.sprt_alpha < 1 and 0 < args.sprt_beta < 1):
        parser.error("--sprt-alpha and --sprt-beta lie between 0 and 1")
    try:
        return run(args)
    except SetupError as error:
        sys.stderr.write("scripts/match: %s\n" % error)
        return 2
    except BrokenPipeError:
        # The reader of the games went away (`scripts/match ... | head`): stop quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1


def run(args):
    referee = None
    if args.referee:
        if not (os.path.isfile(args.referee) and os.access(args.referee, os.X_OK)):
            raise SetupError("no program at %s for the legal moves" % args.referee)
        referee = os.path.abspath(args.referee)
    config = {"variant": args.variant, "timeout": args.timeout, "max_moves": args.max_moves, "referee": referee,
              "cwd": os.getcwd(), "log": bool(args.log)}
    for label, command, items, go, protocol in (("engine1", args.engine1, args.option1, args.go1, args.protocol1),
                                                ("engine2", args.engine2, args.option2, args.go2, args.protocol2)):
        words = find_program(command)
        # A program that is not there would lose every game by a crash and score
        # the match for the other side; that is a set-up error, not a result.
        if words is None:
            raise SetupError("%s: no program '%s'" % (label, command))
        config[label] = {"words": words, "options": options(items), "go": go if go is not None else args.go,
                         "swap_clock": label in args.swap_clock, "protocol": protocol}
    if args.tc or args.byoyomi:
        main_ms, increment_ms = args.tc if args.tc else (0, 0)
        config["clock"] = (main_ms, increment_ms, args.byoyomi, args.time_tolerance)

    if args.openings:
        openings = read_openings(args.openings)
    elif args.random_plies > 0:
        openings = random_openings((args.games + 1) // 2, args.random_plies, args.seed)
    else:
        openings = [(START_SFEN, [])]
    if "xboard" in (args.protocol1, args.protocol2) and any(sfen != START_SFEN for sfen, _ in openings):
        raise SetupError("an xboard engine plays from the starting position only: openings as USI moves")
    tasks = game_tasks(openings, args.games)

    out = open(args.out, "w") if args.out else sys.stdout
    log = open(args.log, "w") if args.log else None
    lock = threading.Lock()
    stop = threading.Event()
    state = {"wins": 0, "losses": 0, "draws": 0, "done": 0, "next": 1, "llr": None, "decision": None}
    finished = {}
    records = []
    began = time.monotonic()
    bounds = sprt_bounds(args.sprt_alpha, args.sprt_beta) if args.sprt else None

    def write_game(record):
        out.write("# game %d: sente %s, gote %s: %s (%s), %d plies\n" % (
            record["number"], record["sente"], record["gote"], record["result"], record["reason"],
            len(record["moves"])))
        out.write(position_command(record["sfen"], record["moves"]) + "\n")
        if args.scores:
            out.write("# scores " + " ".join("-" if s is None else str(s) for s in record["scores"]) + "\n")
        out.flush()
        if log:
            log.write("# game %d\n" % record["number"])
            log.write("\n".join(record.get("log", [])) + "\n")
            log.flush()

    def on_result(record):
        with lock:
            records.append(record)
            first = record["engine1_sente"]
            if record["result"] == "1/2-1/2":
                state["draws"] += 1
                mark = "="
            elif (record["result"] == "1-0") == first:
                state["wins"] += 1
                mark = "+"
            else:
                state["losses"] += 1
                mark = "-"
            state["done"] += 1
            # The games go out in the order of their numbers.
            finished[record["number"]] = record
            while state["next"] in finished:
                write_game(finished.pop(state["next"]))
                state["next"] += 1
            wins, losses, draws = state["wins"], state["losses"], state["draws"]
            games = wins + losses + draws
            line = "game %d (%d/%d): %s %s (%s)  [+%d -%d =%d] %.1f%%" % (
                record["number"], state["done"], len(tasks), mark, record["result"], record["reason"],
                wins, losses, draws, 100.0 * (wins + 0.5 * draws) / games)
            elapsed = time.monotonic() - began
            rate = state["done"] / elapsed if elapsed > 0 else 0
            line += ", %.1f games/min, %s left" % (60 * rate, duration((len(tasks) - state["done"]) / rate)
                                                   if rate > 0 else "?")
            if bounds:
                llr = sprt_llr(wins, losses, draws, *args.sprt)
                state["llr"] = llr
                line += ", LLR %.2f [%.2f, %.2f]" % (llr, bounds[0], bounds[1])
                if state["decision"] is None and (llr <= bounds[0] or llr >= bounds[1]):
                    state["decision"] = "H1 (Elo %g) accepted" % args.sprt[1] if llr >= bounds[1] else \
                        "H0 (Elo %g) accepted" % args.sprt[0]
                    stop.set()
            if not args.quiet:
                sys.stderr.write(line + "\n")
                sys.stderr.flush()

    interrupted = False
    previous = signal.getsignal(signal.SIGINT)

    def on_interrupt(signum, frame):
        nonlocal interrupted
        interrupted = True
        stop.set()
        sys.stderr.write("scripts/match: interrupted; the games being played finish, no new one starts\n")

    signal.signal(signal.SIGINT, on_interrupt)
    signal.signal(signal.SIGTERM, on_interrupt)
    try:
        if args.scheduler:
            lost = run_dask(tasks, config, args.scheduler, on_result, stop, run_key("match", args.seed))
        else:
            run_local(tasks, config, args.concurrency, on_result, stop)
            lost = None
    finally:
        signal.signal(signal.SIGINT, previous)
        # Games finished out of order after a stop: write what is there.
        for number in sorted(finished):
            write_game(finished.pop(number))

    # A run stopped on purpose (an interrupt, the SPRT's decision) leaves games unplayed; any other
    # shortfall is lost work, which the summary and the exit status say.
    partial = None
    if not stop.is_set() and len(records) < len(tasks):
        partial = "%d of %d games finished: %s" % (len(records), len(tasks), lost or "games were lost")
    return summarise(args, out, log, records, state, bounds, interrupted, partial)


def summarise(args, out, log, records, state, bounds, interrupted, partial=None):
    faults, faults1, reasons = {}, 0, {}
    names = records[0]["names"] if records else {"engine1": "engine1", "engine2": "engine2"}
    for record in records:
        fault = record["fault"]
        if fault:
            faults[fault] = faults.get(fault, 0) + 1
            if record["fault_by"] == "engine1":
                faults1 += 1
        # Endings counted by kind: "sente (X) crash: ..." counts as "crash".
        kind = fault if fault else record["reason"]
        reasons[kind] = reasons.get(kind, 0) + 1
    for label in ("engine1", "engine2"):
        stray = [line for record in records for line in record["stray"][label]]
        if stray:
            faults["protocol"] = faults.get("protocol", 0) + len(stray)
            if label == "engine1":
                faults1 += len(stray)
            sys.stderr.write("%s (%s) wrote %d line(s) that are not protocol, first: %r\n" % (
                label, names[label], len(stray), stray[0]))

    wins, losses, draws = state["wins"], state["losses"], state["draws"]
    score, elo_text = elo_summary(wins, losses, draws)
    summary = ["%s vs %s: %d games, +%d -%d =%d" % (names["engine1"], names["engine2"], wins + losses + draws,
                                                   wins, losses, draws),
               elo_text,
               "endings: " + ", ".join("%s %d" % item for item in sorted(reasons.items()))]
    if bounds:
        llr = state["llr"] if state["llr"] is not None else 0.0
        summary.append("SPRT Elo %g vs %g: LLR %.2f, bounds [%.2f, %.2f]: %s" % (
            args.sprt[0], args.sprt[1], llr, bounds[0], bounds[1], state["decision"] or "no decision"))
    time_parts = []
    for label in ("engine1", "engine2"):
        used = sum(record["used"][label] for record in records)
        allowed = sum(record["clock"][label] for record in records)
        depth = median([d for record in records for d in record["depths"][label]])
        moves = sum(record["moved"][label] for record in records)
        text = "%s %.1f s for %d moves" % (names[label], used, moves)
        if allowed > 0:
            text += " (%.0f%% of its clock)" % (100 * used / allowed)
        if depth is not None:
            text += ", median depth %g" % depth
        headrooms = [record["headroom"][label] for record in records if record.get("headroom", {}).get(label) is not None]
        if headrooms:
            text += ", closest answer %.0f ms before its time ran out" % min(headrooms)
        # Engines that say so ("info string book") count their book moves.
        book = sum(record["book"][label] for record in records)
        if book:
            text += ", %d book moves in %d games" % (book, sum(1 for record in records if record["book"][label]))
        time_parts.append(text)
    summary.append("time: " + "; ".join(time_parts))
    if faults:
        summary.append("faults: " + ", ".join("%s %d" % item for item in sorted(faults.items())))
    if interrupted:
        summary.append("interrupted after %d games" % len(records))
    if partial:
        summary.append("partial: " + partial)
    for line in summary:
        if out is not sys.stdout:
            out.write("# " + line + "\n")
        print(line)
    if log:
        log.close()
    if out is not sys.stdout:
        out.close()
    if interrupted:
        return 130
    if partial:
        sys.stderr.write("scripts/match: %s\n" % partial)
        return EXIT_PARTIAL
    if args.strict == "all":
        return 1 if faults else 0
    if args.strict == "engine1":
        return 1 if faults1 else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
