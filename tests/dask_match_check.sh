#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/match on a Dask cluster of this machine: a scheduler and two workers
# on 127.0.0.1, one worker killed while it plays; every game must come back
# exactly once, and the games must be those of the same match played here.
set -uo pipefail
build=${1:-build}
bin="$build/bin/tovik55"
fail() { echo "FAIL: $*"; exit 1; }
python=/usr/bin/python3
if ! [ -x "$python" ] || ! "$python" -c "import distributed" 2>/dev/null || ! command -v dask-scheduler >/dev/null; then
    echo "dask_match: Dask (python3-distributed) missing, skipped"
    exit 0
fi

work=$(mktemp -d)
pids=()
cleanup() {
    # SIGKILL: on SIGTERM a worker first says goodbye to its scheduler, and
    # with the scheduler gone it can wait for ever (and this script with it).
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A deterministic engine, slow enough to be caught mid-game: it answers move
# n of $GAME at the position after n moves, and notes each game it starts.
cat >"$work/slow" <<'EOF'
#!/usr/bin/env bash
read -ra game <<<"$GAME"
count=0
while read -r line; do
    case "$line" in
    usi) echo "id name slow"; echo usiok ;;
    isready) echo readyok ;;
    usinewgame) echo "start $$" >>"$STARTS" ;;
    position*) count=0; after=""; for w in $line; do [ -n "$after" ] && count=$((count + 1)); [ "$w" = moves ] && after=1; done ;;
    go*) sleep 0.15; if [ "$count" -lt "${#game[@]}" ]; then echo "bestmove ${game[$count]}"; else echo "bestmove resign"; fi ;;
    quit) exit 0 ;;
    esac
done
EOF
chmod +x "$work/slow"
export GAME="5e4d 1a2b 4d5e 2b1a 5e4d 1a2b 4d5e 2b1a 5e4d 1a2b 4d5e 2b1a 5e4d"
export STARTS="$work/starts"
games=12

# The scheduler picks its port and writes its address to a file.
dask-scheduler --host 127.0.0.1 --port 0 --no-dashboard --scheduler-file "$work/scheduler.json" \
    >"$work/scheduler.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/scheduler.json" ] && break; sleep 0.1; done
[ -s "$work/scheduler.json" ] || fail "the scheduler did not start: $(cat "$work/scheduler.log")"
address=$("$python" -c "import json, sys; print(json.load(open(sys.argv[1]))['address'])" "$work/scheduler.json")
# Workers without a nanny, so that a killed worker stays dead.
for name in one two; do
    dask-worker --scheduler-file "$work/scheduler.json" --host 127.0.0.1 --nthreads 2 --no-nanny --no-dashboard \
        --name "$name" --local-directory "$work/$name" >"$work/worker-$name.log" 2>&1 &
    pids+=($!)
done
victim=${pids[1]}
"$python" - "$address" <<'EOF' || fail "the workers did not join"
import sys
from distributed import Client
client = Client(sys.argv[1], timeout=30)
client.wait_for_workers(2, timeout=30)
client.close()
EOF

scripts/match --engine1 "$work/slow" --engine2 "$work/slow" --games $games --seed 5 \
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
scripts/match --engine1 "$work/slow" --engine2 "$work/slow" --games $games --seed 5 \
    --concurrency 4 --out "$work/local.txt" >/dev/null 2>&1 || fail "the local match failed"
diff <(grep -v '^# time' "$work/local.txt") <(grep -v '^# time' "$work/cluster.txt") \
    || fail "the cluster's games differ from the local ones"
echo "dask_match: ok ($starts engine starts for $games games)"
