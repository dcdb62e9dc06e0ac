# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the Windows checks run under Wine: their verdict lines and count
# of failures, the Wine prefix of their own, and their last line.
#
#   pass TEXT, fail TEXT       an "ok" or "FAIL" line (fail counts in $failures)
#   wine_prefix BUILD ARCH     a headless Wine (win32 or win64) whose prefix is
#                              BUILD/wineprefix, made there if missing; its
#                              messages go to $log (BUILD/wine.log)
#   wine_checks_end WHAT       waits for Wine to end, then says whether all
#                              WHAT checks passed (exit 1 when one failed)

failures=0
pass() { echo "ok   $*"; }
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

wine_prefix() {
    export WINEPREFIX=$1/wineprefix
    export WINEARCH=$2
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    log=$1/wine.log
    : >"$log"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "creating the Wine prefix $WINEPREFIX"
        if ! timeout 300 wineboot -i >>"$log" 2>&1; then
            cat "$log"
            echo "wineboot failed"
            exit 1
        fi
        wineserver -w
    fi
}

wine_checks_end() {
    wineserver -w
    if [ "$failures" -ne 0 ]; then
        echo "$failures $1 check(s) failed"
        exit 1
    fi
    echo "all $1 checks passed"
}
