#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/match with an engine of the xboard/xshogi protocol (--protocol2
# xboard): a scripted engine that speaks it as gnuminishogi -X does replays
# fixed games against a scripted USI engine, from the start and after opening
# plies (entered in force mode) with either side, and the runner must end
# each game as the rules say; the engine's resignation and draw claims, a
# move it refuses, and openings it cannot play are handled.
set -uo pipefail
build=${1:-build}
bin="$build/bin/tovik55"
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A USI engine that answers move n of $GAME at the position after n moves.
cat >"$work/usi" <<'EOF'
#!/usr/bin/env bash
read -ra game <<<"$GAME"
while read -r line; do
    case "$line" in
    usi) echo "id name scripted usi"; echo usiok ;;
    isready) echo readyok ;;
    position*) count=0; after=""; for w in $line; do [ -n "$after" ] && count=$((count + 1)); [ "$w" = moves ] && after=1; done ;;
    go*) if [ "$count" -lt "${#game[@]}" ]; then echo "bestmove ${game[$count]}"; else echo "bestmove resign"; fi ;;
    quit) exit 0 ;;
    esac
done
EOF
# An xshogi engine as GNU's: a banner, moves echoed as "N. MOVE", its own
# moves as "N. ... MOVE" (move n of $GAME), force toggling the replies, go
# playing the side to move; "resign" and "draw" in $GAME are its claims.
cat >"$work/xshogi" <<'EOF'
#!/usr/bin/env bash
read -ra game <<<"$GAME"
echo "Scripted xshogi 1.0"
count=0; force=0
reply() {
    local move=${game[$count]:-resign}
    case "$move" in
    resign) echo "White Resigns" ;;
    draw) echo "Drawn game!" ;;
    *) count=$((count + 1)); echo "$(( (count + 1) / 2 )). ... $move 59000" ;;
    esac
}
while read -r line; do
    case "$line" in
    new) count=0; force=0 ;;
    force) force=$((1 - force)) ;;
    go) reply ;;
    quit) exit 0 ;;
    [1-5][a-e][1-5][a-e]* | [PSGBR]\*[1-5][a-e])
        if [ "$line" = "${REFUSE:-}" ]; then echo "Illegal move (no match) $line"; continue; fi
        count=$((count + 1)); echo "$(( (count + 1) / 2 )). $line 58000"
        [ "$force" = 0 ] && reply ;;
    *) echo "$line" >>"${SETTINGS:-/dev/null}" ;;
    esac
done
EOF
chmod +x "$work/usi" "$work/xshogi"

# GAME, the expected header of game 1 and of game 2 (or ""), then the extra arguments.
run_case() {
    local game=$1 expect=$2 expect2=$3
    shift 3
    local out
    out=$(GAME="$game" SETTINGS="$work/settings" python3 scripts/match --engine1 "$work/usi" \
        --engine2 "$work/xshogi" --protocol2 xboard --referee "$bin" --quiet "$@" 2>&1) ||
        fail "match exited $? for '$expect': $out"
    grep -q "^# game 1: .*$expect" <<<"$out" || fail "expected '$expect', got: $out"
    [ -z "$expect2" ] || grep -q "^# game 2: .*$expect2" <<<"$out" || fail "expected '$expect2', got: $out"
}

mate="2e1d 3a3b 1d2e 2a2b 1e1d 3b3c 1d1e 4a2c 3e3d 2c3d 4e3d S*4d 3d4d 3c4d 5e4d 5a4a 4d5e G*4d"
# From the start, the xshogi engine as GOTE and then as SENTE.
run_case "$mate" "sente scripted usi, gote Scripted xshogi 1.0: 0-1 (sente is mated), 18 plies" \
    "sente Scripted xshogi 1.0, gote scripted usi: 0-1 (sente is mated), 18 plies" --games 2 --option2 "level=60 1"
grep -qx "level 60 1" "$work/settings" || fail "the option was not sent as a line: $(cat "$work/settings")"
# After two opening plies, entered in force mode, with either side to play next.
echo "2e1d 3a3b" >"$work/openings"
run_case "$mate" "0-1 (sente is mated), 18 plies" "0-1 (sente is mated), 18 plies" --games 2 --openings "$work/openings"
run_case "5d5c resign" "1-0 (gote resigns), 1 plies" "" --games 1
run_case "5d5c draw" "1/2-1/2 (gote (Scripted xshogi 1.0) claims a draw), 1 plies" "" --games 1
out=$(GAME="$mate" REFUSE="2e1d" python3 scripts/match --engine1 "$work/usi" --engine2 "$work/xshogi" \
    --protocol2 xboard --games 1 --referee "$bin" --quiet 2>&1)
grep -q "^# game 1: .*1-0 (gote (Scripted xshogi 1.0) protocol: engine2: refused a move" <<<"$out" ||
    fail "a refused move: $out"

# An SFEN opening is refused before any game.
printf 'sfen 4k/5/4P/5/K4 b G 1\n' >"$work/sfen-openings"
out=$(GAME="" python3 scripts/match --engine1 "$work/usi" --engine2 "$work/xshogi" --protocol2 xboard --games 1 \
    --openings "$work/sfen-openings" --quiet 2>&1) && fail "an SFEN opening accepted for an xboard engine"
grep -q "starting position only" <<<"$out" || fail "SFEN opening refusal: $out"
echo "xboard_match: ok"
