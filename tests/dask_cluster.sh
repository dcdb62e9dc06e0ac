# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the checks that run Dask clusters on this machine (127.0.0.1):
# the set-up they share, and the scheduler and workers they start.
#
#   dask_check_setup NAME   skips the check (exit 0) without Dask; sets
#                           $python and $work, and a cleanup on exit that
#                           kills every pid in $pids and removes $work
#   start_scheduler NAME    a scheduler on a free port; sets $scheduler (its
#                           pid) and $address, writes $work/NAME.json
#   start_worker NAME FILE [ARG...]
#                           a worker (two threads, no nanny) of the scheduler
#                           whose file is FILE; sets $worker (its pid)
#   wait_for_workers N      waits until $address has N workers

fail() {
    echo "FAIL: $*"
    exit 1
}

dask_check_setup() {
    python=/usr/bin/python3
    if ! [ -x "$python" ] || ! "$python" -c "import distributed" 2>/dev/null || ! command -v dask-scheduler >/dev/null; then
        echo "$1: Dask (python3-distributed) missing, skipped"
        exit 0
    fi
    work=$(mktemp -d)
    pids=()
    trap dask_cleanup EXIT
}

# SIGKILL: on SIGTERM a worker first says goodbye to its scheduler, and with
# the scheduler gone it can wait for ever (and the check with it). Workers run
# without a nanny, so a killed worker leaves no process behind and stays dead.
dask_cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}

start_scheduler() {
    local name=$1
    dask-scheduler --host 127.0.0.1 --port 0 --no-dashboard --scheduler-file "$work/$name.json" \
        >"$work/$name-scheduler.log" 2>&1 &
    scheduler=$!
    pids+=($scheduler)
    for _ in $(seq 300); do [ -s "$work/$name.json" ] && break; sleep 0.1; done
    [ -s "$work/$name.json" ] || fail "the scheduler did not start: $(cat "$work/$name-scheduler.log")"
    address=$("$python" -c "import json, sys; print(json.load(open(sys.argv[1]))['address'])" "$work/$name.json")
}

start_worker() {
    local name=$1 file=$2
    shift 2
    dask-worker --scheduler-file "$file" --host 127.0.0.1 --nthreads 2 --no-nanny --no-dashboard \
        --local-directory "$work/$name-worker" "$@" >"$work/$name-worker.log" 2>&1 &
    worker=$!
    pids+=($worker)
}

wait_for_workers() {
    "$python" - "$address" "$1" <<'EOF' || fail "the workers did not join"
import sys
from distributed import Client
client = Client(sys.argv[1], timeout=30)
client.wait_for_workers(int(sys.argv[2]), timeout=30)
client.close()
EOF
}
