// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/console.h"

// Builds the positions, folders and captured output that tests compare with what they expect. Both
// helpers that build a position from text draw the hash keys first, and a flag kept for the life
// of the process stops a later call from drawing them again. Temporary files and directories
// belong to objects that create them on construction and remove them on destruction.
void ensureFirstKeys() {
    static bool drawn = false;
    if (!drawn) {
        initHashKeys();
        drawn = true;
    }
}

Kyokumen positionFromSfen(const std::string& text, int ply) {
    ensureFirstKeys();
    Sfen sfen;
    std::string error;
    // EXPECT records the failure and carries on, because the ASSERT macros return without a value
    // and cannot be used in a function that returns a position.
    EXPECT_TRUE(parseSfen(text, sfen, error)) << text << ": " << error;
    return Kyokumen(ply, sfen.board, sfen.hand);
}

Kyokumen positionAfter(const std::vector<std::string>& moves, int* side) {
    ensureFirstKeys();
    Replay replay = replayUsi(moves);
    EXPECT_EQ(replay.error, "");
    if (side) *side = replay.side;
    return replay.position;
}

std::filesystem::path freshFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp overwrites the six X's in place, so after success the pattern itself is the
    // directory's name.
    if (!mkdtemp(pattern.data()))
        throw std::filesystem::filesystem_error("cannot make a temporary folder", pattern,
                                                std::error_code(errno, std::generic_category()));
    return pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;  // a test that failed half-way may have left anything in it
    // The overload taking an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::filesystem::remove_all(path_, ignored);
}

OpenFifo::OpenFifo() {
    directory_ = freshFolder("tovik55-fifo-").string();
    path_ = directory_ + "/fifo";
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    descriptor_ = open(path_.c_str(), O_RDWR | O_NONBLOCK);
    EXPECT_GE(descriptor_, 0);
}

OpenFifo::~OpenFifo() {
    if (descriptor_ >= 0) close(descriptor_);
    // The FIFO goes first, since rmdir removes only an empty directory.
    unlink(path_.c_str());
    rmdir(directory_.c_str());
}

ConsoleCapture::ConsoleCapture() {
    char name[] = "/tmp/tovik55-console-XXXXXX";
    int fd = mkstemp(name);
    // Only the name is needed from mkstemp, as the console is given a path and not a descriptor.
    if (fd >= 0) close(fd);
    path_ = name;
    consoleConfigure(path_.c_str(), false);
}

ConsoleCapture::~ConsoleCapture() {
    consoleConfigure("off", false);
    std::remove(path_.c_str());
}

std::string ConsoleCapture::bytes() {
    // Flushed first so that output still buffered is in the file, which is then read from its
    // start on each call.
    consoleFlush();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string ConsoleCapture::text() { return sjisToUtf8(bytes()); }

namespace {

std::string convert(const std::string& input, const char* to, const char* from) {
    iconv_t converter = iconv_open(to, from);
    // Room for the worst growth: a one-byte half-width katakana becomes three bytes in UTF-8, so
    // 10 bytes need 30 of the 56 given.
    std::string output(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    EXPECT_NE(result, static_cast<size_t>(-1)) << "text not convertible from " << from;
    // iconv lowers outLeft by what it wrote: 56 bytes with 36 left gives a length of 20.
    output.resize(output.size() - outLeft);
    return output;
}

}  // namespace

std::string sjisToUtf8(const std::string& bytes) { return convert(bytes, "UTF-8", "CP932"); }
std::string utf8ToSjis(const std::string& text) { return convert(text, "CP932", "UTF-8"); }

Kyokumen rebuilt(const Kyokumen& position) {
    uint8_t boardString[25];
    // Squares run from rank 1, file 5 (index 0) through file 1 (index 4) to rank 5, file 1 (index
    // 24).
    for (int rank = 1; rank <= 5; ++rank)
        for (int file = 1; file <= 5; ++file)
            boardString[5 * (rank - 1) + (5 - file)] = position.board[makeSquare(file, rank)];
    int32_t handCounts[HAND_CODES];
    for (int code = 0; code < HAND_CODES; ++code) handCounts[code] = position.hand[code];
    Kyokumen fresh(position.ply, boardString, handCounts);
    return fresh;
}

std::string printedBytes(const Te& te) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    te.print(stream);
    // Closing the stream brings buffer and size up to date, so it must come before they are read.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

void expectSameState(const Kyokumen& actual, const Kyokumen& expected, const std::string& where) {
    for (int i = 0; i < BOARD_SIZE; ++i) {
        // ASSERT leaves at the first difference, so one wrong square does not flood the log.
        ASSERT_EQ(actual.board[i], expected.board[i]) << where << " board at " << i;
        ASSERT_EQ(actual.controlSente[i], expected.controlSente[i]) << where << " SENTE control at 0x" << std::hex << i;
        ASSERT_EQ(actual.controlGote[i], expected.controlGote[i]) << where << " GOTE control at 0x" << std::hex << i;
    }
    for (int i = 0; i < HAND_CODES; ++i)
        ASSERT_EQ(int{actual.hand[i]}, int{expected.hand[i]}) << where << " hand " << i;
    // Reached only when the arrays agree; from here each mismatch is reported.
    EXPECT_EQ(actual.material, expected.material) << where;
    EXPECT_EQ(actual.kingSente, expected.kingSente) << where;
    EXPECT_EQ(actual.kingGote, expected.kingGote) << where;
    EXPECT_EQ(actual.boardKey.value(), expected.boardKey.value()) << where;
    EXPECT_EQ(actual.handKey.value(), expected.handKey.value()) << where;
    EXPECT_EQ(actual.fullKey.value(), expected.fullKey.value()) << where;
}
