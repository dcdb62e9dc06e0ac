#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tovik55 play in a pseudo-terminal, as a player uses it.

Each session starts the program on a pty, types lines and reads the screen:
  - mates typed in Japanese and in USI end the game, and an engine that
    mates ends it as well;
  - a whole game against the engine (depth 2) to its end, the player's moves
    drawn from the program's own list of legal moves;
  - takeback, help, a move that is not legal, an unreadable move;
  - the board and the moves in Shift-JIS with --encoding shift-jis (typed
    input too), and the end of the input ends the program cleanly (status 0).

Usage: play_check.py BUILD
"""
import os
import pty
import random
import re
import select
import subprocess
import sys
import time

failures = []


class Session:
    def __init__(self, program, args, encoding="utf-8"):
        self.encoding = encoding
        master, slave = pty.openpty()
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TOVIK55_SHIPPED_BOOK="")
        self.process = subprocess.Popen([program, "play"] + args, stdin=slave, stdout=slave, stderr=slave, env=env,
                                        close_fds=True)
        os.close(slave)
        self.master = master
        self.screen = b""

    def text(self):
        return self.screen.decode(self.encoding, "replace")

    def read_until(self, pattern, timeout=60):
        """The screen since the last call, once `pattern` (a regex) shows in it."""
        start = len(self.screen)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, self.screen[start:].decode(self.encoding, "replace")):
                return self.screen[start:].decode(self.encoding, "replace")
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    break
                if not data:
                    break
                self.screen += data
        raise TimeoutError("no %r on the screen; it ends with:\n%s" % (pattern, self.text()[-1500:]))

    def type(self, line):
        os.write(self.master, (line + "\n").encode(self.encoding))

    def end_of_input(self):
        os.write(self.master, b"\x04")
        status = self.process.wait(timeout=30)
        os.close(self.master)
        return status


def check(name, condition, detail=""):
    if condition:
        print("ok   " + name)
    else:
        failures.append(name)
        print("FAIL " + name + ("\n" + detail if detail else ""))


PROMPT = r"(to move|)> $"
# SENTE to move, GOTE's king on 1a, a SENTE gold on 2c and one in hand: G*1b mates.
MATE_IN_ONE = "4k/5/3G1/5/K4 b G 1"


def mates(program):
    for label, move in (("Japanese", "１二金打"), ("half-width Japanese", "12金打"), ("USI", "G*1b")):
        session = Session(program, ["--sfen", MATE_IN_ONE, "--depth", "2"])
        session.read_until(PROMPT)
        session.type(move)
        screen = session.read_until(r"Game over")
        check("a mate typed in %s ends the game" % label, "▲１二金打  G*1b" in screen and
              "SENTE wins: GOTE is mated" in screen, screen)
        check("the end of the input after a mate exits 0", session.end_of_input() == 0)
    session = Session(program, ["--sfen", MATE_IN_ONE, "--side", "gote", "--depth", "2"])
    screen = session.read_until(r"Game over")
    check("the engine mates in one and the game ends", "G*1b" in screen and "SENTE wins: GOTE is mated" in screen,
          screen)
    session.end_of_input()


def whole_game(program):
    generator = random.Random(1)
    session = Session(program, ["--depth", "2"])
    session.read_until(PROMPT)
    plies = 0
    while plies < 300:
        session.type("moves")
        listing = session.read_until(PROMPT + r"|Game over")
        if "Game over" in listing or "The game is over" in listing:
            break
        legal = re.findall(r"(?:^|\s)([1-5][a-e][1-5][a-e]\+?|[PSGBR]\*[1-5][a-e]) ", listing)
        if not legal:
            check("the legal moves are listed", False, listing)
            break
        session.type(generator.choice(legal))
        screen = session.read_until(r"to move> $|Game over")
        plies += 2
        if "Game over" in screen:
            break
    ending = re.search(r"Game over, ([^.]*)\.", session.text())
    check("a whole game against the engine ends (%s after about %d plies)" % (ending.group(1) if ending else "-",
                                                                              plies),
          ending is not None and "is not a legal move" not in session.text())
    check("the end of the input after the game exits 0", session.end_of_input() == 0)


def board_move_before_drop(program):
    # Without 打 the gold on the board moves, as the notation says.
    session = Session(program, ["--sfen", MATE_IN_ONE, "--depth", "2"])
    session.read_until(PROMPT)
    session.type("12金")
    check("a move without 打 is the board move", "▲１二金(23)  2c1b" in session.read_until(PROMPT))
    session.end_of_input()


def commands(program):
    session = Session(program, ["--depth", "2"])
    start = session.read_until(PROMPT)
    session.type("help")
    check("help lists the commands", "undo" in session.read_until(r"quit.*\n.*> $"))
    session.type("9z9z")
    check("an unreadable move is explained", "a Japanese move starts with its square" in session.read_until(PROMPT))
    session.type("5d5b")
    check("a move that is not legal is refused", "is not a legal move here" in session.read_until(PROMPT))
    session.type("５三歩")
    reply = session.read_until(r"thinks(.|\n)*SENTE to move> $")
    check("a Japanese move is played and the engine replies", "▲５三歩(54)  5d5c" in reply and "△" in reply, reply)
    session.type("undo")
    board = session.read_until(PROMPT)
    first = start[start.index("△GOTE"):start.index("▲SENTE  hand")]
    check("undo takes back the move and the reply", "Taken back." in board and first in board, board)
    session.type("quit")
    check("quit exits 0", session.process.wait(timeout=30) == 0)
    os.close(session.master)


def shift_jis(program):
    session = Session(program, ["--sfen", MATE_IN_ONE, "--depth", "2", "--encoding", "shift-jis"], encoding="cp932")
    session.read_until(PROMPT)
    check("the board is in Shift-JIS", "玉".encode("cp932") in session.screen and
          "玉".encode("utf-8") not in session.screen)
    session.type("１二金打")
    screen = session.read_until(r"Game over")
    check("a move typed in Shift-JIS is read", "GOTE is mated" in screen, screen)
    check("the end of the input exits 0", session.end_of_input() == 0)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    program = os.path.join(build, "bin", "tovik55")
    for part in (mates, board_move_before_drop, commands, shift_jis, whole_game):
        try:
            part(program)
        except (TimeoutError, subprocess.TimeoutExpired, OSError) as error:
            check(part.__name__, False, str(error))
    if failures:
        print("play check: %d failure(s)" % len(failures))
        return 1
    print("play check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
