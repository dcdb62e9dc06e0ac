// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/observer.h"

namespace {

// Holds one observer for the whole program and passes root lines to it; setting another replaces
// it, and null turns reports off.
RootLineObserver rootObserver = nullptr;
void* rootObserverContext = nullptr;

}  // namespace

void setRootLineObserver(RootLineObserver observer, void* context) {
    rootObserver = observer;
    rootObserverContext = context;
}

void notifyRootLine(int value, int limit, const Te* line, int length) {
    if (rootObserver) rootObserver(rootObserverContext, value, limit, line, length);
}
