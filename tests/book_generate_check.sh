#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The shipped book and where it is found, and `tovik55 book generate`: its
# options, a short self-play run, and an interrupted one.
set -uo pipefail
build=${1:-build}
bin="$(cd "$build/bin" && pwd)/tovik55"
shipped="$(cd "$build" && pwd)/share/tovik55/public55.bin"
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TOVIK55_BOOK

# The shipped book is the one in the source tree, and every record is legal.
cmp -s book/public55.bin "$shipped" || fail "the build tree's book is not book/public55.bin"
records=$(( $(stat -c %s book/public55.bin) / 512 ))
[ "$records" -gt 0 ] || fail "the shipped book is empty"
"$bin" book dump book/public55.bin >"$work/dump" || fail "the shipped book has illegal records"
[ "$(wc -l <"$work/dump")" -eq "$records" ] || fail "dump lines"

# Where it is found: the shipped book when the working directory has none,
# public55.bin there or TOVIK55_BOOK before it, and none when switched off.
mkdir -p "$work/empty" "$work/own"
book_move=$("$bin" book probe "$shipped" | sed -n 's/^plays //p')
[ -n "$book_move" ] || fail "the shipped book has no move at the start"
answer=$(cd "$work/empty" && env -u TOVIK55_SHIPPED_BOOK TOVIK55_CONSOLE=off "$bin" move 2>"$work/said" | tail -1)
[ "$answer" = "bestmove $book_move" ] || fail "move without a book here: $answer, the book plays $book_move"
[ "$(cat "$work/said")" = "tovik55 move: book $(realpath "$shipped")" ] || fail "move did not name the book: $(cat "$work/said")"
echo "1e1d" | "$bin" book build "$work/own/public55.bin" >/dev/null || fail "build"
answer=$(cd "$work/own" && env -u TOVIK55_SHIPPED_BOOK TOVIK55_CONSOLE=off "$bin" move | tail -1)
[ "$answer" = "bestmove 1e1d" ] || fail "move with public55.bin here: $answer"
answer=$(cd "$work/empty" && env -u TOVIK55_SHIPPED_BOOK TOVIK55_BOOK="$work/own/public55.bin" TOVIK55_CONSOLE=off \
    "$bin" move | tail -1)
[ "$answer" = "bestmove 1e1d" ] || fail "move with TOVIK55_BOOK: $answer"
reference=$(cd "$work/empty" && TOVIK55_BOOK=/nonexistent TOVIK55_CONSOLE=off "$bin" move | tail -1)
answer=$(cd "$work/empty" && TOVIK55_SHIPPED_BOOK= TOVIK55_CONSOLE=off "$bin" move | tail -1)
[ "$answer" = "$reference" ] || fail "move with the shipped book off: $answer, without a book $reference"

usi_ready() { printf 'usi\nisready\nquit\n' | "$@" "$bin" usi | grep -E '^(info string book|readyok)'; }
out=$(cd "$work/empty" && usi_ready env -u TOVIK55_SHIPPED_BOOK)
[ "$out" = "$(printf 'info string book: %s, %d records\nreadyok' "$(realpath "$shipped")" "$records")" ] \
    || fail "isready with the shipped book: $out"
out=$(cd "$work/own" && usi_ready env -u TOVIK55_SHIPPED_BOOK)
[ "$out" = "$(printf 'info string book: public55.bin, 1 records\nreadyok')" ] || fail "isready with public55.bin: $out"
out=$(cd "$work/empty" && usi_ready env TOVIK55_SHIPPED_BOOK=)
[ "$out" = "readyok" ] || fail "isready without a book: $out"

# Options: a bad value is named, usage errors exit 2.
out=$("$bin" book generate "$work/x.bin" --games 0 2>&1); status=$?
[ $status -eq 2 ] && grep -q -- "--games '0'" <<<"$out" || fail "--games 0: $status $out"
out=$("$bin" book generate "$work/x.bin" --nodes 0 2>&1); status=$?
[ $status -eq 2 ] && grep -q -- "--nodes '0'" <<<"$out" || fail "--nodes 0: $status $out"
out=$("$bin" book generate "$work/x.bin" --nodes 100 --movetime 100 2>&1); status=$?
[ $status -eq 2 ] && grep -q -- "--movetime and --nodes" <<<"$out" || fail "--nodes with --movetime: $status $out"
"$bin" book generate >/dev/null 2>&1; [ $? -eq 2 ] || fail "no OUT accepted"
grep -q "^usage: tovik55 book generate OUT" <<<"$("$bin" book generate --help)" || fail "--help"

# A short run: every record legal (the tool reads the book back itself), at
# most one per game, each the given number of plies. At a few hundred nodes a
# move the strong search's scores swing by more than the default thresholds
# allow, and only a wide margin gives the openings more than one first move.
# Nodes, not time: the games are the same however loaded the machine is, and
# so is the book of a second run.
loose="--balance 1500 --blunder 1500 --margin 500"
"$bin" book generate "$work/short.bin" --games 6 --plies 4 --nodes 500 --jobs 3 --opening-plies 1 --check-plies 2 \
    --probe-depth 2 $loose --quiet >"$work/short.out" 2>&1 || fail "book generate: $(cat "$work/short.out")"
grep -q "^$work/short.bin: [1-6] records (4 plies each) from 6 games" "$work/short.out" || fail "$(cat "$work/short.out")"
"$bin" book dump "$work/short.bin" | awk 'NF != 4 { exit 1 }' || fail "a record is not 4 plies"
"$bin" book generate "$work/again.bin" --games 6 --plies 4 --nodes 500 --jobs 2 --opening-plies 1 --check-plies 2 \
    --probe-depth 2 $loose --quiet >"$work/again.out" 2>&1 || fail "book generate again: $(cat "$work/again.out")"
cmp -s "$work/short.bin" "$work/again.bin" || fail "two runs at a fixed number of nodes wrote different books"

# Interrupted, it writes the book from the games finished and exits 130.
"$bin" book generate "$work/cut.bin" --games 400 --plies 4 --nodes 2000 --jobs 2 --opening-plies 1 --check-plies 2 \
    --probe-depth 2 $loose >"$work/cut.out" 2>&1 &
generator=$!
for _ in $(seq 600); do grep -q "^book generate: .* games, [1-9][0-9]* kept" "$work/cut.out" && break; sleep 0.1; done
kill -INT "$generator"
wait "$generator"; status=$?
[ $status -eq 130 ] || fail "interrupted: exit $status: $(tail -3 "$work/cut.out")"
grep -q "^$work/cut.bin: [0-9]* records (4 plies each) from [0-9]* games" "$work/cut.out" || fail "$(tail -3 "$work/cut.out")"
"$bin" book dump "$work/cut.bin" >/dev/null || fail "the interrupted book has illegal records"
echo "book_generate: ok"
