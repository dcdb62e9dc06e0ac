// SPDX-License-Identifier: GPL-3.0-or-later
// Console bytes of the position and move prints, decoded from Shift-JIS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/console.h"
#include "support/fixtures.h"

namespace {

// Prints positions and moves into a captured console and compares the text, then checks how the
// console chooses its file and converts its bytes to UTF-8. The printed helpers return decoded
// text, while the width tests count raw bytes, because a Japanese character takes two bytes in
// Shift-JIS but three in UTF-8. The console is global, so tests that direct it to a file switch it
// to "off" before they read the result.
std::string printed(const Kyokumen& p) {
    // The capture must exist before console() is evaluated, so that the print goes into it.
    ConsoleCapture capture;
    p.print(console());
    return capture.text();
}

std::string printed(const Te& te) {
    ConsoleCapture capture;
    te.print(console());
    return capture.text();
}

}  // namespace

TEST(Print, StartingPosition) {
    Kyokumen p = positionFromSfen(START_SFEN);
    EXPECT_EQ(printed(p),
              "Hash:4b7438354846a231 Hand:0000000000000000 Kyokumen:4b7438354846a231\n"
              "持ち駒：なし\n"
              "  ５ ４ ３ ２ １ \n"
              "+---------------+\n"
              "|v飛v角v銀v金v王|一\n"
              "|            v歩|二\n"
              "|               |三\n"
              "| 歩            |四\n"
              "| 王 金 銀 角 飛|五\n"
              "+---------------+\n"
              "持ち駒：なし\n");
}

TEST(Print, HandsAboveAndBelow) {
    // GOTE holds a bishop and two pawns; SENTE a rook, a gold and a silver.
    Kyokumen p = positionFromSfen("4k/5/5/5/K4 b RGSb2p 1");
    std::string text = printed(p);
    // The file header after GOTE's hand and the border before SENTE's prove which side of the
    // board each line is on. A count is shown for the two pawns but not for single pieces.
    EXPECT_NE(text.find("\n持ち駒：角歩二\n  ５"), std::string::npos) << text;
    EXPECT_NE(text.find("+\n持ち駒：飛金銀\n"), std::string::npos) << text;
}

TEST(Print, Moves) {
    struct Case {
        Te te;
        const char* text;
    };
    // Origin 0 prints as a drop, so the null move shows the drop mark as well, after 00 and a
    // blank piece name.
    const Case cases[] = {
        {{0x54, 0x53, 0x11, 0, 0, 0, 0}, "53歩(54)　"},
        {{0x52, 0x51, 0x11, 0, 1, 0, 0}, "51歩成(52)"},
        {{0x00, 0x33, 0x24, 0, 0, 0, 0}, "33銀打　　"},
        {NULL_MOVE, "00  打　　"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printed(c.te), c.text);
        ConsoleCapture capture;
        c.te.print(console());
        // Padding keeps the width fixed: 53歩(54) is 2 + 2 + 4 bytes and a full-width space of 2;
        // the promotion mark takes the place of that space.
        EXPECT_EQ(capture.bytes().size(), 10u) << c.text;
    }
}

TEST(Print, BoardRowsAreTwentyBytes) {
    ConsoleCapture capture;
    positionFromSfen("+r+b+s+pk/5/5/5/K4 b - 1").print(console());
    std::string bytes = capture.bytes();
    size_t row = bytes.find("|");
    // Two bars, five squares of three bytes and a two-byte rank character make 19; the newline is
    // the twentieth.
    EXPECT_EQ(bytes.find('\n', row) - row, 19u);
}

TEST(Console, Utf8TranscodingKeepsSplitCharacters) {
    char name[] = "/tmp/tovik55-utf8-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    consoleConfigure(name, true);
    // The lead byte of 歩 and its trail byte arrive in separate writes.
    std::fputs("\x95", console());
    // This flush happens with half a character written, so the converter has to hold the lead byte
    // until the next write completes it.
    consoleFlush();
    std::fputs("\xE0 ok\n", console());
    // Leaving the file here gets the remaining output written before it is read back.
    consoleConfigure("off", false);
    FILE* in = std::fopen(name, "rb");
    char buffer[64] = {};
    size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, in);
    std::fclose(in);
    std::remove(name);
    EXPECT_EQ(std::string(buffer, n), "歩 ok\n");
}

// A console file is a regular file, new or appended to; anything else
// (a FIFO would block the open or the writes) falls back to standard error.
TEST(Console, OnlyRegularFilesAreConsoleFiles) {
    OpenFifo fifo;
    const TempFolder folder("tovik55-console-dir-");
    const std::string directory = folder.path().string();
    const std::string created = folder.file("new.log");
    struct Case {
        std::string target;
        std::string reason;  // empty: the file is the console
    };
    const Case cases[] = {
        {"/nonexistent-dir/console.log", "No such file or directory"},
        {fifo.path(), "not a regular file"},
        {directory, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {created, ""},
        {created, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        consoleConfigure(c.target.c_str(), false);
        // This is noted while the target is still configured, since the switch to "off" below
        // changes what console() returns.
        const bool toStandardError = console() == stderr;
        std::fputs("line\n", console());
        consoleConfigure("off", false);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.reason.empty()) {
            EXPECT_FALSE(toStandardError) << c.target;
            EXPECT_EQ(said, "") << c.target;
        } else {
            EXPECT_TRUE(toStandardError) << c.target;
            EXPECT_EQ(said, "tovik55: cannot open console file " + c.target + " (" + c.reason +
                                "); writing the console to standard error\nline\n");
        }
    }
    std::ifstream log(created);
    std::stringstream contents;
    contents << log.rdbuf();
    // The same path was configured twice, so two lines prove that the second opening appended and
    // did not truncate.
    EXPECT_EQ(contents.str(), "line\nline\n");
}
