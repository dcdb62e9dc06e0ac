// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers: positions from SFEN, the console captured as bytes, and
// Shift-JIS decoded to UTF-8 so that expectations stay readable.
#pragma once

#include <filesystem>
#include <string>

#include "notation/notation.h"
#include "position/kyokumen.h"

// Draws the keys of a fresh library (the generator's first call) once per test program.
void ensureFirstKeys();

// A position from SFEN at the given ply (the constructor's print goes to the console).
Kyokumen positionFromSfen(const std::string& sfen, int ply = 0);

// The position after USI moves from the start; fails the test on an error.
Kyokumen positionAfter(const std::vector<std::string>& moves, int* side = nullptr);

// Collects everything written to the console between construction and text().
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    std::string bytes();  // raw Shift-JIS bytes so far
    std::string text();   // the same decoded to UTF-8
private:
    std::string path_;
};

// A new, empty directory under the system's temporary folder, its name
// starting with `prefix`; throws std::filesystem::filesystem_error if it
// cannot be made.
std::filesystem::path freshFolder(const std::string& prefix);

// A fresh folder that is removed, with everything in it, when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) : path_(freshFolder(prefix)) {}
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A FIFO in a fresh directory, held open for reading and writing while the
// object lives, so that an open of it that does not check the kind of file
// succeeds at once instead of blocking the test.
class OpenFifo {
public:
    OpenFifo();
    ~OpenFifo();
    const std::string& path() const { return path_; }

private:
    std::string directory_;
    std::string path_;
    int descriptor_ = -1;
};

std::string sjisToUtf8(const std::string& bytes);
std::string utf8ToSjis(const std::string& text);

// A move as the console prints it, in Shift-JIS bytes.
std::string printedBytes(const Te& te);

// Fresh recomputation of a position's base record from its board and hands.
Kyokumen rebuilt(const Kyokumen& position);

// Fails the test (naming `where` and the first field that differs) unless the
// incrementally kept base record of `actual` equals `expected`: board, both
// control maps, hands, material, king squares and keys.
void expectSameState(const Kyokumen& actual, const Kyokumen& expected, const std::string& where);
