# SPDX-License-Identifier: GPL-3.0-or-later
"""A USI engine on pipes, read line by line as it answers: the engine
process of the checks that compare tovik55 with fairy-stockfish."""

import subprocess


class UsiPipe:
    def __init__(self, words, name, env=None, stderr=subprocess.DEVNULL):
        self.name = name
        self.process = subprocess.Popen(words, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                        text=True, bufsize=1, env=env)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def read_until(self, done):
        """The lines (without their line ends) up to and including the first
        for which done() holds; done() sees it without surrounding blanks."""
        lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("%s ended its output; so far: %s" % (self.name, lines[-5:]))
            lines.append(line.rstrip("\n"))
            if done(lines[-1].strip()):
                return lines

    def close(self):
        try:
            self.send("quit")
            self.process.wait(timeout=5)
        except Exception:
            self.process.kill()
