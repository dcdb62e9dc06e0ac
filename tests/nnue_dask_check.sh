#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tovik55 nnue data on a Dask cluster of this machine (a scheduler and a
# worker on 127.0.0.1): the records that come back are byte for byte those
# of the same games played here.
set -uo pipefail
build=${1:-build}
bin="$build/bin/tovik55"
. "$(dirname "${BASH_SOURCE[0]}")/dask_cluster.sh"
dask_check_setup nnue_dask
start_scheduler cluster
start_worker cluster "$work/cluster.json"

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
