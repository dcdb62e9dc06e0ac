// SPDX-License-Identifier: GPL-3.0-or-later
// The three exports. A call made while another one is running (from a
// message handler dispatched by the search, or from another host thread)
// returns at once and changes nothing.
#include <atomic>
#include <cstdio>
#include <new>

#include "book/joseki.h"
#include "interface/engine.h"
#include "interface/tovik55.h"
#include "platform/console.h"

Kyokumen* startPosition = nullptr;

namespace {

std::atomic<bool> busy{false};
bool initialised = false;  // keys drawn by tovik55_ini

// Holds the busy mark for the length of one export call.
struct Entry {
    bool entered;
    Entry() : entered(!busy.exchange(true)) {}
    ~Entry() {
        if (entered) busy.store(false);
    }
};

const int32_t ZERO_HAND[HAND_CODES] = {};

}  // namespace

extern "C" {

TOVIK55_EXPORT void* TOVIK55_CALL tovik55_ini(int* flag) {
    Entry entry;
    if (!entry.entered) return nullptr;
    initHashKeys();
    stopFlag = flag;
    initialised = true;
    consoleOpen();
    if (const char* problem = depthSettingProblem()) std::fputs(problem, console());
    // What the book's load left out, said once.
    std::fputs(joseki.notes, console());
    joseki.notes[0] = '\0';
    if (!startPosition) {
        startPosition = new (std::nothrow) Kyokumen;
        if (startPosition) *startPosition = Kyokumen(0, INITIAL_BOARD, ZERO_HAND);
    }
    consoleFlush();
    return startPosition;
}

TOVIK55_EXPORT int TOVIK55_CALL tovik55(int count, const unsigned char* record, int, int* origin, int* destination,
                                        int* promote) {
    Entry entry;
    if (!entry.entered || !initialised) return 0;
    int result = moveRequest(count, record, origin, destination, promote);
    consoleFlush();
    return result;
}

TOVIK55_EXPORT int TOVIK55_CALL tovik55_end(void) {
    Entry entry;
    if (!entry.entered) return 0;
    delete startPosition;
    startPosition = nullptr;
    return consoleClose();
}
}
