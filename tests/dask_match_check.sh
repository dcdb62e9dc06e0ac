#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/match on a Dask cluster of this machine: a scheduler and two workers
# on 127.0.0.1, one worker killed while it plays; every game must come back
# exactly once, and the games must be those of the same match played here.
set -uo pipefail
build=${1:-build}
bin="$build/bin/tovik55"
. "$(dirname "${BASH_SOURCE[0]}")/dask_cluster.sh"
dask_check_setup dask_match

# A deterministic engine, slow enough to be caught mid-game: it answers move
# n of $GAME at the position after n moves, and notes each game it starts.
slow="$(pwd)/tests/scripted_engine slow"
export DELAY=0.15
export GAME="5e4d 1a2b 4d5e 2b1a 5e4d 1a2b 4d5e 2b1a 5e4d 1a2b 4d5e 2b1a 5e4d"
export STARTS="$work/starts"
games=12

start_scheduler cluster
start_worker one "$work/cluster.json" --name one
victim=$worker
start_worker two "$work/cluster.json" --name two
wait_for_workers 2

scripts/match --engine1 "$slow" --engine2 "$slow" --games $games --seed 5 \
    --scheduler "$address" --out "$work/cluster.txt" >"$work/cluster.summary" 2>"$work/cluster.progress" &
match=$!
# Kill worker one once it is playing (a game has started) and some games are done.
for _ in $(seq 300); do
    [ "$(grep -c '^game ' "$work/cluster.progress" 2>/dev/null)" -ge 2 ] && break
    sleep 0.1
done
kill -9 "$victim" || fail "worker one was gone before it could be killed"
wait "$victim" 2>/dev/null
wait "$match" || fail "the match on the cluster failed: $(cat "$work/cluster.progress" "$work/cluster.summary")"

numbers=$(grep -o '^# game [0-9]*:' "$work/cluster.txt" | grep -o '[0-9]*' | sort -n | tr '\n' ' ')
[ "$numbers" = "$(seq -s ' ' 1 $games) " ] || fail "games in the result: $numbers"
grep -q "^slow vs slow: $games games" "$work/cluster.summary" || fail "summary: $(cat "$work/cluster.summary")"
# The killed worker's games were started again elsewhere (two engines a game).
starts=$(wc -l <"$work/starts")
[ "$starts" -gt $((2 * games)) ] || fail "no game was played again after the kill ($starts engine starts)"

# The same match played here gives the same games.
scripts/match --engine1 "$slow" --engine2 "$slow" --games $games --seed 5 \
    --concurrency 4 --out "$work/local.txt" >/dev/null 2>&1 || fail "the local match failed"
diff <(grep -v '^# time' "$work/local.txt") <(grep -v '^# time' "$work/cluster.txt") \
    || fail "the cluster's games differ from the local ones"
echo "dask_match: ok ($starts engine starts for $games games)"
