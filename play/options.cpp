// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/options.h"

#include "search/searcher.h"
#include "strong/search.h"

// Holds the engine's option table and the lookups on it. The rows are built once, on the first
// request, and later calls share that constant table. A name is looked up without regard to case,
// and the session then checks the value by the row's type, bounds and choices before it switches
// on the row's id to apply it. The rows only describe: the values in force live in the session,
// not here.
static_assert(OPTION_MAX_DEPTH == SEARCH_LIMIT_MAX, "Depth reaches the deepest iteration the tables hold");

namespace {

// Folds only ASCII A to Z, so the result doesn't depend on the locale and other bytes must match
// exactly: "usi_hash" finds "USI_Hash". The length test comes first because the loop indexes b by
// a's length.
bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Rows are filled by position, so their values must follow the field order of EngineOption. A row
// that ends after its effect text keeps the defaults: listed, refused during a think, no refusal
// text of its own.
std::vector<EngineOption> makeOptions() {
    using T = OptionType;
    std::vector<EngineOption> rows;
    // The session applies this default only once the option has been set; until then the strong
    // search gets no depth cap from it.
    rows.push_back({OptionId::Depth,
                    "Depth",
                    T::Spin,
                    std::to_string(OPTION_MAX_DEPTH),
                    1,
                    OPTION_MAX_DEPTH,
                    {},
                    "the classic think's deepest iteration; a go without limits thinks to it once set"});
    rows.push_back({OptionId::BookFile,
                    "BookFile",
                    T::String,
                    "public55.bin",
                    0,
                    0,
                    {},
                    "the opening book, a comma-separated chain of files; setting it reloads the book"});
    // A number outside the bounds is clamped with a note, not refused: 12000 becomes 10000.
    rows.push_back({OptionId::TimeMargin,
                    "TimeMargin",
                    T::Spin,
                    std::to_string(OPTION_DEFAULT_TIME_MARGIN),
                    0,
                    OPTION_MAX_TIME_MARGIN,
                    {},
                    "milliseconds kept back for the answer's way to the GUI"});
    // "<empty>" is the protocol's spelling; the session turns it into an empty string before
    // applying it.
    rows.push_back({OptionId::ConsoleLog,
                    "ConsoleLog",
                    T::Filename,
                    "<empty>",
                    0,
                    0,
                    {},
                    "a file the engine's console is appended to; empty for none"});
    // The session compares the chosen value exactly, so these spellings must agree with its code;
    // input in another case is first replaced by the spelling here.
    rows.push_back({OptionId::Search,
                    "Search",
                    T::Combo,
                    "strong",
                    0,
                    0,
                    {"strong", "classic"},
                    "strong, the search built for play, or classic, the library's own think"});
    rows.push_back({OptionId::Hash,
                    "USI_Hash",
                    T::Spin,
                    std::to_string(STRONG_DEFAULT_HASH_MIB),
                    1,
                    OPTION_MAX_HASH_MIB,
                    {},
                    "MiB of the strong search's table, allocated at the next isready or go"});
    rows.push_back({OptionId::Threads,
                    "Threads",
                    T::Spin,
                    "1",
                    1,
                    STRONG_MAX_THREADS,
                    {},
                    "the strong search's threads, from the next isready or go"});
    rows.push_back({OptionId::MultiPv,
                    "MultiPV",
                    T::Spin,
                    "1",
                    1,
                    OPTION_MAX_MULTIPV,
                    {},
                    "root lines a think reports, best first (the strong search)"});
    // Each setting starts again from the default weights, so pairs from an earlier one don't carry
    // over.
    rows.push_back({OptionId::EvalWeights,
                    "EvalWeights",
                    T::String,
                    "<empty>",
                    0,
                    0,
                    {},
                    "name=value pairs over the strong evaluation's default weights, from the next isready or go"});
    rows.push_back({OptionId::Evaluation,
                    "Evaluation",
                    T::Combo,
                    "network",
                    0,
                    0,
                    {"network", "linear"},
                    "the strong search's evaluation: the network or the linear terms, from the next isready or go"});
    rows.push_back({OptionId::EvalFile,
                    "EvalFile",
                    T::Filename,
                    "<empty>",
                    0,
                    0,
                    {},
                    "a net file for the network; empty for the net built into the program"});
    // Shares its id with the next row: two names, one effect. The refusal text makes another value
    // read "only minishogi is played, not 'chess'".
    rows.push_back({OptionId::Variant,
                    "USI_Variant",
                    T::Combo,
                    "minishogi",
                    0,
                    0,
                    {"minishogi"},
                    "the game played: minishogi alone",
                    true,
                    true,
                    "only minishogi is played"});
    rows.push_back({OptionId::Variant,
                    "UCI_Variant",
                    T::Combo,
                    "minishogi",
                    0,
                    0,
                    {"minishogi"},
                    "the same, as UCI tools name it",
                    true,
                    true,
                    "only minishogi is played"});
    // The first flag keeps the row out of the listing, the second lets it arrive during a think.
    rows.push_back({OptionId::Ponder,
                    "USI_Ponder",
                    T::Check,
                    "false",
                    0,
                    0,
                    {},
                    "accepted; pondering needs nothing set",
                    false,
                    true});
    return rows;
}

}  // namespace

const std::vector<EngineOption>& engineOptions() {
    // Initialised once even with several threads calling, and never changed afterwards, so
    // pointers to its rows stay valid.
    static const std::vector<EngineOption> rows = makeOptions();
    return rows;
}

// The pointer leads into the shared table; the caller must not free it.
const EngineOption* findOption(std::string_view name) {
    for (const EngineOption& row : engineOptions())
        if (sameLetters(name, row.name)) return &row;
    return nullptr;
}

const char* optionTypeName(OptionType type) {
    switch (type) {
    case OptionType::Check: return "check";
    case OptionType::Spin: return "spin";
    case OptionType::Combo: return "combo";
    case OptionType::String: return "string";
    case OptionType::Filename: return "filename";
    }
    // Reached only by a value outside the enumerators.
    return "string";
}
