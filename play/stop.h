// SPDX-License-Identifier: GPL-3.0-or-later
// The one stop signal of a think. The strong search polls an atomic bool;
// the classic search and the mate solver poll the int flag that the core's
// stopFlag points at. Raising the signal sets both at once, so nothing has
// to mirror one into the other while the think runs.
#pragma once

#include <atomic>

#include "position/limits.h"

class StopSignal {
public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Safe from any thread.
    void raise() {
        raised_.store(true);
        __atomic_store_n(&flag_, 1, __ATOMIC_RELAXED);
    }
    // Only while no think reads the signal.
    void reset() {
        raised_.store(false);
        __atomic_store_n(&flag_, 0, __ATOMIC_RELAXED);
    }
    bool raised() const { return raised_.load(); }
    const std::atomic<bool>& atomic() const { return raised_; }

private:
    friend class StopScope;
    std::atomic<bool> raised_{false};
    mutable int flag_ = 0;
};

// While it lives, the core's stop flag is the signal's; the host's flag is
// put back afterwards.
class StopScope {
public:
    explicit StopScope(const StopSignal& stop) : saved_(stopFlag) { stopFlag = &stop.flag_; }
    ~StopScope() { stopFlag = saved_; }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    int* saved_;
};
