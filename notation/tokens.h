// SPDX-License-Identifier: GPL-3.0-or-later
// The one tokenizer of the text front-ends: USI lines, SFEN fields, move lists.
#pragma once

#include <string_view>
#include <vector>

// The characters that separate USI tokens: space, tab, line feed, vertical
// tab, form feed and carriage return.
constexpr std::string_view WHITESPACE = " \t\n\v\f\r";

// The runs of `text` between any of `separators`, in order and none empty.
// The views point into `text`.
std::vector<std::string_view> tokensOf(std::string_view text, std::string_view separators = WHITESPACE);
