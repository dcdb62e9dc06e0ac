// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55-host: a 32-bit Windows host for the engine library, used to prove
// the DLL under Wine. It does what a game program does: loads tovik55.dll,
// finds the three exports by name, owns a stop flag, hands over a game record
// of host move codes and prints the answer.
//
//   tovik55-host.exe [--dll PATH] [--depth N] [--timer MS] [D,O ...]
//
// Each D,O is one move code: destination (+100 promoting), then origin (or
// 100 + kind for a drop). --depth sets TOVIK55_DEPTH for the library before
// it is loaded. --timer sets a thread timer of MS milliseconds before the
// request; its callback sets the stop flag. The callback can only run when
// the engine's message pump dispatches it from inside the think, since the
// host itself takes no messages while the request runs.
//
// Like a game program it is a GUI program, so it starts without a console
// and the engine's tovik55_ini makes one. The report goes to the standard
// output handle the host started with (give it one by redirection; Wine
// passes on the Unix streams), since the engine re-attaches the standard
// streams to its console:
//   exports: found
//   ini: start position
//   answer: 1 origin 20 destination 15 promote 0
//   timer: set 100 ms, ran 1, fired at 103.2 ms, think 141.7 ms, after fire 38.5 ms
//   end: 1
//   console: none before ini, attached after ini, none after end
// Exit code 0 after a complete run (whatever the answer), 2 for bad
// arguments, 3 when the library or an export is missing.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interface/tovik55.h"

namespace {

using IniFunction = void*(TOVIK55_CALL*)(int*);
using RequestFunction = int(TOVIK55_CALL*)(int, const unsigned char*, int, int*, int*, int*);
using EndFunction = int(TOVIK55_CALL*)(void);

// The host's own stop flag; the engine only reads it.
volatile int stopFlag = 0;

// What the timer callback saw.
struct TimerRecord {
    UINT_PTR id = 0;
    bool ran = false;
    LARGE_INTEGER firedAt = {};
};
TimerRecord timerRecord;

HANDLE reportHandle = INVALID_HANDLE_VALUE;

void report(const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (length >= static_cast<int>(sizeof line)) length = sizeof line - 1;
    DWORD written = 0;
    WriteFile(reportHandle, line, static_cast<DWORD>(length), &written, nullptr);
}

void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (timerRecord.ran) return;
    timerRecord.ran = true;
    QueryPerformanceCounter(&timerRecord.firedAt);
    stopFlag = 1;
}

// Whether the process has a console now: only then does "CONOUT$" open.
const char* consoleState() {
    HANDLE output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) return "none";
    CloseHandle(output);
    return "attached";
}

double millisecondsBetween(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool parseNumber(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= low && value <= high;
}

// One "D,O" move code; bytes as the host stores them.
bool parseMoveCode(const char* text, std::vector<unsigned char>& record) {
    const char* comma = std::strchr(text, ',');
    if (!comma) return false;
    char destinationText[16];
    const size_t length = static_cast<size_t>(comma - text);
    if (length == 0 || length >= sizeof destinationText) return false;
    std::memcpy(destinationText, text, length);
    destinationText[length] = '\0';
    long destination = 0;
    long origin = 0;
    if (!parseNumber(destinationText, 0, 255, destination) || !parseNumber(comma + 1, 0, 255, origin)) return false;
    record.push_back(static_cast<unsigned char>(destination));
    record.push_back(static_cast<unsigned char>(origin));
    return true;
}

int usage() {
    report("usage: tovik55-host.exe [--dll PATH] [--depth N] [--timer MS] [D,O ...]\n");
    return 2;
}

struct HostArguments {
    const char* libraryPath = "tovik55.dll";
    long timerMilliseconds = 0;
    std::vector<unsigned char> record;  // the game record's move codes, two bytes a move
};

// The command line; --depth goes into the environment at once, so that the
// library reads it when it is loaded.
bool parseArguments(int argc, char** argv, HostArguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        long value = 0;
        if (std::strcmp(argv[i], "--dll") == 0 && i + 1 < argc) {
            arguments.libraryPath = argv[++i];
        } else if (std::strcmp(argv[i], "--depth") == 0 && i + 1 < argc) {
            if (!parseNumber(argv[++i], 1, 16, value)) return false;
            static char setting[32];
            std::snprintf(setting, sizeof setting, "TOVIK55_DEPTH=%ld", value);
            _putenv(setting);
        } else if (std::strcmp(argv[i], "--timer") == 0 && i + 1 < argc) {
            if (!parseNumber(argv[++i], 1, 600000, arguments.timerMilliseconds)) return false;
        } else if (!parseMoveCode(argv[i], arguments.record)) {
            return false;
        }
    }
    return true;
}

struct Exports {
    IniFunction ini = nullptr;
    RequestFunction request = nullptr;
    EndFunction end = nullptr;
};

// Loads the library and finds its three exports by name, as a game program
// does; null (after saying what is missing) when one is not there.
HMODULE loadLibrary(const char* path, Exports& exports) {
    HMODULE library = LoadLibraryA(path);
    if (!library) {
        report("cannot load %s (error %lu)\n", path, GetLastError());
        return nullptr;
    }
    exports.ini = reinterpret_cast<IniFunction>(reinterpret_cast<void*>(GetProcAddress(library, "tovik55_ini")));
    exports.request = reinterpret_cast<RequestFunction>(reinterpret_cast<void*>(GetProcAddress(library, "tovik55")));
    exports.end = reinterpret_cast<EndFunction>(reinterpret_cast<void*>(GetProcAddress(library, "tovik55_end")));
    if (!exports.ini || !exports.request || !exports.end) {
        report("missing export:%s%s%s\n", exports.ini ? "" : " tovik55_ini", exports.request ? "" : " tovik55",
               exports.end ? "" : " tovik55_end");
        FreeLibrary(library);
        return nullptr;
    }
    report("exports: found\n");
    return library;
}

// One request of the game record, with the thread timer set before it when
// asked for; reports the answer and the think's time (and the timer's).
void requestMove(const Exports& exports, const HostArguments& arguments) {
    // Outputs keep these values when the engine has no move.
    int origin = -1;
    int destination = -1;
    int promote = -1;
    stopFlag = 0;
    const long timer = arguments.timerMilliseconds;
    if (timer > 0) timerRecord.id = SetTimer(nullptr, 0, static_cast<UINT>(timer), onTimer);
    LARGE_INTEGER requestStart;
    LARGE_INTEGER requestEnd;
    QueryPerformanceCounter(&requestStart);
    const std::vector<unsigned char>& record = arguments.record;
    const int count = static_cast<int>(record.size() / 2);
    const int answer =
        exports.request(count, record.empty() ? nullptr : record.data(), 0, &origin, &destination, &promote);
    QueryPerformanceCounter(&requestEnd);
    if (timerRecord.id && !timerRecord.ran) KillTimer(nullptr, timerRecord.id);

    report("answer: %d origin %d destination %d promote %d\n", answer, origin, destination, promote);
    const double think = millisecondsBetween(requestStart, requestEnd);
    if (timer <= 0) {
        report("think: %.1f ms\n", think);
    } else if (timerRecord.ran) {
        report("timer: set %ld ms, ran 1, fired at %.1f ms, think %.1f ms, after fire %.1f ms\n", timer,
               millisecondsBetween(requestStart, timerRecord.firedAt), think,
               millisecondsBetween(timerRecord.firedAt, requestEnd));
    } else {
        report("timer: set %ld ms, ran 0, think %.1f ms\n", timer, think);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Keep a handle of our own on the original standard output: tovik55_ini
    // points the standard streams (and handles) at the engine's console.
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &reportHandle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);

    HostArguments arguments;
    if (!parseArguments(argc, argv, arguments)) return usage();
    Exports exports;
    HMODULE library = loadLibrary(arguments.libraryPath, exports);
    if (!library) return 3;

    const char* consoleBefore = consoleState();
    void* start = exports.ini(const_cast<int*>(&stopFlag));
    report("ini: %s\n", start ? "start position" : "null");
    const char* consoleAfterIni = consoleState();
    requestMove(exports, arguments);
    report("end: %d\n", exports.end());
    report("console: %s before ini, %s after ini, %s after end\n", consoleBefore, consoleAfterIni, consoleState());
    FreeLibrary(library);
    return 0;
}
