#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tovik55 tune: a few self-play games at a tiny node budget in two jobs, the
# fit of the weights to them, the fitted line taken by the USI option, and
# bad usage named.
set -uo pipefail
build=$(realpath "${1:-build}")
bin="$build/bin/tovik55"
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d /tmp/tovik55-tune-check-XXXXXX)
trap 'rm -rf "$dir"' EXIT

"$bin" tune generate "$dir/games.txt" --games 6 --jobs 2 --nodes 300 --random-plies 4 --seed 3 2>"$dir/err.txt" ||
    fail "generate exited $?: $(cat "$dir/err.txt")"
[ "$(wc -l <"$dir/games.txt")" -eq 6 ] || fail "games written: $(cat "$dir/games.txt")"
grep -vqE '^(1-0|0-1|1/2-1/2)( [1-5PSGBR][a-e*1-5][1-5][a-e]\+?)+$' "$dir/games.txt" && fail "malformed game line"
[ "$(grep -c '^tovik55 tune generate: game [1-6] of 6: ' "$dir/err.txt")" -eq 6 ] || fail "progress: $(cat "$dir/err.txt")"
ls "$dir"/games.txt.part* >/dev/null 2>&1 && fail "job files left behind"
# The same seed plays the same games, whatever the number of jobs.
"$bin" tune generate "$dir/again.txt" --games 6 --nodes 300 --random-plies 4 --seed 3 2>/dev/null || fail "generate again"
[ "$(sort "$dir/games.txt")" = "$(sort "$dir/again.txt")" ] || fail "the games depend on the jobs"

out=$("$bin" tune fit "$dir/games.txt" --skip 4 --iterations 50 --holdout 0 --fix pawn 2>"$dir/err.txt") ||
    fail "fit exited $?: $(cat "$dir/err.txt")"
grep -q '^tovik55 tune fit: [0-9]* quiet positions' "$dir/err.txt" || fail "fit progress: $(cat "$dir/err.txt")"
grep -q '^tovik55 tune fit: iteration 50 of 50, error ' "$dir/err.txt" || fail "fit iterations: $(cat "$dir/err.txt")"
grep -qE '^pawn +(-?[0-9]+) +\1$' <<<"$out" || fail "a fixed weight moved: $out"
weights=$(echo "$out" | tail -n 1)
grep -qE '^pawn=-?[0-9]+(,[a-zA-Z]+=-?[0-9]+){20,}$' <<<"$weights" || fail "fitted line: $weights"
reply=$(printf 'setoption name EvalWeights value %s\nposition startpos moves 5e4d\ngo depth 3\n' "$weights" |
        TOVIK55_SHIPPED_BOOK= "$bin" usi 2>&1)
grep -q "info string EvalWeights" <<<"$reply" && fail "the USI engine refused the fitted weights: $reply"
grep -q '^bestmove ' <<<"$reply" || fail "no answer with the fitted weights: $reply"
# The option reaches the search (with the linear evaluation, which it weighs):
# another mobility weight, another score.
scores() {
    printf 'setoption name Evaluation value linear\nsetoption name EvalWeights value %s\nposition startpos moves 5e4d\ngo depth 2\n' "$1" |
        TOVIK55_SHIPPED_BOOK= "$bin" usi | grep -o 'score cp -\?[0-9]*' | tr '\n' ' '
}
[ "$(scores '<empty>')" != "$(scores mobility=500)" ] || fail "EvalWeights changed no score: $(scores '<empty>')"

expect_usage() {  # expected message part, then the arguments
    local wanted=$1; shift
    "$bin" tune "$@" >/dev/null 2>"$dir/err.txt"; local code=$?
    [ $code -eq 2 ] || fail "tune $* exited $code"
    grep -qF -- "$wanted" "$dir/err.txt" || fail "tune $*: $(cat "$dir/err.txt")"
}
expect_usage "--nodes '0' is not a whole number above 0" generate "$dir/x.txt" --nodes 0
expect_usage "'queen=1' is not a weight" generate "$dir/x.txt" --weights queen=1
expect_usage "missing OUT" generate
expect_usage "--fix: 'king' is no weight" fit "$dir/games.txt" --fix king
expect_usage "--rate 'fast' is not a number above 0" fit "$dir/games.txt" --rate fast
expect_usage "unknown subcommand 'play'" play
echo "1-0 5e4d 5e5d" >"$dir/bad.txt"
"$bin" tune fit "$dir/bad.txt" >/dev/null 2>"$dir/err.txt" && fail "fit took an illegal game"
grep -qF "bad.txt:1: move 2 '5e5d' is not legal" "$dir/err.txt" || fail "bad data: $(cat "$dir/err.txt")"
grep -q '^usage: tovik55 tune generate' <<<"$("$bin" tune --help)" || fail "tune --help"
echo "tune: ok"
