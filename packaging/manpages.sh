#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the man pages of tovik55 and of each of its commands, made by
# help2man from the programs' own --help text, so that the pages and the
# usage the programs print never differ. The commands and their one-line
# descriptions are read off `tovik55 --help`.
#   manpages.sh BIN_DIR OUT_DIR VERSION
set -eu
bin=$1
out=$2
version=$3
mkdir -p "$out"
commands=$("$bin/tovik55" --help | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p')
[ -n "$commands" ] || { echo "manpages: no command in 'tovik55 --help'" >&2; exit 1; }

seealso=$(mktemp)
trap 'rm -f "$seealso"' EXIT
{
    echo "[SEE ALSO]"
    for c in $commands; do printf '.BR tovik55\\-%s (1),\n' "$c"; done
    echo ".BR tovik55\\-match (1)"
    echo ".PP"
    echo "The documents in /usr/share/doc/tovik55 (or share/doc/tovik55 under the installed prefix)."
    echo "[AUTHOR]"
    echo "The tovik55 developers."
    echo "[COPYRIGHT]"
    "$bin/tovik55" --version | sed -n '2,$p' | sed 's/$/\n.br/' 
} > "$seealso"

page() {  # page NAME DESCRIPTION PROGRAM HELP-OPTION
    help2man --no-info --no-discard-stderr --version-string="$version" --include="$seealso" \
        --name="$2" --help-option="$4" --output="$out/$1.1.tmp" "$3"
    # help2man names the page after the program; a command's page is tovik55-COMMAND.
    title=$(echo "$1" | tr 'a-z' 'A-Z' | sed 's/-/\\-/g')
    name=$(echo "$1" | sed 's/-/\\-/g')
    sed -e "s/^\.TH [^ ]* /.TH $title /" -e "/^\.SH NAME/{n;s/^[^ ]* \\\\- /$name \\\\- /;}" "$out/$1.1.tmp" > "$out/$1.1"
    rm -f "$out/$1.1.tmp"
}

page tovik55 "thinking engine for 5x5 shogi (minishogi)" "$bin/tovik55" --help
for c in $commands; do
    description=$("$bin/tovik55" --help | sed -n "s/^  $c .*  \([^ ].*\)$/\1/p" | sed 's/^ *//')
    page "tovik55-$c" "$description" "$bin/tovik55" "$c --help"
done
page tovik55-match "play a match of minishogi games between two engines" "$bin/tovik55-match" --help
