#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A USI_Hash that cannot be allocated: under a cap of the address space
# (ulimit -v, so nothing large is ever really allocated) the engine says
# which size failed, keeps the table it had (or the largest half of the size
# asked that fits) and goes on thinking.
set -uo pipefail
build=${1:-build}
bin="$build/bin/tovik55"
fail() { echo "FAIL: $*"; exit 1; }
# AddressSanitizer reserves terabytes of address space for itself.
if grep -qa __asan_init "$bin"; then
    echo "usi_hash: built with AddressSanitizer, skipped"
    exit 0
fi
cap_kib=1000000  # about 1 GB: the default table fits, 2 GB and more do not

# The engine's answers (without the handshake and the search lines) to INPUT, under the cap.
answers() {
    (ulimit -v $cap_kib && printf "usi\n$1quit\n" | TOVIK55_SHIPPED_BOOK= "$bin" usi) >"$work/out" 2>&1
    local status=$?
    [ $status -eq 0 ] || fail "exit $status for '$1': $(cat "$work/out")"
    grep -v -e '^id ' -e '^option ' -e '^usiok$' -e '^info depth' "$work/out"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# With a table of 64 MiB: a size too large keeps it; a smaller one is taken.
out=$(answers 'isready\nsetoption name USI_Hash value 2048\nisready\nsetoption name USI_Hash value 128\nisready\nposition startpos\ngo depth 3\n')
[ "$(echo "$out" | head -4)" = "$(printf 'readyok\ninfo string USI_Hash: cannot allocate 2048 MiB; the table has 64 MiB\nreadyok\nreadyok')" ] ||
    fail "2048 MiB after 64: $out"
echo "$out" | tail -1 | grep -q '^bestmove ' || fail "no move after the failed allocation: $out"

# The size asked at the go itself.
out=$(answers 'isready\nsetoption name USI_Hash value 65536\nposition startpos\ngo depth 3\n')
echo "$out" | sed -n 2p | grep -qx 'info string USI_Hash: cannot allocate 65536 MiB; the table has 64 MiB' ||
    fail "65536 MiB at go: $out"
echo "$out" | tail -1 | grep -q '^bestmove ' || fail "no move at go: $out"

# Without a table yet: the largest half of the size asked that fits.
out=$(answers 'setoption name USI_Hash value 4096\nisready\nposition startpos\ngo depth 3\n')
held=$(echo "$out" | sed -n 's/^info string USI_Hash: cannot allocate 4096 MiB; the table has \([0-9]*\) MiB$/\1/p')
case "$held" in 2048 | 1024 | 512 | 256 | 128 | 64) ;; *) fail "4096 MiB as the first table: $out" ;; esac
echo "$out" | tail -1 | grep -q '^bestmove ' || fail "no move with the table of $held MiB: $out"
# Once refused, the option holds the size kept: the next isready says nothing.
out=$(answers "setoption name USI_Hash value 4096\nisready\nisready\n")
[ "$(echo "$out" | grep -c 'cannot allocate')" -eq 1 ] || fail "the refusal is not said once: $out"
echo "usi_hash: ok (4096 MiB as the first table kept $held MiB)"
