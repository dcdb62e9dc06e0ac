#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tovik55 show: the printed board and the errors for bad moves.
set -uo pipefail
build=${1:-build}
bin="$build/bin/tovik55"
fail() { echo "FAIL: $*"; exit 1; }

out=$(TOVIK55_CONSOLE=stdout TOVIK55_CONSOLE_ENCODING=utf-8 "$bin" show 5d5c) || fail "show 5d5c exited $?"
grep -q '^Hash:3bb48e7f5ec06515 ' <<<"$out" || fail "key after 5d5c: $out"
grep -q '^| 歩            |三$' <<<"$out" || fail "pawn on rank 3: $out"

err=$("$bin" show 5d5c xx 2>&1 >/dev/null); code=$?
[ $code -eq 2 ] || fail "malformed move exit code $code"
grep -q "move 2 'xx'" <<<"$err" || fail "malformed move message: $err"

grep -q 'show' <<<"$("$bin" --help)" || fail "--help"
"$bin" nosuch >/dev/null 2>&1 && fail "unknown command accepted"
echo "show: ok"
