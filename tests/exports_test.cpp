// SPDX-License-Identifier: GPL-3.0-or-later
// The three exports in-process: start position, keys, console and lifecycle.
#include <gtest/gtest.h>

#include "interface/engine.h"
#include "interface/tovik55.h"
#include "support/fixtures.h"

TEST(Exports, LifecycleOfTheStartPosition) {
    ConsoleCapture capture;
    int flag = 0;
    int origin = -7, destination = -7, promote = -7;
    // Before tovik55_ini a request does nothing.
    EXPECT_EQ(tovik55(0, nullptr, 0, &origin, &destination, &promote), 0);
    EXPECT_EQ(origin, -7);

    void* first = tovik55_ini(&flag);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(capture.text(), "value:0\n");
    HashKey keyAfterFirst = BOARD_KEYS[0][17];
    EXPECT_EQ(keyAfterFirst.value(), 0x0053208CC5F67841ull);

    // A second call draws new keys and keeps the start position.
    void* second = tovik55_ini(&flag);
    EXPECT_EQ(second, first);
    EXPECT_NE(BOARD_KEYS[0][17].value(), keyAfterFirst.value());
    EXPECT_EQ(capture.text(), "value:0\n");
    EXPECT_EQ(stopFlag, &flag);

    EXPECT_NE(tovik55_end(), 0);
    EXPECT_EQ(startPosition, nullptr);
    // A new tovik55_ini builds a new start position, printing again.
    ASSERT_NE(tovik55_ini(nullptr), nullptr);
    EXPECT_EQ(capture.text(), "value:0\nvalue:0\n");
    EXPECT_EQ(stopFlag, nullptr);
    EXPECT_FALSE(stopRequested());
    EXPECT_NE(tovik55_end(), 0);
    EXPECT_NE(tovik55_end(), 0);
}
