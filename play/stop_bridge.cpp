// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/stop_bridge.h"

#include <chrono>

#include "position/limits.h"

// Carries an atomic stop one way into the polled int flag through a watcher thread, which the
// destructor ends before restoring the previous pointer.
StopBridge::StopBridge(const std::atomic<bool>& stop) : stop_(stop), saved_(stopFlag) {
    // A stop already raised is visible at once, before the watcher first runs.
    if (stop_.load()) flag_ = 1;
    stopFlag = &flag_;
    watcher_ = std::thread([this] {
        while (!done_.load()) {
            if (stop_.load()) {
                __atomic_store_n(&flag_, 1, __ATOMIC_RELAXED);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

StopBridge::~StopBridge() {
    done_.store(true);
    // The watcher uses members through this, so it must finish before they are destroyed.
    watcher_.join();
    stopFlag = saved_;
}
