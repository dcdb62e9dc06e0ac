#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The network's whole loop on a small scale: self-play records from
# `tovik55 nnue data`, an epoch of nnue/train.py on them, and the USI engine
# thinking with the net written (EvalFile). Needs python3-torch (make test-nnue
# installs it). Usage: nnue_train_roundtrip.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
tovik55="$build/bin/tovik55"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "nnue_train_roundtrip: $*" >&2; exit 1; }

"$tovik55" nnue data "$work/data.bin" --games 30 --nodes 300 --jobs 2 --seed 3 2>"$work/data.log" ||
    fail "nnue data failed: $(tail -3 "$work/data.log")"
size=$(stat -c %s "$work/data.bin")
[ "$size" -gt 0 ] && [ $((size % 32)) -eq 0 ] || fail "data.bin holds $size bytes, not whole records"
grep -q "positions written to" "$work/data.log" || fail "no summary line: $(tail -1 "$work/data.log")"

/usr/bin/python3 nnue/train.py "$work/data.bin" --out "$work/net.nnue" --epochs 1 --threads 1 --batch 256 \
    >"$work/train.log" 2>&1 || fail "train.py failed: $(tail -5 "$work/train.log")"
grep -q "^epoch 1: training loss .*held-out loss" "$work/train.log" || fail "no epoch line: $(cat "$work/train.log")"
[ -s "$work/net.check" ] || fail "no check file beside the net"

out=$(printf 'setoption name EvalFile value %s\nsetoption name Evaluation value network\nisready\nposition startpos moves 2e3d 4a3b\ngo depth 4\n' \
    "$work/net.nnue" | "$tovik55" usi)
if grep -q "info string EvalFile" <<<"$out"; then fail "the trained net was refused: $(grep EvalFile <<<"$out")"; fi
grep -q "^bestmove " <<<"$out" || fail "no bestmove: $out"
echo "nnue_train_roundtrip: ok ($((size / 32)) positions)"
