#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Generates an opening book by self-play of the USI engine (`tovik55 book generate`).

The openings are walked from the starting position: at each of the first
--opening-plies plies one of the moves that a fixed-depth search rates within
--margin centipawns of the best is drawn (seeded), so the lines start with
varied moves that the engine itself counts among the good ones. From there
the engine plays itself to the end of the game at --movetime per move, or
--nodes per move for a run that plays the same games on any machine however
loaded (the strong search when the engine has one, otherwise the classic
think up to its largest depth, always without a book). A game's first --plies plies are kept
when the game was not lost by a blunder there: it lasted --check-plies plies
more, the kept part repeats no position, no mate was in sight, the score
(the mean of two plies in a row, as the think's scores swing between odd and
even depths) was within --balance centipawns after the drawn plies and after
the kept part, and the side that lost never fell by more than --blunder
centipawns from one ply to the next before the check plies ended. Identical
lines are merged; `tovik55 book build` writes the book (checking every move)
and `tovik55 book dump` reads it back (checking every record).

The games run in --jobs parallel processes, or as tasks on a Dask cluster
with --scheduler tcp://HOST:PORT. An interrupt (Ctrl-C) ends the games being
played and writes the book from the games finished so far.

Exit status: 0 with the book written, 1 when no game was kept (no book) or
the book could not be written, 2 for bad usage or a run that cannot start
(an engine or a scheduler that cannot be reached), 3 when games were lost
("N of M games finished": the scheduler was lost, or a game failed on every
worker it was tried on; the book is written from the games that finished),
130 when interrupted.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

import tovik55_match as match

DEFAULT_MOVETIME = 300


def build_parser():
    parser = argparse.ArgumentParser(prog="tovik55 book generate", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("out", metavar="OUT", help="the book file to write")
    parser.add_argument("--games", type=match.positive, default=200, help="games of self-play (default 200)")
    parser.add_argument("--plies", type=match.positive, default=12,
                        help="plies of each game kept in the book (default 12)")
    parser.add_argument("--movetime", type=match.positive, metavar="MS", help="time per move (default 300 ms)")
    parser.add_argument("--nodes", type=match.positive, metavar="N", help="nodes per move instead of a time")
    parser.add_argument("--jobs", type=match.positive, default=4, metavar="J", help="games played at once (default 4)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the openings (default 1)")
    parser.add_argument("--scheduler", type=match.scheduler_address, metavar=match.SCHEDULER_FORM,
                        help="play the games as tasks on this Dask cluster")
    parser.add_argument("--opening-plies", type=match.non_negative, default=3, metavar="N",
                        help="plies drawn among the good moves at the start of each game (default 3)")
    parser.add_argument("--margin", type=match.non_negative, default=60, metavar="CP",
                        help="how far below the best a drawn move may be rated (default 60)")
    parser.add_argument("--probe-depth", type=match.positive, default=7, metavar="D",
                        help="depth of the search that rates the moves of the openings (default 7)")
    parser.add_argument("--check-plies", type=match.non_negative, default=12, metavar="N",
                        help="plies after the kept part in which the game must not be lost by a blunder (default 12)")
    parser.add_argument("--blunder", type=match.positive, default=300, metavar="CP",
                        help="a fall of the loser's score between two plies that rejects the game (default 300)")
    parser.add_argument("--balance", type=match.positive, default=300, metavar="CP",
                        help="largest score after the drawn plies and after the kept part (default 300)")
    parser.add_argument("--max-moves", type=match.positive, default=160, metavar="N",
                        help="plies after which a game of self-play is a draw (default 160)")
    parser.add_argument("--program", help="the tovik55 program (default: the one beside this script)")
    parser.add_argument("--games-out", metavar="FILE", help="also write the games played, with their scores")
    parser.add_argument("--quiet", action="store_true", help="no progress line")
    return parser


def find_program(given):
    if given:
        return os.path.abspath(given)
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "tovik55"), os.path.join(os.path.dirname(here), "build", "bin", "tovik55")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    sys.exit("tovik55 book generate: no tovik55 program found (use --program)")


def engine_options(program):
    """The self-play settings: no book, the strong search if there is one, else the largest depth."""
    probe = match.Engine([program, "usi"], "probe", [], "", 30)
    try:
        probe.start()
    except match.EngineFailure as failure:
        sys.exit("tovik55 book generate: %s" % failure)
    lines = probe.handshake
    probe.stop()
    options = [("BookFile", "<empty>", False)]
    for line in lines:
        words = line.split()
        if words[:2] != ["option", "name"] or len(words) < 3:
            continue
        name = words[2]
        if name == "Search" and "strong" in words:
            options.append(("Search", "strong", False))
        elif name == "Depth" and "max" in words:
            options.append(("Depth", words[words.index("max") + 1], False))
    return options


class Rater:
    """Rates the moves of a position with a fixed-depth search of each reply, cached."""

    def __init__(self, program, options, depth):
        self.engine = match.Engine([program, "usi"], "rater", options, "", 60)
        self.engine.start()
        self.depth = depth
        self.cache = {}

    def good_moves(self, board, moves, margin):
        key = tuple(moves)
        if key not in self.cache:
            rated = []
            for move in sorted(board.legal_moves()):
                _, _, _, score = self.engine.best_move(match.position_command(match.START_SFEN, moves + [move]),
                                                       "depth %d" % self.depth, 60, "timeout")
                # The reply's score is the opponent's; a position without a reply is won. The last
                # two iterations are averaged, as the think's scores swing between odd and even depths.
                scores = self.engine.iteration_scores
                if score is not None and self.depth - 1 in scores and self.depth in scores:
                    score = (scores[self.depth - 1] + scores[self.depth]) / 2
                rated.append((move, match.MATE_SCORE if score is None else -score))
            best = max(score for _, score in rated)
            self.cache[key] = [move for move, score in rated if score >= best - margin]
        return self.cache[key]

    def close(self):
        self.engine.stop()


def openings(count, plies, seed, rater, margin):
    """`count` openings, each drawn anew (up to a number of tries) until it differs from those before."""
    import random
    rng = random.Random(seed)
    result, seen = [], set()
    for _ in range(count):
        for _ in range(20):
            board, moves = match.Board(), []
            for _ in range(plies):
                good = rater.good_moves(board, moves, margin)
                if not good:
                    break
                moves.append(rng.choice(good))
                board.play(moves[-1])
            if tuple(moves) not in seen:
                break
        seen.add(tuple(moves))
        result.append(moves)
    return result


def judged(record, args):
    """The kept line of a game, or None and why not."""
    if record["fault"]:
        return None, "fault"
    moves, opening = record["moves"], record["opening_plies"]
    if len(moves) < args.plies + args.check_plies:
        return None, "ended early"
    # A line that shuffles back to a position it had is no opening.
    board, keys = match.Board(), set()
    for move in moves[:args.plies]:
        keys.add(board.key())
        board.play(move)
        if board.key() in keys:
            return None, "repetition"
    # Scores from SENTE's view, one per engine move (ply opening + i), and the
    # mean of each two in a row, which cancels the swing between odd and even plies.
    sente_view = []
    for i, score in enumerate(record["scores"][:args.plies + args.check_plies - opening + 1]):
        if score is None:
            return None, "no score"
        sente_view.append(score if (opening + i) % 2 == 0 else -score)
    if any(abs(score) >= match.MATE_SCORE - 1000 for score in sente_view):
        return None, "mate"
    smooth = [(a + b) / 2 for a, b in zip(sente_view, sente_view[1:])]
    if abs(smooth[0]) > args.balance:
        return None, "opening"
    if abs(smooth[args.plies - opening]) > args.balance:
        return None, "unbalanced"
    # The side that lost the game must not have lost it here: no sudden fall of its score.
    # +1 when GOTE lost (its fall is a rise from SENTE's view), -1 when SENTE lost.
    loser_fall = {"1-0": 1, "0-1": -1}.get(record["result"], 0)
    for a, b in zip(smooth, smooth[1:]):
        if loser_fall and (b - a) * loser_fall > args.blunder:
            return None, "blunder"
    return moves[:args.plies], None


def main():
    parser = build_parser()
    args = parser.parse_args()
    if args.scheduler:
        match.rerun_with_dask_python(__file__)
    if args.opening_plies > args.plies:
        parser.error("--opening-plies (%d) is more than --plies (%d)" % (args.opening_plies, args.plies))
    if args.movetime and args.nodes:
        parser.error("--movetime and --nodes cannot be combined")
    if not args.nodes and not args.movetime:
        args.movetime = DEFAULT_MOVETIME
    program = find_program(args.program)
    out_dir = os.path.dirname(os.path.abspath(args.out))
    if not os.path.isdir(out_dir):
        parser.error("no directory for '%s'" % args.out)
    began = time.monotonic()
    # A scheduler that cannot be reached is found before the openings are drawn.
    client = None
    if args.scheduler:
        try:
            client = match.dask_client(args.scheduler)
        except match.SetupError as error:
            sys.stderr.write("tovik55 book generate: %s\n" % error)
            return 2
    options = engine_options(program)
    say = (lambda text: None) if args.quiet else (lambda text: (sys.stderr.write(text + "\n"), sys.stderr.flush()))
    say("book generate: engine options %s" % ", ".join("%s=%s" % (n, v) for n, v, _ in options))

    rater = Rater(program, options, args.probe_depth)
    try:
        lines = openings(args.games, args.opening_plies, args.seed, rater, args.margin)
    finally:
        rater.close()
    say("book generate: %d openings (%d distinct) in %.0f s" % (len(lines), len(set(map(tuple, lines))),
                                                               time.monotonic() - began))

    go = "nodes %d" % args.nodes if args.nodes else "movetime %d" % args.movetime
    side = {"words": [program, "usi"], "options": options, "go": go, "swap_clock": False}
    config = {"variant": "", "timeout": max(30.0, 20 * args.movetime / 1000.0) if args.movetime else 60.0,
              "max_moves": args.max_moves, "referee": None, "cwd": os.getcwd(), "log": False,
              "engine1": side, "engine2": dict(side)}
    tasks = [{"number": n + 1, "sfen": match.START_SFEN, "opening": lines[n], "engine1_sente": True}
             for n in range(args.games)]

    lock = threading.Lock()
    stop = threading.Event()
    records = {}
    reasons = {}
    played_at = time.monotonic()

    def on_result(record):
        with lock:
            if record["number"] in records:
                return
            line, reason = judged(record, args)
            record["kept"] = line
            records[record["number"]] = record
            if reason:
                reasons[reason] = reasons.get(reason, 0) + 1
            done = len(records)
            rate = done / max(time.monotonic() - played_at, 1e-6)
            kept = sum(1 for r in records.values() if r["kept"])
            say("book generate: %d/%d games, %d kept, %.1f games/min, %s left" % (
                done, args.games, kept, 60 * rate, match.duration((args.games - done) / rate)))

    interrupted = []

    def on_interrupt(signum, frame):
        if not interrupted:
            sys.stderr.write("book generate: interrupted; writing the book from the games finished\n")
        interrupted.append(signum)
        stop.set()
        match.kill_engines()

    signal.signal(signal.SIGINT, on_interrupt)
    signal.signal(signal.SIGTERM, on_interrupt)
    lost = None
    try:
        if args.scheduler:
            lost = match.run_dask(tasks, config, args.scheduler, on_result, stop, match.run_key("book", args.seed),
                                  client)
        else:
            match.run_local(tasks, config, args.jobs, on_result, stop)
    except match.SetupError as error:
        sys.stderr.write("tovik55 book generate: %s\n" % error)
        if not records:
            return 2
        lost = str(error)
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    # Games missing from a run that was not interrupted are lost work: the book
    # is still written from the others, and the run says how many there were.
    partial = None
    if not interrupted and len(records) < args.games:
        partial = "%d of %d games finished: %s" % (len(records), args.games, lost or "games were lost")

    finished = [records[n] for n in sorted(records)]
    if interrupted:
        # The games cut short by the interrupt end as crashes and are not kept.
        finished = [r for r in finished if not r["fault"]]
    if args.games_out:
        with open(args.games_out, "w") as stream:
            for record in finished:
                stream.write("# game %d: %s (%s), %d plies, %s\n" % (
                    record["number"], record["result"], record["reason"], len(record["moves"]),
                    "kept" if record["kept"] else "not kept"))
                stream.write(match.position_command(record["sfen"], record["moves"]) + "\n")
                stream.write("# scores " + " ".join("-" if s is None else str(s) for s in record["scores"]) + "\n")
    seen, kept = set(), []
    for record in finished:
        if record["kept"] and tuple(record["kept"]) not in seen:
            seen.add(tuple(record["kept"]))
            kept.append(record["kept"])
    if not kept:
        sys.stderr.write("tovik55 book generate: no game was kept; no book written\n")
        if partial:
            sys.stderr.write("tovik55 book generate: partial: %s\n" % partial)
            return match.EXIT_PARTIAL
        return 1
    with tempfile.NamedTemporaryFile("w", suffix=".games", delete=False) as stream:
        stream.write("".join(" ".join(line) + "\n" for line in kept))
        games_file = stream.name
    try:
        built = subprocess.run([program, "book", "build", args.out, games_file], capture_output=True, text=True)
    finally:
        os.unlink(games_file)
    if built.returncode != 0:
        sys.stderr.write(built.stdout + built.stderr)
        sys.stderr.write("tovik55 book generate: writing the book failed\n")
        return 1
    dumped = subprocess.run([program, "book", "dump", args.out], capture_output=True, text=True)
    if dumped.returncode != 0 or dumped.stdout.splitlines() != [" ".join(line) for line in kept]:
        sys.stderr.write(dumped.stderr)
        sys.stderr.write("tovik55 book generate: the book read back differs from the lines written\n")
        return 1
    rejected = ", ".join("%s %d" % item for item in sorted(reasons.items())) or "none"
    print("%s: %d records (%d plies each) from %d games, %d duplicates merged; not kept: %s; %s%s" % (
        args.out, len(kept), args.plies, len(finished), sum(1 for r in finished if r["kept"]) - len(kept), rejected,
        match.duration(time.monotonic() - began), "; partial: " + partial if partial else ""))
    if partial:
        sys.stderr.write("tovik55 book generate: %s\n" % partial)
        return match.EXIT_PARTIAL
    return 130 if interrupted else 0


if __name__ == "__main__":
    sys.exit(main())
