#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The shared library exports exactly the three entry points, nothing else.
set -euo pipefail
build=${1:-build}
lib="$build/lib/libtovik55.so"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$symbols" != "tovik55 tovik55_end tovik55_ini " ]; then
    echo "unexpected dynamic symbols in $lib: $symbols"
    exit 1
fi
echo "exports: $symbols"
