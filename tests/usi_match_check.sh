#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/match as a referee: scripted engines replay fixed games, and the
# runner must end each one the way the rules say (mate, fourfold repetition,
# perpetual check, move limit, illegal move, crash), then one real game of
# tovik55 against itself.
set -uo pipefail
build=${1:-build}
bin="$build/bin/tovik55"
fail() { echo "FAIL: $*"; exit 1; }
command -v python3 >/dev/null || { echo "usi_match: python3 missing, skipped"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An engine that answers move n of $GAME at the position after n moves.
scripted="$(pwd)/tests/scripted_engine"

# GAME, extra arguments, expected game header text.
run_case() {
    local game=$1 extra=$2 expect=$3
    local out
    out=$(GAME="$game" scripts/match --engine1 "$scripted" --engine2 "$scripted" --games 1 \
        --referee "$bin" --quiet $extra 2>&1) || fail "match exited $? for '$expect': $out"
    grep -q "^# game 1: .*$expect" <<<"$out" || fail "expected '$expect', got: $out"
}

shuffle="5e4d 1a2b 4d5e 2b1a 5e4d 1a2b 4d5e 2b1a 5e4d 1a2b 4d5e 2b1a 5e4d"
run_case "$shuffle" "" "1/2-1/2 (fourfold repetition), 12 plies"
run_case "$shuffle" "--max-moves 6" "1/2-1/2 (move limit 6), 6 plies"
checks="2e3d 1b1c 1e1c 1a2b 1c1e 4a3b 1e2e 2b1a 2e1e 1a2b 1e2e 2b1a 2e1e 1a2b 1e2e 2b1a 2e1e 1a2b 1e2e"
run_case "$checks" "" "0-1 (perpetual check by sente), 18 plies"
mate="2e1d 3a3b 1d2e 2a2b 1e1d 3b3c 1d1e 4a2c 3e3d 2c3d 4e3d S*4d 3d4d 3c4d 5e4d 5a4a 4d5e G*4d"
run_case "$mate" "" "0-1 (sente is mated), 18 plies"
run_case "5d5c 1b1c 5c5b" "" "1-0 (gote resigns), 3 plies"
run_case "5d5c 1b1c 5c5a" "" "0-1 (sente (scripted) played illegal move 5c5a), 2 plies"

# An opening line with an illegal move is refused before any game.
echo "5d5c 5d5c" >"$work/bad-openings"
GAME="" scripts/match --engine1 "$scripted" --engine2 "$scripted" --games 1 --referee "$bin" \
    --openings "$work/bad-openings" --quiet >/dev/null 2>&1 && fail "illegal opening accepted"

# --strict fails on an engine that dies; --strict engine1 only on engine 1's faults.
printf '#!/bin/sh\necho usiok; read x; echo readyok; exit 3\n' >"$work/dies"
chmod +x "$work/dies"
GAME="5d5c" scripts/match --engine1 "$scripted" --engine2 "$work/dies" --games 1 --referee "$bin" \
    --quiet --strict >/dev/null 2>&1 && fail "--strict accepted a crash"
GAME="5d5c" scripts/match --engine1 "$scripted" --engine2 "$work/dies" --games 1 --referee "$bin" \
    --quiet --strict engine1 >/dev/null 2>&1 || fail "--strict engine1 failed on engine 2's crash"

# An opening from an SFEN: SENTE drops the mating gold, and the game is sent as that position.
printf '# mate in one\nsfen 4k/5/4P/5/K4 b G 1\n' >"$work/sfen-openings"
out=$(GAME="G*1b" scripts/match --engine1 "$scripted" --engine2 "$scripted" --games 1 --referee "$bin" \
    --openings "$work/sfen-openings" --quiet 2>&1) || fail "SFEN opening: $out"
grep -q "^# game 1: .*1-0 (gote is mated), 1 plies" <<<"$out" || fail "SFEN opening: $out"
grep -qx "position sfen 4k/5/4P/5/K4 b G 1 moves G\*1b" <<<"$out" || fail "SFEN game line: $out"
printf 'sfen 4k/4P/5/5/K4 b - 1\n' >"$work/bad-sfen"
GAME="" scripts/match --engine1 "$scripted" --engine2 "$scripted" --games 1 \
    --openings "$work/bad-sfen" --quiet >/dev/null 2>&1 && fail "opening with a side in check accepted"

# The clock in USI's order, swapped for engine 2, and a loss on time past the tolerance.
GAME="5d5c 1b1c" DELAY=0.3 scripts/match --engine1 "$scripted" --engine2 "$scripted" --games 1 \
    --tc 10+0.1 --swap-clock engine2 --log "$work/clock.log" --quiet >/dev/null 2>&1 || fail "clocked game"
grep -Eq '^engine1 < go btime 10000 wtime 10000 binc 100 winc 100$' "$work/clock.log" || fail "clock: $(grep go "$work/clock.log")"
# SENTE's clock was charged its 0.3 s (or more, on a loaded machine) less the increment.
left=$(sed -n 's/^engine2 < go btime 10000 wtime \([0-9]*\) binc 100 winc 100$/\1/p' "$work/clock.log")
[ -n "$left" ] && [ "$left" -lt 9800 ] || fail "swapped clock: $(grep go "$work/clock.log")"
out=$(GAME="5d5c 1b1c" DELAY=0.4 scripts/match --engine1 "$scripted" --engine2 "$scripted" --games 1 \
    --byoyomi 200 --time-tolerance 100 --quiet --strict 2>&1) && fail "a loss on time passed --strict: $out"
grep -q "^# game 1: .*0-1 (sente (scripted) time: .*), 0 plies" <<<"$out" || fail "loss on time: $out"

# Games played at once come out in the order of their numbers, as they do one by one.
GAME="$mate" scripts/match --engine1 "$scripted" --engine2 "$scripted" --games 6 --random-plies 1 --seed 3 \
    --quiet --out "$work/one.txt" >/dev/null 2>&1 || fail "sequential games"
GAME="$mate" scripts/match --engine1 "$scripted" --engine2 "$scripted" --games 6 --random-plies 1 --seed 3 \
    --quiet --concurrency 3 --out "$work/three.txt" >/dev/null 2>&1 || fail "concurrent games"
diff <(grep -v "^# time" "$work/one.txt") <(grep -v "^# time" "$work/three.txt") || fail "concurrent games differ"

# An engine that wins every game is accepted by the ratio test well before the last game.
printf '#!/bin/sh
while read -r l; do case "$l" in usi) echo usiok;; isready) echo readyok;; go*) echo bestmove resign;; quit) exit 0;; esac; done
' >"$work/resigns"
chmod +x "$work/resigns"
out=$(GAME="5d5c" scripts/match --engine1 "$scripted" --engine2 "$work/resigns" --games 400 --sprt 0 100 \
    --quiet 2>&1) || fail "sprt: $out"
grep -q "^SPRT Elo 0 vs 100: LLR [0-9.]*, bounds \[-2.94, 2.94\]: H1 (Elo 100) accepted" <<<"$out" || fail "sprt: $out"
grep -q "^scripted vs engine2: [0-9][0-9]\? games, +[0-9]* -0 =0" <<<"$out" || fail "sprt did not stop early: $out"

# A real game, both colours, from two random plies: no fault of any kind.
out=$(scripts/match --engine1 "$bin usi" --engine2 "$bin usi" --games 2 --go "depth 2" --random-plies 2 \
    --referee "$bin" --quiet --strict 2>&1) || fail "tovik55 against itself: $out"
grep -q "^tovik55.* vs tovik55.*: 2 games" <<<"$out" || fail "summary: $out"
echo "usi_match: ok"
