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
fail() { echo "FAIL: $*"; exit 1; }
python=/usr/bin/python3
if ! [ -x "$python" ] || ! "$python" -c "import distributed" 2>/dev/null || ! command -v dask-scheduler >/dev/null; then
    echo "dask_partial: Dask (python3-distributed) missing, skipped"
    exit 0
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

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
    local name=$1
    dask-scheduler --host 127.0.0.1 --port 0 --no-dashboard --scheduler-file "$work/$name.json" \
        >"$work/$name-scheduler.log" 2>&1 &
    scheduler=$!
    pids+=($scheduler)
    for _ in $(seq 300); do [ -s "$work/$name.json" ] && break; sleep 0.1; done
    [ -s "$work/$name.json" ] || fail "the scheduler did not start: $(cat "$work/$name-scheduler.log")"
    address=$("$python" -c "import json, sys; print(json.load(open(sys.argv[1]))['address'])" "$work/$name.json")
    dask-worker --scheduler-file "$work/$name.json" --host 127.0.0.1 --nthreads 2 --no-nanny --no-dashboard \
        --local-directory "$work/$name-worker" >"$work/$name-worker.log" 2>&1 &
    pids+=($!)
    "$python" - "$address" <<'EOF' || fail "the worker did not join"
import sys
from distributed import Client
client = Client(sys.argv[1], timeout=30)
client.wait_for_workers(1, timeout=30)
client.close()
EOF
}

# Waits (up to a minute) until FILE has a line matching PATTERN.
wait_for() {
    for _ in $(seq 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    fail "no line '$2' in $1: $(tail -3 "$1")"
}

# A deterministic engine that takes its time: it answers move n of $GAME at the position after n moves.
cat >"$work/slow" <<'EOF'
#!/usr/bin/env bash
read -ra game <<<"$GAME"
count=0
while read -r line; do
    case "$line" in
    usi) echo "id name slow"; echo usiok ;;
    isready) echo readyok ;;
    position*) count=0; after=""; for w in $line; do [ -n "$after" ] && count=$((count + 1)); [ "$w" = moves ] && after=1; done ;;
    go*) sleep 0.1; if [ "$count" -lt "${#game[@]}" ]; then echo "bestmove ${game[$count]}"; else echo "bestmove resign"; fi ;;
    quit) exit 0 ;;
    esac
done
EOF
chmod +x "$work/slow"
export GAME="5e4d 1a2b 4d5e 2b1a 5e4d 1a2b 4d5e 2b1a 5e4d 1a2b 4d5e 2b1a 5e4d"

# The match: its scheduler killed once two games are in, the games that finished are written
# and summed up, and the run says how many of how many.
start_cluster match
scripts/match --engine1 "$work/slow" --engine2 "$work/slow" --games 40 --scheduler "$address" \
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
