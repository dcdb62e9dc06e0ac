// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's options, declared once: the USI `option` lines, `setoption`,
// the server's engine description and `tovik55 usi -h` all read this table.
// Adding an option is adding a row (and its effect in the session).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class OptionType { Check, Spin, Combo, String, Filename };

enum class OptionId {
    Depth,
    BookFile,
    TimeMargin,
    ConsoleLog,
    Search,
    Hash,
    Threads,
    MultiPv,
    EvalWeights,
    Evaluation,
    EvalFile,
    Variant,
    Ponder,
};

struct EngineOption {
    OptionId id;
    const char* name;
    OptionType type;
    std::string defaultValue;  // as the protocol prints it: "<empty>" for an empty string
    int64_t min = 0;           // Spin only
    int64_t max = 0;
    std::vector<std::string> values;  // Combo only
    // What a change does, for the help texts.
    const char* effect = "";
    // Listed by the protocol (USI_Ponder is accepted but not offered).
    bool listed = true;
    // Taken while a think runs (the others are refused then).
    bool whileThinking = false;
    // A Combo's refusal of another value, before ", not '...'"; empty: "NAME is A or B".
    const char* refusal = "";
};

// Depth caps the classic think's iterations; by default nothing caps them
// below the deepest iteration the search's tables hold.
constexpr int OPTION_MAX_DEPTH = 30;
// Kept back for the answer's way to the GUI (from a movetime or a byoyomi,
// and on a sudden-death clock): on 15 cores at load 17 an answer comes less
// than 1 ms after the search stops, on a machine running two dozen engines
// at once up to about 60 ms.
constexpr int OPTION_DEFAULT_TIME_MARGIN = 50;
constexpr int OPTION_MAX_TIME_MARGIN = 10000;
constexpr int OPTION_MAX_HASH_MIB = 65536;
constexpr int OPTION_MAX_MULTIPV = 500;

const std::vector<EngineOption>& engineOptions();

// The row of `name`, matched without regard to case; null for none.
const EngineOption* findOption(std::string_view name);

// The type as the protocol spells it: check, spin, combo, string, filename.
const char* optionTypeName(OptionType type);
