#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tovik55 nnue data on a Dask cluster of this machine (a scheduler and a
# worker on 127.0.0.1): the records that come back are byte for byte those
# of the same games played here.
set -uo pipefail
build=${1:-build}
bin="$build/bin/tovik55"
fail() { echo "FAIL: $*"; exit 1; }
python=/usr/bin/python3
if ! [ -x "$python" ] || ! "$python" -c "import distributed" 2>/dev/null || ! command -v dask-scheduler >/dev/null; then
    echo "nnue_dask: Dask (python3-distributed) missing, skipped"
    exit 0
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

dask-scheduler --host 127.0.0.1 --port 0 --no-dashboard --scheduler-file "$work/scheduler.json" \
    >"$work/scheduler.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/scheduler.json" ] && break; sleep 0.1; done
[ -s "$work/scheduler.json" ] || fail "the scheduler did not start: $(cat "$work/scheduler.log")"
address=$("$python" -c "import json, sys; print(json.load(open(sys.argv[1]))['address'])" "$work/scheduler.json")
dask-worker --scheduler-file "$work/scheduler.json" --host 127.0.0.1 --nthreads 2 --no-dashboard \
    --local-directory "$work/worker" >"$work/worker.log" 2>&1 &
pids+=($!)

options=(--games 6 --nodes 300 --random-plies 4 --seed 5 --first-game 10)
"$bin" nnue data "$work/local.bin" "${options[@]}" 2>"$work/local.log" || fail "local run: $(tail -2 "$work/local.log")"
"$bin" nnue data "$work/cluster.bin" "${options[@]}" --scheduler "$address" 2>"$work/cluster.log" ||
    fail "cluster run: $(tail -3 "$work/cluster.log")"
[ -s "$work/local.bin" ] || fail "the local run wrote nothing"
cmp -s "$work/local.bin" "$work/cluster.bin" ||
    fail "the cluster's records differ: $(stat -c %s "$work/local.bin") and $(stat -c %s "$work/cluster.bin") bytes"
grep -q "games 11..16 done, 6 of 6 games" "$work/cluster.log" || fail "no progress line: $(cat "$work/cluster.log")"

# No scheduler there: refused at once with exit status 2.
"$bin" nnue data "$work/none.bin" --games 2 --scheduler tcp://127.0.0.1:9 2>"$work/none.log"
status=$?
[ "$status" -eq 2 ] || fail "no scheduler: exit $status, $(cat "$work/none.log")"
grep -q "cannot reach the scheduler" "$work/none.log" || fail "no scheduler: $(cat "$work/none.log")"
echo "nnue_dask: $(($(stat -c %s "$work/local.bin") / 32)) positions, the same on the cluster"
