#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Distributed runs that lose work say so: scripts/match and `tovik55 book
# generate` on a Dask cluster of this machine whose scheduler is killed
# mid-run exit 3 with "N of M games finished" and keep what finished; two
# runs with one seed on one scheduler share no game; a malformed scheduler
# address is a usage error naming the form, an unreachable one is named.
set -uo pipefail
build=${1:-build}
bin="$(cd "$build/bin" && pwd)/tovik55"
. "$(dirname "${BASH_SOURCE[0]}")/dask_cluster.sh"
dask_check_setup dask_partial

# Addresses: a usage error (exit 2) that names the expected form, before anything starts.
for address in foo tcp://127.0.0.1 127.0.0.1:8786 tcp://127.0.0.1:99999 tcp://127.0.0.1:0 "tcp://a b:1"; do
    for tool in "scripts/match --engine1 $bin --engine2 $bin" "$bin book generate $work/x.bin"; do
        out=$($tool --scheduler "$address" 2>&1); status=$?
        [ $status -eq 2 ] && grep -qF "'$address'" <<<"$out" && grep -qF "tcp://HOST:PORT" <<<"$out" ||
            fail "$tool --scheduler '$address': exit $status: $out"
    done
done
# Nobody listens on a port just freed: the run fails with the address named, before any game.
closed=$("$python" -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
for tool in "scripts/match --engine1 $bin --engine2 $bin" "$bin book generate $work/x.bin"; do
    out=$($tool --scheduler "tcp://127.0.0.1:$closed" 2>&1); status=$?
    [ $status -eq 2 ] && grep -q "cannot reach the scheduler tcp://127.0.0.1:$closed" <<<"$out" ||
        fail "$tool with nobody at port $closed: exit $status: $out"
    grep -q Traceback <<<"$out" && fail "$tool with nobody at port $closed printed a traceback: $out"
done

# A scheduler and one worker (two games at once) on 127.0.0.1; sets $address and $scheduler.
start_cluster() {
    start_scheduler "$1"
    start_worker "$1" "$work/$1.json"
    wait_for_workers 1
}

# Waits (up to a minute) until FILE has a line matching PATTERN.
wait_for() {
    for _ in $(seq 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    fail "no line '$2' in $1: $(tail -3 "$1")"
}

# A deterministic engine that takes its time: it answers move n of $GAME at the position after n moves.
slow="$(pwd)/tests/scripted_engine slow"
export DELAY=0.1
export GAME="5e4d 1a2b 4d5e 2b1a 5e4d 1a2b 4d5e 2b1a 5e4d 1a2b 4d5e 2b1a 5e4d"

# The match: its scheduler killed once two games are in, the games that finished are written
# and summed up, and the run says how many of how many.
start_cluster match
scripts/match --engine1 "$slow" --engine2 "$slow" --games 40 --scheduler "$address" \
    --out "$work/match.txt" >"$work/match.summary" 2>"$work/match.progress" &
match=$!
wait_for "$work/match.progress" "^game .* (2/40)"
kill -9 "$scheduler"; wait "$scheduler" 2>/dev/null
wait "$match"; status=$?
written=$(grep -c '^# game ' "$work/match.txt")
[ $status -eq 3 ] || fail "match after the scheduler was killed: exit $status: $(cat "$work/match.summary")"
[ "$written" -ge 2 ] && [ "$written" -lt 40 ] || fail "$written games written"
grep -q "^slow vs slow: $written games" "$work/match.summary" || fail "summary: $(cat "$work/match.summary")"
grep -qx "partial: $written of 40 games finished: the scheduler $address was lost" "$work/match.summary" ||
    fail "summary: $(cat "$work/match.summary")"
grep -qx "# partial: $written of 40 games finished: the scheduler $address was lost" "$work/match.txt" ||
    fail "the games file does not say it is partial"
grep -q Traceback "$work/match.progress" && fail "tracebacks: $(cat "$work/match.progress")"

# The book generator: the same, and the book holds the games that finished.
start_cluster book
filters="--plies 4 --opening-plies 1 --check-plies 2 --probe-depth 2 --margin 500 --balance 1500 --blunder 1500"
"$bin" book generate "$work/cut.bin" --games 300 --nodes 300 $filters --scheduler "$address" \
    >"$work/cut.out" 2>"$work/cut.progress" &
generator=$!
wait_for "$work/cut.progress" "^book generate: .* games, [1-9][0-9]* kept"
kill -9 "$scheduler"; wait "$scheduler" 2>/dev/null
wait "$generator"; status=$?
[ $status -eq 3 ] || fail "book generate after the scheduler was killed: exit $status: $(cat "$work/cut.out" "$work/cut.progress")"
grep -q "^$work/cut.bin: [0-9]* records (4 plies each) from [0-9]* games, .*; partial: [0-9]* of 300 games finished: the scheduler $address was lost$" \
    "$work/cut.out" || fail "$(cat "$work/cut.out")"
finished=$(sed -n 's/.*; partial: \([0-9]*\) of 300 .*/\1/p' "$work/cut.out")
grep -q " from $finished games," "$work/cut.out" || fail "the book is not from the $finished games finished"
[ "$finished" -lt 300 ] || fail "all games finished before the kill"
"$bin" book dump "$work/cut.bin" >/dev/null || fail "the partial book has illegal records"
grep -q Traceback "$work/cut.progress" && fail "tracebacks: $(cat "$work/cut.progress")"

# Two runs with one seed at once on one scheduler: each plays its own games.
# Each run's engine (a wrapper of its own that notes every start and takes a
# moment to start) must have been started for all of its games.
start_cluster shared
games=6
for run in a b; do
    mkdir -p "$work/$run"
    printf '#!/bin/sh\n[ "$1" = usi ] && echo start >>"%s" && sleep 0.3\nexec "%s" "$@"\n' \
        "$work/$run/starts" "$bin" >"$work/$run/tovik55"
    chmod +x "$work/$run/tovik55"
done
runs=()
for run in a b; do
    "$python" "$build/bin/tovik55-book-generate" "$work/$run.bin" --program "$work/$run/tovik55" --games $games \
        --nodes 300 $filters --seed 7 --scheduler "$address" --quiet >"$work/$run.out" 2>&1 &
    runs+=($!)
done
for i in 0 1; do wait "${runs[$i]}" || fail "run $i: $(cat "$work/a.out" "$work/b.out")"; done
for run in a b; do
    # Two engines a game, and two more of its own (the options and the openings).
    starts=$(wc -l <"$work/$run/starts")
    [ "$starts" -ge $((2 * games + 2)) ] || fail "run $run started its engine $starts times for $games games"
done
cmp -s "$work/a.bin" "$work/b.bin" || fail "one seed, two books"
echo "dask_partial: ok ($written of 40 match games, $finished of 300 book games finished before the kill)"
