// SPDX-License-Identifier: GPL-3.0-or-later
/* A host of the installed library, built outside the source tree by
   tests/install_check.sh (with pkg-config and with find_package): plays
   SENTE's 5d5c and prints GOTE's answer as "origin destination promote". */
#include <stdio.h>
#include <tovik55/tovik55.h>

int main(void) {
    int stop = 0, origin = 0, destination = 0, promote = 0;
    const unsigned char record[] = {15, 20};
    if (!tovik55_ini(&stop)) return 1;
    const int moved = tovik55(1, record, 0, &origin, &destination, &promote);
    tovik55_end();
    if (!moved) return 1;
    printf("%d %d %d\n", origin, destination, promote);
    return 0;
}
