// SPDX-License-Identifier: GPL-3.0-or-later
// The strong search behind the Thinker interface, with the two settings
// the USI engine offers for it: the table size and the thread count.
#pragma once

#include <cstddef>

#include "play/thinker.h"
#include "strong/search.h"

class StrongThinker : public Thinker {
public:
    std::string name() const override { return "strong"; }
    // Both take effect at the next think.
    void setHashMiB(size_t mebibytes) { search_.setHashMiB(mebibytes); }
    void setThreads(int threads) { search_.setThreads(threads); }
    // The evaluation network, or null for the linear evaluation.
    void setNetwork(const NnueWeights* network) { search_.setNetwork(network); }
    // Allocates a table of a new size now instead of at the next think;
    // false when it cannot be allocated (tableMiB() is then the size kept).
    bool prepare() { return search_.prepare(); }
    size_t tableMiB() const { return search_.tableMiB(); }
    // A new game: the table and the move statistics are forgotten.
    void clear() { search_.clear(); }

    Result think(const Game& game, const Limits& limits, const StopSignal& stop,
                 const std::function<bool(const Info&)>& onIteration) override;

private:
    StrongSearch search_;
};
