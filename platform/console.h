// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's console and the host's message pump. The rest of the engine
// writes its diagnostics to console() and calls pumpMessages() from the
// search, without knowing which platform it runs on.
#pragma once

#include <cstdio>

// The console stream. On Windows it is the standard output, attached to the
// console window by consoleOpen(), unless a program chose another console
// with consoleConfigure(). Elsewhere it is chosen by the settings
// TOVIK55_CONSOLE (stdout, stderr, off or a file path appended to) and
// TOVIK55_CONSOLE_ENCODING (utf-8 transcodes the Shift-JIS text), read the
// first time the console is used.
FILE* console();

// Opens the console for the host (the window on Windows, titled "Pelvaro55").
void consoleOpen();

// Releases the console; non-zero on success.
int consoleClose();

// Chooses the console explicitly: target as for TOVIK55_CONSOLE, utf8 to
// transcode. A null target reads the settings again. Used by the programs
// and the tests. On Windows a program that chose its console this way keeps
// its standard streams: consoleOpen() then opens no window, and the console
// stays in Shift-JIS (a null target goes back to the window).
void consoleConfigure(const char* target, bool utf8);

// Sends the console to `sink` instead of a stream (transcoded to UTF-8 with
// `utf8`), until the next consoleConfigure or consoleCapture; false where
// the platform cannot. The sink runs on the thread that writes or flushes.
using ConsoleSink = void (*)(void* context, const char* data, size_t size);
bool consoleCapture(ConsoleSink sink, void* context, bool utf8);

// Flushes the console (and the stream beneath a transcoding console).
void consoleFlush();

// Makes a write to a pipe whose reader has gone fail instead of ending the
// process (a GUI that quits while the engine answers).
void ignoreBrokenPipe();

// Dispatches the calling thread's pending window messages (nothing where
// there is no message queue).
void pumpMessages();
