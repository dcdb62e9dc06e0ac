#!/usr/bin/env bash
# tovik55 usi driven through a whole session: handshake, thinks, stop during
# a think, time-limited thinks, positions it cannot take, malformed commands,
# quit during a think, and a run on garbage input.
set -uo pipefail
build=${1:-build}
bin="$build/bin/tovik55"
fail() { echo "FAIL: $*"; echo "--- transcript"; printf '%s' "${transcript:-}"; exit 1; }
export TOVIK55_CONSOLE=off

transcript=""
coproc ENGINE { exec "$bin" usi; }
# Bash unsets ENGINE and ENGINE_PID and closes the descriptors as soon as the
# engine exits, which can come before its last lines are read: work on copies.
engine_pid=$ENGINE_PID
exec {to_engine}>&"${ENGINE[1]}" {from_engine}<&"${ENGINE[0]}"
trap 'kill "$engine_pid" 2>/dev/null' EXIT
send() { printf '%s\n' "$1" >&"$to_engine"; transcript+="< $1"$'\n'; }
# Reads engine lines until one matches the pattern; they are kept in $got.
expect() {
    local pattern=$1 limit=${2:-30} line deadline=$((SECONDS + ${2:-30}))
    got=""
    while [ $SECONDS -le $deadline ]; do
        if IFS= read -r -t 1 -u "$from_engine" line; then
            transcript+="> $line"$'\n'
            got+="$line"$'\n'
            [[ $line =~ $pattern ]] && return 0
        elif [ $? -le 128 ]; then
            fail "engine output ended waiting for '$pattern'"
        fi
    done
    fail "no '$pattern' within $limit s"
}
# The bestmove in $got must be a legal move after the given moves.
legal() {
    local move
    move=$(printf '%s' "$got" | sed -n 's/^bestmove \([^ ]*\).*/\1/p' | tail -1)
    "$bin" perft 1 "$@" | grep -q "^$move: " || fail "bestmove '$move' is not legal after '$*'"
}

send usi
expect '^usiok$'
for want in '^id name tovik55 [0-9]' '^id author ' '^option name Depth type spin default 30 min 1 max 30$' \
    '^option name BookFile type string default public55.bin$' '^option name TimeMargin type spin default ' \
    '^option name ConsoleLog type filename ' '^option name USI_Variant type combo default minishogi var minishogi$' \
    '^option name UCI_Variant type combo default minishogi var minishogi$'; do
    printf '%s' "$got" | grep -q "$want" || fail "handshake lacks $want"
done
send "setoption name USI_Variant value minishogi"
send "setoption name USI_Hash value 256"
send "isready"
expect '^readyok$'
printf '%s' "$got" | grep -q '^info' && fail "info for accepted options"
send "usinewgame"
send "position startpos moves 5d5c 1b1c"
send "go btime 0 wtime 0 byoyomi 0"
expect '^bestmove '
legal 5d5c 1b1c
printf '%s' "$got" | grep -Eq '^info depth [0-9]+ seldepth [0-9]+ score (cp|mate) -?[0-9]+ nodes [0-9]+ nps [0-9]+ time [0-9]+ hashfull [0-9]+ pv ' ||
    fail "no info depth line before the bestmove"

# A deep think keeps the main thread reading: isready is answered at once,
# no bestmove comes before stop, exactly one after it.
send "setoption name Depth value 16"
send "position startpos"
send "go infinite"
sleep 1
send "isready"
expect '^readyok$' 5
printf '%s' "$got" | grep -q '^bestmove' && fail "bestmove before stop"
send "stop"
expect '^bestmove ' 10
legal
send "stop"
send "isready"
expect '^readyok$'
printf '%s' "$got" | grep -q '^bestmove' && fail "a second bestmove after stop"

# A command right after stop finds the think ended.
send "go infinite"
sleep 0.3
send "stop"
send "setoption name TimeMargin value 50"
send "isready"
expect '^readyok$'
printf '%s' "$got" | grep -q '^bestmove ' || fail "no bestmove after stop"
printf '%s' "$got" | grep -q 'ignored' && fail "setoption right after stop was refused"

# The clock stops a think at Depth 16: movetime, then main time with byoyomi.
start=$SECONDS
send "go movetime 500"
expect '^bestmove ' 10
legal
send "position startpos moves 5d5c"
send "go btime 2000 wtime 2000 byoyomi 300"
expect '^bestmove ' 10
legal 5d5c
[ $((SECONDS - start)) -le 6 ] || fail "time-limited thinks took $((SECONDS - start)) s"
send "setoption name Depth value 2"

# Any legal SFEN is played; the starting one as a game from the start.
send "position sfen 4k/5/5/5/K4 b - 1"
send "go depth 1"
expect '^bestmove '
printf '%s' "$got" | tail -1 | grep -Eq '^bestmove 5e(5d|4d|4e)$' || fail "no king move from an SFEN: $got"
send "position sfen $(echo 'rbsgk/4p/5/P4/KGSBR b - 1') moves 5d5c"
send "go depth 1"
expect '^bestmove '
legal 5d5c
# Positions that cannot be played answer resign at go, with a reason.
send "position startpos moves 5d5c 5d5c"
expect "^info string .*'5d5c' is illegal"
send "go"
expect '^bestmove '
[ "$(printf '%s' "$got" | tail -1)" = "bestmove resign" ] || fail "illegal move list did not resign"

# BookFile reloads the book: a one-game book answers with its moves.
book=$(mktemp)
echo "2e4c 2a3b 4c3d" >"$book.games"
"$bin" book build "$book" "$book.games" >/dev/null || fail "book build"
send "setoption name BookFile value $book"
send "position startpos"
send "go"
expect '^bestmove '
[ "$(printf '%s' "$got" | tail -1)" = "bestmove 2e4c" ] || fail "no book move from the BookFile"
send "position startpos moves 2e4c"
send "go"
expect '^bestmove '
[ "$(printf '%s' "$got" | tail -1)" = "bestmove 2a3b" ] || fail "no book reply from the BookFile"
send "setoption name BookFile value $book.missing"
expect '^info string BookFile: cannot read '
rm -f "$book" "$book.games"

# Malformed commands get a reason; unknown ones are ignored.
for command in "position" "position startpos junk" "position sfen xyz b - 1" "setoption" \
    "setoption name Depth value deep" "setoption name NoSuchOption value 1" \
    "setoption name UCI_Variant value chess"; do
    send "$command"
    expect '^info string '
done
send "go depth"
expect '^info string go: depth needs a number'
expect '^bestmove '
send "frobnicate 1 2 3"
send "go mate 1000"
expect '^checkmate '
send "isready"
expect '^readyok$'
printf '%s' "$got" | grep -q . && [ "$(printf '%s' "$got" | wc -l)" -eq 1 ] || fail "output for an unknown command: $got"

# quit during a think: one bestmove, exit code 0, promptly.
send "setoption name Depth value 16"
send "position startpos"
send "go infinite"
sleep 0.5
send "quit"
expect '^bestmove ' 10
wait "$engine_pid"
code=$?
[ $code -eq 0 ] || fail "exit code $code after quit"

# At the end of the input any think is stopped and answers.
out=$(printf 'setoption name Depth value 2\ngo\n' | timeout 20 "$bin" usi) || fail "end of input after go: $?"
got=$out
legal
out=$(printf 'setoption name Depth value 16\ngo infinite\n' | timeout 20 "$bin" usi) ||
    fail "end of input after go infinite: $?"
got=$out
legal

# Standard output carries protocol alone, and the console option moves the
# engine's console to a file. The game record reaches the engine intact:
# the board it prints (with promotions, drops and hands) has the keys that
# tovik55 show prints for the same moves.
log=$(mktemp)
moves="5d5c 1b1c 5c5b 1c1d 5b5a+ 4a5b R*3c 1d1e+"
out=$(printf 'setoption name ConsoleLog value %s\nsetoption name Depth value 1\nisready\nposition startpos moves %s\ngo\nquit\n' \
    "$log" "$moves" | TOVIK55_CONSOLE=stdout "$bin" usi)
printf '%s\n' "$out" | grep -Ev '^(readyok|info |bestmove )' && fail "stray output: $out"
got=$out
legal $moves
keys=$(TOVIK55_CONSOLE=stdout "$bin" show $moves | grep '^Hash:')
grep -qF "$keys" "$log" || fail "the engine's board after '$moves' lacks '$keys'"
rm -f "$log"

# Garbage: (seeded) random bytes, then a soup of protocol words. Nothing crashes, the
# output is protocol, and every go is answered exactly once.
soup=$(awk 'BEGIN {
    srand(7)
    n = split("go position startpos sfen moves stop isready usinewgame setoption name value Depth BookFile TimeMargin infinite ponder ponderhit depth movetime btime wtime byoyomi binc winc mate gameover win usi 5d5c 1b1c P*3c 2b1a+ 0 -1 99999999999999999999 1 x", w, " ")
    print "setoption name Depth value 1"
    for (i = 0; i < 1000; i++) {
        line = ""
        k = int(rand() * 7)
        for (j = 0; j < k; j++) {
            word = w[int(rand() * n) + 1]
            if (word == "Depth" || word == "ponder" || word == "infinite") word = "1"
            line = line (j ? " " : "") word
        }
        print line
    }
}')
bytes=$(LC_ALL=C awk 'BEGIN { srand(11); for (i = 0; i < 20000; i++) printf "%c", int(rand() * 255) + 1 }')
out=$( { printf '%s\n' "$bytes"; printf '%s\n' "$soup"; } | timeout 120 "$bin" usi 2>/dev/null)
code=$?
[ $code -eq 0 ] || fail "garbage run exited $code"
printf '%s\n' "$out" | grep -Ev '^(id |option |usiok$|readyok$|info |bestmove |checkmate )' | grep -q . &&
    fail "non-protocol output on garbage"
gos=$(printf '%s\n' "$soup" | grep -c '^go\( \|$\)')
answers=$(printf '%s\n' "$out" | grep -c '^\(bestmove\|checkmate\) ')
[ "$gos" -eq "$answers" ] || fail "$gos go commands, $answers answers"
echo "usi: ok ($gos go commands in the garbage run)"
