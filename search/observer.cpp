#include "search/observer.h"

#include <cstdlib>

uint64_t searchNodes = 0;
uint64_t searchNodeLimit = 0;

namespace {

RootLineObserver rootObserver = nullptr;
void* rootObserverContext = nullptr;

int clampDepth(int depth) { return depth < 1 ? 1 : depth > 16 ? 16 : depth; }

int depthFromSetting() {
    const char* setting = std::getenv("TOVIK55_DEPTH");
    if (!setting || !*setting) return 4;
    char* end = nullptr;
    long value = std::strtol(setting, &end, 10);
    if (*end) return 4;
    return clampDepth(static_cast<int>(value < -100 ? -100 : value > 100 ? 100 : value));
}

int configuredDepth = depthFromSetting();

} // namespace

void setRootLineObserver(RootLineObserver observer, void* context) {
    rootObserver = observer;
    rootObserverContext = context;
}

void notifyRootLine(int value, int limit, const Te* line, int length) {
    if (rootObserver) rootObserver(rootObserverContext, value, limit, line, length);
}

int thinkDepth() { return configuredDepth; }
void setThinkDepth(int depth) { configuredDepth = clampDepth(depth); }

void setNodeLimit(uint64_t limit) { searchNodeLimit = limit; }
uint64_t nodeLimit() { return searchNodeLimit; }
