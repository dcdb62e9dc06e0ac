// SPDX-License-Identifier: GPL-3.0-or-later
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/console.h"

namespace {

// Wraps a console handle into a C runtime descriptor in text mode and makes
// `descriptor` a duplicate of it.
void attachDescriptor(DWORD device, int descriptor) {
    HANDLE handle = GetStdHandle(device);
    int wrapped = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT);
    _dup2(wrapped, descriptor);
}

}  // namespace

FILE* console() { return stdout; }

void consoleOpen() {
    AllocConsole();
    SetConsoleTitleA("Pelvaro55");
    attachDescriptor(STD_OUTPUT_HANDLE, 1);
    freopen("CONOUT$", "w", stdout);
    attachDescriptor(STD_INPUT_HANDLE, 0);
    freopen("CONIN$", "r", stdin);
    attachDescriptor(STD_OUTPUT_HANDLE, 2);
    freopen("CONOUT$", "w", stderr);
}

int consoleClose() { return FreeConsole(); }

void consoleConfigure(const char*, bool) {}

void consoleFlush() { std::fflush(stdout); }

void pumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

#endif
