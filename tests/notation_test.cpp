// SPDX-License-Identifier: GPL-3.0-or-later
// The tokenizer that the USI lines, SFEN fields and move lists are read with.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "notation/tokens.h"

namespace {

TEST(Tokens, RunsBetweenSeparators) {
    struct Case {
        std::string_view text;
        std::string_view separators;
        std::vector<std::string_view> tokens;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"", WHITESPACE, {}},
        {" \t\r\n", WHITESPACE, {}},
        {"go", WHITESPACE, {"go"}},
        {"  position startpos  moves 5d5c ", WHITESPACE, {"position", "startpos", "moves", "5d5c"}},
        {"go\tbtime 10\r\n", WHITESPACE, {"go", "btime", "10"}},
        {"a\vb\fc", WHITESPACE, {"a", "b", "c"}},
        // An SFEN's fields are split at spaces only: a tab stays inside its field.
        {"rbsgk/4p/5/P4/KGSBR b\t- 1", " ", {"rbsgk/4p/5/P4/KGSBR", "b\t-", "1"}},
        // The server's move lists take commas as well.
        {"5d5c,1b1c ,, 2e2d\n", " ,\n\t\r", {"5d5c", "1b1c", "2e2d"}},
        // A NUL byte is a character like any other.
        {"a\0b c"sv, " ", {"a\0b"sv, "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokensOf(c.text, c.separators), c.tokens) << '"' << c.text << '"';
}

}  // namespace
