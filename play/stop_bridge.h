// SPDX-License-Identifier: GPL-3.0-or-later
// The search and the mate solver poll the int stop flag that the library's
// host hands over. A think of the game driver is stopped through a
// std::atomic<bool>; the bridge points the core's flag at a flag of its own
// and mirrors the atomic into it (within a millisecond) while it lives.
#pragma once

#include <atomic>
#include <thread>

class StopBridge {
public:
    explicit StopBridge(const std::atomic<bool>& stop);
    ~StopBridge();
    StopBridge(const StopBridge&) = delete;
    StopBridge& operator=(const StopBridge&) = delete;

private:
    const std::atomic<bool>& stop_;
    int* saved_;
    int flag_ = 0;
    std::atomic<bool> done_{false};
    std::thread watcher_;
};
