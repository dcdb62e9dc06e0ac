#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Proves the 32-bit Windows library: checks its PE headers, export table and
# imports, then runs the test host under Wine (headless, a prefix of its own
# under the build directory) for move requests, a malformed record, the
# message pump and the console.
#
#   tests/windows/run_wine.sh [BUILD_DIR]     (default build-win32)
#
# The answers are checked against the legal moves of each position: from the
# native program (`tovik55 perft 1`, at $TOVIK55_NATIVE or build/bin/tovik55)
# when it is there, else from the lists kept below.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
build=$(realpath "${1:-build-win32}")
dll=$build/bin/tovik55.dll
host=$build/bin/tovik55-host.exe
objdump=i686-w64-mingw32-objdump
native=$(realpath -m "${TOVIK55_NATIVE:-build/bin/tovik55}")
# Engine depth and timer of the message-pump run: the think must outlast the
# timer (at depth 10 a think from the start takes seconds), so that the
# callback is due while the engine searches.
pump_depth=${TOVIK55_PUMP_DEPTH:-10}
pump_timer=${TOVIK55_PUMP_TIMER:-100}

. tests/windows/wine_check.sh

for file in "$dll" "$host"; do
    if [ ! -f "$file" ]; then
        echo "missing $file (run make windows)"
        exit 1
    fi
done

# --- The binaries ----------------------------------------------------------

# System DLLs a Windows host always has; anything else (libstdc++-6.dll,
# libgcc_s_*.dll, libwinpthread-1.dll) would have to ship with the library.
system_dlls=" kernel32.dll user32.dll msvcrt.dll advapi32.dll gdi32.dll ntdll.dll "

check_binary() {
    local file=$1 name
    name=$(basename "$file")
    local header private
    header=$($objdump -f "$file")
    private=$($objdump -p "$file")
    if grep -q "file format pei-i386" <<<"$header" && grep -q "architecture: i386" <<<"$header" &&
        grep -Eq "^Magic[[:space:]]+010b[[:space:]]+\(PE32\)" <<<"$private"; then
        pass "$name is PE32 for i386"
    else
        fail "$name is not PE32 for i386:"
        echo "$header"
    fi
    local imports bad=""
    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$private" | tr -d '\r' | sort -u | tr '\n' ' ')
    for import in $imports; do
        case "$system_dlls" in
        *" ${import,,} "*) ;;
        *) bad="$bad $import" ;;
        esac
    done
    if [ -z "$bad" ]; then
        pass "$name imports only system DLLs: $imports"
    else
        fail "$name imports non-system DLLs:$bad"
    fi
}

check_binary "$dll"
check_binary "$host"

exports=$($objdump -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' |
    sort | tr '\n' ' ')
# Entries of the address table, so that no export hides without a name.
addresses=$($objdump -p "$dll" | grep -c 'Export RVA$')
if [ "$exports" = "tovik55 tovik55_end tovik55_ini " ] && [ "$addresses" = 3 ]; then
    pass "exports exactly: $exports"
else
    fail "unexpected export table: '$exports' ($addresses addresses)"
fi

# C calling convention: the caller removes the arguments, so every return of
# an export is a plain `ret` (a `ret $n` would be __stdcall).
for export in tovik55_ini tovik55 tovik55_end; do
    returns=$($objdump -d --no-show-raw-insn --disassemble="_$export" "$dll" | grep -E $'\tret')
    if [ -n "$returns" ] && ! grep -q 'ret *\$' <<<"$returns"; then
        pass "$export returns with a plain ret (cdecl)"
    else
        fail "$export does not return as cdecl: ${returns:-no ret found}"
    fi
done

# --- Wine ------------------------------------------------------------------

wine_prefix "$build" win32

# The host runs in an empty directory, so that no book file is found and
# every request is searched.
rundir=$build/wine-run
rm -rf "$rundir"
mkdir -p "$rundir"
cd "$rundir" || exit 1

run_host() {
    timeout 300 wine "$host" "$@" </dev/null 2>>"$log" | tr -d '\r'
}

# USI text of one host move: origin, destination (without +100), promote.
usi_square() {
    local n=$1
    local file=$(((n - 1) % 5 + 1)) rank=$(((n + 4) / 5))
    printf '%d%s' "$file" "$(printf '%b' "\\x$(printf '%x' $((96 + rank)))")"
}
usi_move() {
    local origin=$1 destination=$2 promote=$3
    if [ "$origin" -gt 100 ]; then
        local kinds=(x P x x S G B R)
        printf '%s*%s' "${kinds[$((origin - 100))]}" "$(usi_square "$destination")"
    else
        printf '%s%s' "$(usi_square "$origin")" "$(usi_square "$destination")"
        [ "$promote" = 1 ] && printf '+'
    fi
}
# USI moves of a record of "D,O" codes.
usi_record() {
    local code destination origin promote out=()
    for code in "$@"; do
        destination=${code%,*}
        origin=${code#*,}
        promote=0
        if [ "$destination" -gt 100 ]; then
            promote=1
            destination=$((destination - 100))
        fi
        out+=("$(usi_move "$origin" "$destination" "$promote")")
    done
    echo "${out[*]}"
}

# Legal moves of the positions asked about, as the native generator lists them.
declare -A known_legal=(
    [start]="1e1d 1e1c 1e1b 2e1d 2e3d 2e4c 2e5b 3e3d 3e2d 3e4d 4e4d 4e3d 5d5c 5e4d"
    ["5d5c"]="1a2b 1b1c 2a2b 2a3b 3a3b 3a4b 3a2b 4a5b 4a3b 4a2c 4a1d 5a5b 5a5c"
    ["5d5c 1b1c 1e1c 2a1b"]="1c1d 1c1e 1c1b 1c2c 1c3c 1c4c 2e1d 2e3d 2e4c 2e5b 3e3d 3e2d 3e4d 4e4d 4e3d 4e5d
        5c5b 5e4d 5e5d P*1d P*1e P*2b P*2c P*2d P*3b P*3c P*3d P*4b P*4c P*4d"
)
legal_moves() {
    local moves=$1
    if [ -x "$native" ]; then
        # shellcheck disable=SC2086
        TOVIK55_CONSOLE=off "$native" perft 1 $moves | sed -n 's/: 1$//p' | tr '\n' ' '
    else
        echo "${known_legal[${moves:-start}]}"
    fi
}
if [ -x "$native" ]; then
    oracle="native perft ($native)"
else
    oracle="kept lists"
fi

answer_usi() {
    local line
    line=$(grep '^answer:' <<<"$1")
    read -r _ result _ origin _ destination _ promote <<<"$line"
    if [ "${result:-}" = 1 ]; then
        usi_move "$origin" "$destination" "$promote"
    fi
}

# A request that must be answered with a legal move.
expect_legal() {
    local title=$1
    shift
    local output moves move
    output=$(run_host "$@")
    moves=$(usi_record "$@")
    move=$(answer_usi "$output")
    if [ -z "$move" ]; then
        fail "$title: no move"
        echo "$output"
    elif [[ " $(legal_moves "$moves") " == *" $move "* ]]; then
        pass "$title: $move ($(grep '^think:' <<<"$output" | sed 's/^think: //'))"
    else
        fail "$title: $move is not legal after '$moves' (oracle: $oracle)"
        echo "$output"
    fi
}

# A request the engine must refuse: answer 0, outputs untouched.
expect_refused() {
    local title=$1
    shift
    local output
    output=$(run_host "$@")
    if grep -qx 'answer: 0 origin -1 destination -1 promote -1' <<<"$output"; then
        pass "$title: answer 0, outputs untouched"
    else
        fail "$title: expected answer 0"
        echo "$output"
    fi
}

echo "legal moves from $oracle"

output=$(run_host)
if grep -qx 'exports: found' <<<"$output" && grep -qx 'ini: start position' <<<"$output" &&
    grep -qx 'end: 1' <<<"$output"; then
    pass "host loads the library, finds the exports, ini gives the start position, end succeeds"
else
    fail "host run:"
    echo "$output"
    cat "$log"
fi
# The host is a GUI program without a console: ini must make one, end release it.
if grep -qx 'console: none before ini, attached after ini, none after end' <<<"$output"; then
    pass "ini allocates a console, end frees it"
else
    fail "console not made by ini or not freed by end: $(grep '^console:' <<<"$output")"
fi

expect_legal "request from the start"
expect_legal "request after 5d5c (GOTE to move)" 15,20
expect_legal "request after 5d5c 1b1c 1e1c 2a1b (SENTE holds a pawn)" 15,20 11,6 11,21 6,2
expect_refused "malformed record: move from an empty square" 15,15
expect_refused "malformed record: second move illegal" 15,20 15,20
expect_refused "malformed record: origin 0" 15,0

# The book is read when the library is loaded, from the host's current
# directory: one record 5d5c 1b1c (the search alone answers otherwise).
mkdir -p "$rundir/book"
{
    printf '\x0f\x14\x0b\x06'
    head -c 508 /dev/zero
} >"$rundir/book/public55.bin"
for case in ":5d5c" "15,20:1b1c"; do
    read -r -a record <<<"${case%%:*}"
    expected=${case#*:}
    move=$(answer_usi "$(cd "$rundir/book" && run_host "${record[@]}")")
    if [ "$move" = "$expected" ]; then
        pass "book read at load: after '$(usi_record "${record[@]}")' answers $move"
    else
        fail "book read at load: after '$(usi_record "${record[@]}")' answers '${move:-none}', not $expected"
    fi
done

# The message pump: the host's thread timer can only fire when the engine
# dispatches the thread's messages during the think; its callback sets the
# stop flag, and the answer of the stopped think must still be legal.
output=$(run_host --depth "$pump_depth" --timer "$pump_timer")
timer=$(grep '^timer:' <<<"$output")
move=$(answer_usi "$output")
if [[ "$timer" == *"ran 1"* ]]; then
    pass "message pump dispatched the host's timer (depth $pump_depth) -- $timer"
else
    fail "timer callback did not run during the think -- ${timer:-no timer line}"
    echo "$output"
fi
if [ -n "$move" ] && [[ " $(legal_moves "") " == *" $move "* ]]; then
    pass "stopped think answers a legal move: $move"
else
    fail "stopped think answer '${move:-none}' is not a legal move from the start"
fi
# For comparison, the same think left to finish.
output=$(run_host --depth "$pump_depth")
echo "info the same think without the timer: $(grep '^think:' <<<"$output" | sed 's/^think: //'), answer $(answer_usi "$output")"

# The console: under a terminal Wine shows the console the engine writes to,
# with its title, the start position's construction line and the board print.
if ! command -v script >/dev/null; then
    echo "skip console check: no script(1)"
elif ! script -qec true /dev/null </dev/null >/dev/null 2>&1; then
    echo "skip console check: no pseudo-terminal"
else
    transcript=$(timeout 300 script -qefc "wine '$host' 15,20" /dev/null </dev/null 2>>"$log")
    plain=$(sed -e $'s/\x1b\\][^\x07]*\x07//g' -e $'s/\x1b\\[[?0-9;]*[A-Za-z]//g' <<<"$transcript" | tr -d '\r')
    if [[ "$transcript" == *$'\x1b]0;Pelvaro55\x07'* ]]; then
        pass "console titled Pelvaro55"
    else
        fail "console title Pelvaro55 not set"
    fi
    if grep -q '^value:0$' <<<"$plain" && grep -q 'Hash:' <<<"$plain"; then
        pass "engine's console text reaches the console (value:0, board print)"
    else
        fail "engine's console text missing from the console:"
        echo "$plain" | head -20
    fi
fi

wine_checks_end "Windows"
