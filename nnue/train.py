#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Trains the strong search's evaluation network on `tovik55 nnue data` records.

Reads the 32-byte position records (nnue/record.h, memory-mapped, so that tens
of millions of them fit in the page cache), trains the float network
of nnue/network.h on a mix of the search's score and the game's result,
prints the loss on held-out positions after every epoch, then quantises the
weights and writes the net file (the header of nnue/network.h) and, beside
it, a check file: positions of the held-out data as SFEN with the float
network's score and the integer net's, which the tests compare with the
engine's.

Usage: train.py DATA ... --out NET [--epochs N] [--batch B] [--lr R]
                [--lambda L] [--threads T] [--seed S] [--max-positions N]
Needs Debian's python3-torch and python3-numpy (the system python3).
"""
import argparse
import os
import struct
import sys
import time

# OpenBLAS's own threads, started beside torch's for the small matrix products
# here, spin and take the machine's cores: an epoch of 600 000 records on 4
# threads ran in 47 s with them and in 22 s without. Torch alone parallelises.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch import nn  # noqa: E402

KING_SQUARES = 25
PIECE_FEATURES = 2 * 9 * 25
ENEMY_KING_FEATURES = 25
HAND_FEATURES = 2 * 5 * 2
PER_KING = PIECE_FEATURES + ENEMY_KING_FEATURES + HAND_FEATURES
FEATURES = KING_SQUARES * PER_KING
WIDTH = 128
HIDDEN = 32
WEIGHT_SHIFT = 10
ACTIVATION_MAX = 512  # the integer of an accumulator value or a hidden activation of 1
# The accumulator's activation is its value clipped to 0..1 and squared. In
# integers: the clipped value (0..512) squared and shifted right by
# SQUARE_SHIFT, an activation of 1 being SQUARED_MAX (8192ths, 16 times finer
# than the accumulator's 512ths, so that small values keep their square).
SQUARE_SHIFT = 5
SQUARED_MAX = ACTIVATION_MAX * ACTIVATION_MAX >> SQUARE_SHIFT
# With 2 x WIDTH inputs of at most SQUARED_MAX, the first hidden layer's
# 32-bit sums stay below 2^31 when its weights are within HIDDEN1_LIMIT and
# its biases within HIDDEN1_BIAS_LIMIT (in units of 1).
HIDDEN1_LIMIT = 1016 / 1024
HIDDEN1_BIAS_LIMIT = 1.0
# The first hidden layer's sums are in 8192ths x 1024ths; this shift takes them to 512ths.
HIDDEN1_SHIFT = WEIGHT_SHIFT + 4
OUTPUT_SCALE = 1000
FORMAT_VERSION = 2
MAGIC = b"T55NNUE\n"
# The logistic that turns a score into an expected result, in engine units.
SCORE_SCALE = 600.0

RECORD = np.dtype([("board", "u1", 25), ("flags", "u1"), ("hand", "u1", 3), ("score", "<i2"), ("result", "i1")])
SENTE, GOTE = 0x10, 0x20
KING = 8
# Kind (code & 15) to the feature's kind index; -1 for none and the king.
KIND_INDEX = np.array([-1, 0, -1, -1, 1, 2, 3, 4, -1, 5, -1, -1, 6, -1, 7, 8], dtype=np.int64)
HAND_KINDS = "PSGBR"
LETTERS = {1: "P", 4: "S", 5: "G", 6: "B", 7: "R", 8: "K", 9: "+P", 12: "+S", 14: "+B", 15: "+R"}


def fnv1a(data, value=2166136261):
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def architecture_hash():
    layout = "features %dx%d accumulator %d squared %d hidden %dx2 one %d shift %d scale %d" % (
        KING_SQUARES, PER_KING, WIDTH, SQUARED_MAX, HIDDEN, ACTIVATION_MAX, WEIGHT_SHIFT, OUTPUT_SCALE)
    return fnv1a(layout.encode())


def hands_of(records):
    """Counts (N, 10): SENTE's P S G B R, then GOTE's."""
    packed = records["hand"].astype(np.int64)
    bits = packed[:, 0] | packed[:, 1] << 8 | packed[:, 2] << 16
    return np.stack([(bits >> (2 * i)) & 3 for i in range(10)], axis=1)


def features_of(records, perspective):
    """Feature indices (N, 45) of one perspective (SENTE or GOTE), FEATURES for none."""
    board = records["board"].astype(np.int64)
    n = len(records)
    squares = np.arange(25)
    oriented = squares if perspective == SENTE else 24 - squares
    own_king = board == (perspective | KING)
    king_square = np.where(own_king.any(axis=1), own_king.argmax(axis=1), 0)
    base = oriented[king_square] * PER_KING
    kinds = KIND_INDEX[board & 15]
    colour = np.where((board & 0x30) == perspective, 0, 1)
    piece = base[:, None] + (colour * 9 + kinds) * 25 + oriented[None, :]
    enemy_king = board == ((SENTE + GOTE - perspective) | KING)
    piece = np.where(kinds >= 0, piece, np.where(enemy_king, base[:, None] + PIECE_FEATURES + oriented[None, :],
                                                  FEATURES))
    piece = np.where(board == 0, FEATURES, piece)
    hands = hands_of(records)
    hand = np.full((n, 20), FEATURES, dtype=np.int64)
    for owner in range(2):
        colour_of_owner = 0 if (owner == 0) == (perspective == SENTE) else 1
        for kind in range(5):
            count = hands[:, owner * 5 + kind]
            for k in range(2):
                index = base + PIECE_FEATURES + ENEMY_KING_FEATURES + (colour_of_owner * 5 + kind) * 2 + k
                hand[:, (owner * 5 + kind) * 2 + k] = np.where(count > k, index, FEATURES)
    return np.concatenate([piece, hand], axis=1)


def batch_tensors(records):
    gote = (records["flags"] & 1).astype(bool)
    sente_features = features_of(records, SENTE)
    gote_features = features_of(records, GOTE)
    own = np.where(gote[:, None], gote_features, sente_features)
    other = np.where(gote[:, None], sente_features, gote_features)
    score = records["score"].astype(np.float32)
    result = (records["result"].astype(np.float32) + 1) / 2
    return torch.from_numpy(own), torch.from_numpy(other), torch.from_numpy(score), torch.from_numpy(result)


class Network(nn.Module):
    def __init__(self):
        super().__init__()
        # Features by king square, and the same features regardless of the
        # king (merged into the first at export), which learn from every position.
        self.feature = nn.EmbeddingBag(FEATURES + 1, WIDTH, mode="sum", padding_idx=FEATURES)
        self.factor = nn.EmbeddingBag(PER_KING + 1, WIDTH, mode="sum", padding_idx=PER_KING)
        self.feature_bias = nn.Parameter(torch.zeros(WIDTH))
        self.hidden1 = nn.Linear(2 * WIDTH, HIDDEN)
        self.hidden2 = nn.Linear(HIDDEN, HIDDEN)
        self.output = nn.Linear(HIDDEN, 1)
        with torch.no_grad():
            self.feature.weight.normal_(0, 0.05)
            self.factor.weight.normal_(0, 0.05)
            self.feature.weight[FEATURES].zero_()
            self.factor.weight[PER_KING].zero_()
            self.feature_bias.fill_(0.1)

    def accumulate(self, features):
        factor = torch.where(features == FEATURES, torch.full_like(features, PER_KING), features % PER_KING)
        return self.feature(features) + self.factor(factor) + self.feature_bias

    def forward(self, own, other):
        x = torch.cat([self.accumulate(own), self.accumulate(other)], dim=1).clamp(0, 1) ** 2
        x = self.hidden1(x).clamp(0, 1)
        x = self.hidden2(x).clamp(0, 1)
        return self.output(x).squeeze(1)

    def clip(self):
        # Within these limits no 32-bit sum of the integer net can overflow:
        # the first hidden layer's inputs are squares in 8192ths, the later
        # ones' are in 512ths (32 inputs x 512 x 8192 is far below 2^31).
        with torch.no_grad():
            self.hidden1.weight.clamp_(-HIDDEN1_LIMIT, HIDDEN1_LIMIT)
            self.hidden1.bias.clamp_(-HIDDEN1_BIAS_LIMIT, HIDDEN1_BIAS_LIMIT)
            for layer in (self.hidden2, self.output):
                layer.weight.clamp_(-8.0, 8.0)


def loss_of(model, batch, mix):
    own, other, score, result = batch
    predicted = torch.sigmoid(model(own, other) * OUTPUT_SCALE / SCORE_SCALE)
    target = mix * torch.sigmoid(score / SCORE_SCALE) + (1 - mix) * result
    return ((predicted - target) ** 2).mean()


def quantised(model):
    """The integer arrays of the net file, in file order."""
    def rounded(tensor, scale, low, high, dtype):
        return np.clip(np.rint(tensor.detach().numpy().astype(np.float64) * scale), low, high).astype(dtype)
    feature = model.feature.weight.detach()[:FEATURES] + model.factor.weight.detach()[:PER_KING].repeat(KING_SQUARES, 1)
    weight_scale = 1 << WEIGHT_SHIFT
    bias_scale = ACTIVATION_MAX * weight_scale
    hidden1_limit = round(HIDDEN1_LIMIT * weight_scale)
    hidden1_bias_limit = round(HIDDEN1_BIAS_LIMIT * SQUARED_MAX * weight_scale)
    return [
        rounded(model.feature_bias, ACTIVATION_MAX, -32767, 32767, "<i2"),
        rounded(feature, ACTIVATION_MAX, -32767, 32767, "<i2"),
        rounded(model.hidden1.bias, SQUARED_MAX * weight_scale, -hidden1_bias_limit, hidden1_bias_limit, "<i4"),
        rounded(model.hidden1.weight, weight_scale, -hidden1_limit, hidden1_limit, "<i2"),
        rounded(model.hidden2.bias, bias_scale, -2**31, 2**31 - 1, "<i4"),
        rounded(model.hidden2.weight, weight_scale, -8192, 8192, "<i2"),
        rounded(model.output.bias, bias_scale, -2**31, 2**31 - 1, "<i4"),
        rounded(model.output.weight, weight_scale, -8192, 8192, "<i2"),
    ]


def integer_scores(arrays, own, other):
    """The engine's integer evaluation, for the report of the quantisation's error."""
    feature_bias, feature, b1, w1, b2, w2, bo, wo = [a.astype(np.int64) for a in arrays]
    table = np.concatenate([feature, np.zeros((1, WIDTH), dtype=np.int64)])

    def accumulator(indices):
        total = feature_bias + table[indices].sum(axis=1)
        return ((total + 2**15) % 2**16) - 2**15  # 16-bit sums wrap as the engine's do
    x = np.clip(np.concatenate([accumulator(own), accumulator(other)], axis=1), 0, ACTIVATION_MAX)
    x = (x * x) >> SQUARE_SHIFT
    sum1 = x @ w1.T + b1
    assert np.abs(sum1).max() < 2**31, "the first hidden layer's sums overflow 32 bits"
    x = np.clip(sum1 >> HIDDEN1_SHIFT, 0, ACTIVATION_MAX)
    x = np.clip((x @ w2.T + b2) >> WEIGHT_SHIFT, 0, ACTIVATION_MAX)
    out = x @ wo.reshape(-1) + bo[0]
    return np.trunc(out * OUTPUT_SCALE / (ACTIVATION_MAX << WEIGHT_SHIFT)).astype(np.int64)


def sfen_of(record):
    rows = []
    for rank in range(5):
        row, empty = "", 0
        for file in range(5, 0, -1):
            code = int(record["board"][(file - 1) * 5 + rank])
            if code == 0:
                empty += 1
                continue
            if empty:
                row, empty = row + str(empty), 0
            letter = LETTERS[code & 15]
            row += letter if code & SENTE else letter.lower()
        rows.append(row + (str(empty) if empty else ""))
    counts = hands_of(record.reshape(1))[0]
    hand = ""
    for owner in range(2):
        for kind in (4, 3, 2, 1, 0):
            count = int(counts[owner * 5 + kind])
            if count:
                letter = HAND_KINDS[kind] if owner == 0 else HAND_KINDS[kind].lower()
                hand += (str(count) if count > 1 else "") + letter
    return "%s %s %s 1" % ("/".join(rows), "w" if record["flags"] & 1 else "b", hand or "-")


def write_net(path, arrays):
    payload = b"".join(a.tobytes() for a in arrays)
    header = MAGIC + struct.pack("<IIQI4x", FORMAT_VERSION, architecture_hash(), len(payload), fnv1a(payload))
    with open(path, "wb") as out:
        out.write(header + payload)
    return len(header) + len(payload)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("data", nargs="+", help="record files of 'tovik55 nnue data'")
    parser.add_argument("--out", required=True, help="the net file to write; the check file goes beside it")
    parser.add_argument("--epochs", type=int, default=10)
    parser.add_argument("--batch", type=int, default=16384)
    parser.add_argument("--lr", type=float, default=2e-3)
    parser.add_argument("--lambda", dest="mix", type=float, default=0.75,
                        help="weight of the search's score against the game's result in the target (0..1)")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--max-positions", type=int, default=0, help="use at most this many records (0: all)")
    parser.add_argument("--skip-captures", action="store_true",
                        help="leave out positions whose searched move captures")
    args = parser.parse_args()
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    rng = np.random.default_rng(args.seed)
    start = time.time()

    # The records stay on disk (memory-mapped): a batch reads only its own, so
    # tens of millions of them need no more memory than the page cache gives.
    parts = []
    for path in args.data:
        size = os.path.getsize(path)
        if size % RECORD.itemsize:
            sys.exit("%s: %d bytes is not a whole number of %d-byte records" % (path, size, RECORD.itemsize))
        if size:
            parts.append(np.memmap(path, dtype=RECORD, mode="r"))
    if not parts:
        sys.exit("too few positions: 0")
    records = parts[0] if len(parts) == 1 else np.concatenate(parts)
    chosen = np.arange(len(records))
    if args.skip_captures:
        chosen = np.flatnonzero((records["flags"] & 2) == 0)
    if args.max_positions:
        chosen = chosen[:args.max_positions]
    # Held out: every 20th block of up to 4096 records, which keeps most of a game's positions together.
    block = np.arange(len(chosen)) // max(1, min(4096, len(chosen) // 200))
    held_out = chosen[block % 20 == 19]
    training = chosen[block % 20 != 19]
    del block
    if len(training) == 0 or len(held_out) == 0:
        sys.exit("too few positions: %d" % len(chosen))
    print("positions: %d for training, %d held out" % (len(training), len(held_out)), flush=True)

    def batch_at(indices):
        # Sorted, the reads of a batch go through the file in order.
        return batch_tensors(np.asarray(records[np.sort(indices)]))

    model = Network()
    optimiser = torch.optim.Adam(model.parameters(), lr=args.lr)
    schedule = torch.optim.lr_scheduler.CosineAnnealingLR(optimiser, T_max=max(args.epochs, 1))

    def held_out_loss():
        with torch.no_grad():
            total = sum(loss_of(model, batch_at(held_out[i:i + args.batch]), args.mix).item() *
                        len(held_out[i:i + args.batch]) for i in range(0, len(held_out), args.batch))
        return total / len(held_out)
    print("epoch 0: held-out loss %.6f" % held_out_loss(), flush=True)
    for epoch in range(1, args.epochs + 1):
        order = rng.permutation(len(training))
        total, count = 0.0, 0
        batches = (len(order) + args.batch - 1) // args.batch
        for step, i in enumerate(range(0, len(order), args.batch), 1):
            batch = batch_at(training[order[i:i + args.batch]])
            optimiser.zero_grad()
            loss = loss_of(model, batch, args.mix)
            loss.backward()
            optimiser.step()
            model.clip()
            total += loss.item() * len(batch[0])
            count += len(batch[0])
            if step % 200 == 0 and step < batches:
                print("epoch %d: %d of %d batches, training loss %.6f (%.0f s)" % (
                    epoch, step, batches, total / count, time.time() - start), flush=True)
        schedule.step()
        print("epoch %d: training loss %.6f, held-out loss %.6f (%.0f s)" % (
            epoch, total / count, held_out_loss(), time.time() - start), flush=True)

    torch.save(model.state_dict(), args.out + ".pt")
    at_limit = int((model.hidden1.weight.abs() >= HIDDEN1_LIMIT).sum())
    print("first hidden layer: %d of %d weights at the limit %.4f" % (
        at_limit, model.hidden1.weight.numel(), HIDDEN1_LIMIT), flush=True)
    arrays = quantised(model)
    size = write_net(args.out, arrays)
    # Quantisation error on the held-out positions, and the check positions for the tests.
    sample = np.asarray(records[held_out[:4096]])
    own, other, _, _ = batch_tensors(sample)
    with torch.no_grad():
        floats = (model(own, other) * OUTPUT_SCALE).numpy()
    integers = integer_scores(arrays, own.numpy(), other.numpy())
    error = np.abs(floats - integers)
    print("integer against float network on %d held-out positions: mean %.2f, max %.2f score units" % (
        len(sample), error.mean(), error.max()))
    check = os.path.splitext(args.out)[0] + ".check"
    with open(check, "w") as out:
        out.write("# Held-out positions with the float network's score for the side to move and\n"
                  "# the integer net's; written by nnue/train.py beside the net, read by the tests.\n")
        for i in range(min(64, len(sample))):
            out.write("%s score %.3f integer %d\n" % (sfen_of(sample[i]), floats[i], integers[i]))
    print("wrote %s (%d bytes) and %s in %.0f s" % (args.out, size, check, time.time() - start))


if __name__ == "__main__":
    main()
