#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""`tovik55 nnue relabel` on records of a few self-play games: each written
record is its input record with the score of the USI engine's own search of
that position at the same node count (and the capture bit of its move),
in the input's order; bad inputs are refused before any search.

Usage: nnue_relabel_check.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
BIN = os.path.join(BUILD, "bin", "tovik55")
ENV = {k: v for k, v in os.environ.items() if not k.startswith("TOVIK55_")}
ENV.update({"TOVIK55_CONSOLE": "off", "TOVIK55_BOOK": "/nonexistent/no-book.bin"})
NODES = 1500
LETTERS = {1: "P", 4: "S", 5: "G", 6: "B", 7: "R", 8: "K", 9: "+P", 12: "+S", 14: "+B", 15: "+R"}

failures = []


def check(label, condition, detail=""):
    if not condition:
        failures.append(f"{label}: {detail}")


def run(args, **kwargs):
    return subprocess.run([BIN] + args, env=ENV, capture_output=True, timeout=300, **kwargs)


def records_of(path):
    data = open(path, "rb").read()
    return [data[i:i + 32] for i in range(0, len(data), 32)]


def score_of(record):
    return int.from_bytes(record[29:31], "little", signed=True)


def sfen_of(record):
    rows = []
    for rank in range(5):
        row, empty = "", 0
        for file in range(5, 0, -1):
            code = record[(file - 1) * 5 + rank]
            if code == 0:
                empty += 1
                continue
            if empty:
                row, empty = row + str(empty), 0
            letter = LETTERS[code & 15]
            row += letter if code & 0x10 else letter.lower()
        rows.append(row + (str(empty) if empty else ""))
    hands = record[26] | record[27] << 8 | record[28] << 16
    hand = ""
    for owner in range(2):
        for kind in (4, 3, 2, 1, 0):
            count = hands >> (2 * (owner * 5 + kind)) & 3
            if count:
                letter = "PSGBR"[kind]
                hand += (str(count) if count > 1 else "") + (letter if owner == 0 else letter.lower())
    return "%s %s %s 1" % ("/".join(rows), "w" if record[25] & 1 else "b", hand or "-")


def usi_scores(sfens):
    """The final score of `go nodes NODES` on each position, each from a cleared table."""
    engine = subprocess.Popen([BIN, "usi"], env=ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def send(line):
        engine.stdin.write(line + "\n")
        engine.stdin.flush()

    send("setoption name USI_Hash value 4")
    scores = []
    for sfen in sfens:
        # Each think runs to its node limit: the next command waits for its bestmove.
        for line in ("usinewgame", f"position sfen {sfen}", f"go nodes {NODES}"):
            send(line)
        last = None
        for line in engine.stdout:
            words = line.split()
            if words[:1] == ["info"] and "score" in words and "bound" not in line:
                at = words.index("score")
                last = (words[at + 1], int(words[at + 2]))
            elif words[:1] == ["bestmove"]:
                break
        scores.append(last)
    send("quit")
    engine.wait(timeout=60)
    return scores


with tempfile.TemporaryDirectory() as work:
    data = os.path.join(work, "data.bin")
    made = run(["nnue", "data", data, "--games", "3", "--nodes", "200", "--seed", "7"])
    check("nnue data", made.returncode == 0, made.stderr.decode()[-300:])
    before = records_of(data)

    out = os.path.join(work, "relabelled.bin")
    done = run(["nnue", "relabel", data, out, "--nodes", str(NODES), "--jobs", "2", "--cold"])
    err = done.stderr.decode()
    check("relabel", done.returncode == 0 and f"records written to {out}" in err, err[-300:])
    after = records_of(out)
    check("relabel keeps most records", len(before) > 20 and len(after) > len(before) // 2,
          f"{len(after)} of {len(before)}")

    # Each written record is an input record, in order, with only the score
    # and the capture bit changed.
    position = 0
    matched = []
    for record in after:
        key = record[:25] + bytes([record[25] & 1]) + record[26:29] + record[31:]
        while position < len(before) and \
                before[position][:25] + bytes([before[position][25] & 1]) + before[position][26:29] + \
                before[position][31:] != key:
            position += 1
        check("record kept in order", position < len(before), sfen_of(record))
        if position < len(before):
            matched.append((before[position], record))
            position += 1
    check("scores changed", any(score_of(old) != score_of(new) for old, new in matched), "no score moved")

    # The score is the search's own at that node count: the USI engine's.
    sample = after[:: max(1, len(after) // 8)]
    scores = usi_scores([sfen_of(record) for record in sample])
    for record, score in zip(sample, scores):
        check(f"score of {sfen_of(record)}", score == ("cp", score_of(record)),
              f"relabel wrote {score_of(record)}, the USI search says {score}")
    check("a USI score per position", len(scores) == len(sample), f"{len(scores)} of {len(sample)}")

    # Bad inputs: refused with exit 2 before any search, and no OUT left.
    raw = open(data, "rb").read()
    kings = bytearray(raw)
    king = next(i for i in range(25) if kings[32 + i] == 0x18)
    kings[32 + king] = 0x15  # record 2 loses SENTE's king for a gold
    for name, content, message in [
            ("truncated", raw[:-5], f"holds {len(raw) - 5} bytes, not whole 32-byte records"),
            ("no king", bytes(kings), "record 2 (byte 32) is no position: each side needs exactly one king"),
            ("bad code", raw[:3] + b"\x13" + raw[4:], "record 1 (byte 0) is no position: piece code 19")]:
        path = os.path.join(work, name + ".bin")
        open(path, "wb").write(content)
        target = os.path.join(work, name + ".out")
        refused = run(["nnue", "relabel", path, target])
        err = refused.stderr.decode()
        check(name, refused.returncode == 2 and message in err and not os.path.exists(target),
              f"exit {refused.returncode}, {err!r}")

for failure in failures:
    print("nnue_relabel_check:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
