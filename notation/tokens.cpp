// SPDX-License-Identifier: GPL-3.0-or-later
#include "notation/tokens.h"

// Alternates between finding the start of a token and the separator that ends it, so repeated,
// leading or trailing separators add nothing and blank text gives an empty list.
std::vector<std::string_view> tokensOf(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> tokens;
    size_t start = text.find_first_not_of(separators);
    while (start != std::string_view::npos) {
        const size_t end = text.find_first_of(separators, start);
        tokens.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? end : text.find_first_not_of(separators, end);
    }
    return tokens;
}
