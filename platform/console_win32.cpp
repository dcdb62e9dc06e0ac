// SPDX-License-Identifier: GPL-3.0-or-later
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/files.h"

namespace {

// The console a program chose (consoleConfigure); null for the host's
// console window on the standard output.
FILE* chosen = nullptr;
bool ownsChosen = false;

// Wraps a console handle into a C runtime descriptor in text mode and makes
// `descriptor` a duplicate of it.
void attachDescriptor(DWORD device, int descriptor) {
    HANDLE handle = GetStdHandle(device);
    int wrapped = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT);
    _dup2(wrapped, descriptor);
}

}  // namespace

FILE* console() { return chosen ? chosen : stdout; }

void consoleOpen() {
    if (chosen) return;
    AllocConsole();
    SetConsoleTitleA("Pelvaro55");
    attachDescriptor(STD_OUTPUT_HANDLE, 1);
    freopen("CONOUT$", "w", stdout);
    attachDescriptor(STD_INPUT_HANDLE, 0);
    freopen("CONIN$", "r", stdin);
    attachDescriptor(STD_OUTPUT_HANDLE, 2);
    freopen("CONOUT$", "w", stderr);
}

int consoleClose() {
    if (!chosen) return FreeConsole();
    std::fflush(chosen);
    return 1;
}

void consoleConfigure(const char* target, bool) {
    if (chosen && ownsChosen) std::fclose(chosen);
    chosen = nullptr;
    ownsChosen = false;
    if (!target) return;
    if (!*target || std::strcmp(target, "stdout") == 0) {
        chosen = stdout;
    } else if (std::strcmp(target, "stderr") == 0) {
        chosen = stderr;
    } else if (std::strcmp(target, "off") == 0) {
        chosen = std::fopen("NUL", "wb");
        ownsChosen = chosen != nullptr;
        if (!chosen) chosen = stderr;
    } else {
        std::string reason;
        chosen = openRegularFile(target, true, reason);
        ownsChosen = chosen != nullptr;
        if (!chosen) {
            chosen = stderr;
            std::fprintf(stderr, "tovik55: cannot open console file %s (%s); writing the console to standard error\n",
                         target, reason.c_str());
        }
    }
}

// The server, which captures the console, is not built for Windows.
bool consoleCapture(ConsoleSink, void*, bool) { return false; }

void consoleFlush() { std::fflush(console()); }

void ignoreBrokenPipe() {}

void pumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

#endif
