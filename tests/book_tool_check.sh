#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tovik55 book: games built into a book and dumped back, probes, reports of
# bad lines and bad records, exit codes.
set -uo pipefail
build=$(realpath "${1:-build}")
bin="$build/bin/tovik55"
fail() { echo "FAIL: $*"; exit 1; }
dir=$(mktemp -d /tmp/tovik55-book-check-XXXXXX)
trap 'rm -rf "$dir"' EXIT

shuffle() {  # both kings stepping out and back, $1 moves
    local cycle=(5e4d 1a2b 4d5e 2b1a) moves=() k
    for ((k = 0; k < $1; ++k)); do moves+=("${cycle[k % 4]}"); done
    echo "${moves[*]}"
}

promotions="5d5c 1b1c 5c5b 1c1d 5b5a+ 1d1e+ R*3c R*4c 2e3d 4a5b"
cat >"$dir/games.txt" <<EOF
# opening lines
5d5c 1b1c 4e4d 2a2b 3e3d
position startpos moves 4e4d 1b1c 5d5c 2a2b 5e5d

5d5c 5c5b
$promotions
position sfen rbsgk/4p/5/P4/KGSBR b - 1 moves 5d5c
$(shuffle 260)
EOF
# The games as the dump prints them: USI moves only, cut at 256.
cat >"$dir/expected.txt" <<EOF
5d5c 1b1c 4e4d 2a2b 3e3d
4e4d 1b1c 5d5c 2a2b 5e5d
$promotions
$(shuffle 256)
EOF

out=$("$bin" book build "$dir/book.bin" "$dir/games.txt" 2>"$dir/err.txt"); code=$?
[ $code -eq 1 ] || fail "build with skipped lines exited $code"
[ "$out" = "$dir/book.bin: 4 records written, 2 lines skipped, 1 game cut at 256 moves" ] || fail "build summary: $out"
grep -q "^tovik55 book: line 5: move 2 '5c5b' is illegal in this position; skipped$" "$dir/err.txt" || fail "illegal line: $(cat "$dir/err.txt")"
grep -q "^tovik55 book: line 7: " "$dir/err.txt" || fail "sfen line: $(cat "$dir/err.txt")"
[ "$(wc -l <"$dir/err.txt")" -eq 2 ] || fail "stderr of build: $(cat "$dir/err.txt")"
[ "$(stat -c %s "$dir/book.bin")" -eq $((4 * 512)) ] || fail "book size $(stat -c %s "$dir/book.bin")"

"$bin" book dump "$dir/book.bin" >"$dir/dump.txt" || fail "dump exited $?"
diff "$dir/expected.txt" "$dir/dump.txt" >/dev/null || fail "round trip: $(diff "$dir/expected.txt" "$dir/dump.txt")"

# The same games from standard input give the same bytes.
out=$(grep -v -e '5c5b$' -e sfen "$dir/games.txt" | "$bin" book build "$dir/stdin.bin") || fail "build from stdin exited $?"
cmp -s "$dir/book.bin" "$dir/stdin.bin" || fail "book from stdin differs"

probe() { "$bin" book probe "$dir/book.bin" "$@"; }
[ "$(probe)" = $'5d5c 2\n4e4d 1\n5e4d 1\nplays 5d5c' ] || fail "probe at the start: $(probe)"
[ "$(probe 5d5c 1b1c)" = $'4e4d 1\n5c5b 1\nplays 4e4d' ] || fail "probe after 5d5c 1b1c: $(probe 5d5c 1b1c)"
# A transposition of the first game's opening finds both games' continuations.
[ "$(probe 4e4d 1b1c 5d5c 2a2b)" = $'3e3d 1\n5e5d 1\nplays 3e3d' ] || fail "transposition: $(probe 4e4d 1b1c 5d5c 2a2b)"
probe 3e3d >/dev/null 2>&1; code=$?
[ $code -eq 1 ] || fail "probe without continuation exited $code"
probe 5d5c 5c5b >/dev/null 2>&1; code=$?
[ $code -eq 2 ] || fail "probe of an illegal game exited $code"

# A record whose second move is corrupted ends before it, and is reported.
cp "$dir/book.bin" "$dir/bad.bin"
printf '\x1e' | dd of="$dir/bad.bin" bs=1 seek=2 conv=notrunc status=none
"$bin" book dump "$dir/bad.bin" >"$dir/dump.txt" 2>"$dir/err.txt"; code=$?
[ $code -eq 1 ] || fail "dump of a bad record exited $code"
[ "$(head -1 "$dir/dump.txt")" = "5d5c" ] || fail "bad record dumped as: $(head -1 "$dir/dump.txt")"
[ "$(cat "$dir/err.txt")" = "tovik55 book: record 1: move 2 (codes 30,6) is not legal; the record ends before it" ] \
    || fail "bad record report: $(cat "$dir/err.txt")"

# A file cut inside its second record: the missing bytes end that record.
head -c 514 "$dir/book.bin" >"$dir/cut.bin"
[ "$("$bin" book dump "$dir/cut.bin")" = $'5d5c 1b1c 4e4d 2a2b 3e3d\n4e4d' ] || fail "cut file: $("$bin" book dump "$dir/cut.bin")"

# The library loads public55.bin from the current directory, or the chain in
# TOVIK55_BOOK when it is set, and answers from it.
mkdir "$dir/cwd"
echo "4e4d 1b1c" | "$bin" book build "$dir/cwd/public55.bin" >/dev/null || fail "build from stdin"
echo "3e3d" | "$bin" book build "$dir/other.bin" >/dev/null || fail "build from stdin"
answer=$(cd "$dir/cwd" && TOVIK55_CONSOLE=off "$bin" move 4e4d)
[ "$answer" = "bestmove 1b1c" ] || fail "answer from public55.bin: $answer"
answer=$(cd "$dir/cwd" && TOVIK55_BOOK="$dir/missing.bin,$dir/other.bin" TOVIK55_CONSOLE=off "$bin" move)
[ "$answer" = "bestmove 3e3d" ] || fail "answer from TOVIK55_BOOK: $answer"

# Usage, help and unreadable files.
for sub in build dump probe; do
    grep -q "^usage: tovik55 book $sub" <<<"$("$bin" book $sub --help)" || fail "$sub --help"
done
grep -q '^usage: tovik55 book build' <<<"$("$bin" book --help)" || fail "book --help"
for args in "" "nosuch" "build" "dump" "probe" "dump a b" "dump $dir/missing.bin" "probe $dir/missing.bin" \
            "build $dir/x.bin $dir/missing.txt" "build $dir/no/such/dir.bin $dir/games.txt"; do
    # shellcheck disable=SC2086
    "$bin" book $args >/dev/null 2>&1; code=$?
    [ $code -eq 2 ] || fail "'book $args' exited $code"
done
echo "book tool: ok"
