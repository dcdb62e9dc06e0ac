#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tree is formatted: clang-format (.clang-format) changes none of the
# tracked C and C++ sources. `make format` formats the files you changed.
#
#   tests/format_check.sh [BUILD_DIR]     (the build directory is not read)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "not a git checkout: nothing to check"
    exit 0
fi
if ! command -v clang-format >/dev/null; then
    echo "clang-format is missing: apt-get install clang-format (or run 'make test' as root)"
    exit 1
fi
files=$(git ls-files '*.c' '*.cpp' '*.h')
if ! out=$(echo "$files" | xargs clang-format --dry-run --Werror --style=file 2>&1); then
    echo "$out" | head -n 60
    echo "not formatted:" $(echo "$out" | grep -o '^[^:]*\.\(c\|cpp\|h\):' | sort -u | tr -d ':')
    echo "run 'make format' (or 'make format FORMAT_FILES=all') and commit the result"
    exit 1
fi
echo "formatted: $(echo "$files" | wc -l) files"
