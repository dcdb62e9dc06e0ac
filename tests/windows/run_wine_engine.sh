#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Proves the Windows USI engine, tovik55.exe (64- or 32-bit), under Wine: it needs no
# DLL beyond Windows' own, says the version the native build says, thinks
# node for node as the native engine does at fixed depths (both searches, a
# position from the start and SFEN positions), and plays matches through
# scripts/match against the native engine, by depth and on a clock, with no
# illegal move, crash, protocol error or loss on time of its own.
#
#   tests/windows/run_wine_engine.sh [BUILD_DIR]     (default build-win64; build-win32-engine)
#
# The native engine is $TOVIK55_NATIVE or build/bin/tovik55.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
build=$(realpath "${1:-build-win64}")
exe=$build/bin/tovik55.exe
objdump=x86_64-w64-mingw32-objdump
arch=win64
if [ -f "$exe" ] && $objdump -f "$exe" 2>/dev/null | grep -q 'pei-i386'; then arch=win32; fi
native=$(realpath -m "${TOVIK55_NATIVE:-build/bin/tovik55}")
source=$(pwd)

. tests/windows/wine_check.sh

for file in "$exe" "$native"; do
    if [ ! -x "$file" ] && [ ! -f "$file" ]; then
        echo "missing $file (run make windows-engine and make)"
        exit 1
    fi
done

# --- The binary ------------------------------------------------------------
imports=$($objdump -p "$exe" | awk '/DLL Name:/ {print $3}' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
if [ "$imports" = "kernel32.dll msvcrt.dll user32.dll " ]; then
    pass "tovik55.exe imports only Windows' own DLLs: $imports"
else
    fail "tovik55.exe imports $imports (a runtime DLL would be missing on a bare Windows)"
fi
case $($objdump -f "$exe") in
*pei-x86-64*) pass "tovik55.exe is x86-64" ;;
*pei-i386*) pass "tovik55.exe is i386" ;;
*) fail "tovik55.exe is neither x86-64 nor i386" ;;
esac

if grep -q "GNU GENERAL PUBLIC LICENSE" "$build/bin/LICENSE.txt" 2>/dev/null &&
    grep -q "winpthreads" "$build/bin/THIRD-PARTY-NOTICES.txt" 2>/dev/null; then
    pass "the licence and the notices of the runtime linked in lie beside tovik55.exe"
else
    fail "LICENSE.txt or THIRD-PARTY-NOTICES.txt (with winpthreads) missing beside tovik55.exe"
fi

# --- Wine ------------------------------------------------------------------
wine_prefix "$build" "$arch"
rundir=$build/wine-engine-run
rm -rf "$rundir"
mkdir -p "$rundir"
cd "$rundir" || exit 1

# The same release and commit: a build from a work tree with changes says
# "(COMMIT-dirty)", and either build may have been made before or after them.
version=$(timeout 120 wine "$exe" --version 2>>"$log" | tr -d '\r' | head -1)
expected=$("$native" --version | head -1)
clean() { sed 's/-dirty)$/)/' <<<"$1"; }
if [ -n "$version" ] && [ "$(clean "$version")" = "$(clean "$expected")" ]; then
    pass "--version: $version (native: $expected)"
else
    fail "--version: '$version', native '$expected'"
fi

# --- Node for node ---------------------------------------------------------
# Each think's last info line (depth, score, nodes, pv) without its timings,
# and its answer; the next command goes only after the answer.
thinks() {  # thinks PROGRAM...
    timeout 600 python3 - "$@" 2>>"$log" <<'PYTHON'
import re, subprocess, sys
engine = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
def send(line):
    engine.stdin.write(line + "\n")
    engine.stdin.flush()
def until(word):
    lines = []
    while True:
        line = engine.stdout.readline()
        if not line:
            sys.exit("the engine ended")
        lines.append(line.strip())
        if line.startswith(word):
            return lines
send("usi")
until("usiok")
for search in ("strong", "classic"):
    send("setoption name Search value " + search)
    for position in ("sfen rbsgk/4p/5/P4/KGSBR b - 1 moves 5d5c 1b1c", "sfen 2k2/5/5/1G3/K3R b B 1",
                     "sfen rbsgk/5/4p/P4/KGSBR w - 1"):
        send("position " + position)
        send("go depth 6")
        lines = until("bestmove")
        last = [l for l in lines if l.startswith("info depth")][-1]
        print(search, re.sub(r" nps \d+ time \d+", "", last), "|", lines[-1])
send("quit")
engine.wait()
PYTHON
}
windows=$(thinks wine "$exe")
linux=$(TOVIK55_SHIPPED_BOOK= thinks "$native" usi)
if [ -n "$windows" ] && [ "$windows" = "$linux" ]; then
    pass "six fixed-depth thinks node for node as the native engine"
else
    fail "the thinks differ from the native engine's:"
    diff <(echo "$windows") <(echo "$linux")
fi

# --- Matches ---------------------------------------------------------------
match() {
    python3 "$source/scripts/match" --engine1 "wine $exe" --engine2 "$native usi" --referee "$native" \
        --strict engine1 --quiet --timeout 120 "$@" >"$build/match.log" 2>&1
}
if match --games 4 --go "depth 4" --random-plies 2; then
    pass "four games at depth 4: $(grep -m1 ' games, ' "$build/match.log")"
else
    fail "the depth match failed:"
    tail -20 "$build/match.log"
fi
if match --games 2 --tc 10+0.1 --random-plies 2 --concurrency 2; then
    pass "two games at 10 s + 0.1 s, no loss on time: $(grep -m1 ' games, ' "$build/match.log")"
else
    fail "the clocked match failed:"
    tail -20 "$build/match.log"
fi

wine_checks_end "Windows engine"
