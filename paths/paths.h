// SPDX-License-Identifier: GPL-3.0-or-later
// Files that ship beside the programs: the directory of the running program,
// and the data and helper programs found from it (in the build tree and in an
// installed tree alike: bin/ for programs, share/tovik55/ for data).
#pragma once

#include <string>

// The directory of the running program ("." when it cannot be told).
std::string programDirectory();

// The opening book shipped with the engine (share/tovik55/public55.bin
// beside bin/), or empty when there is none. TOVIK55_SHIPPED_BOOK names
// another one; set to empty, it turns the shipped book off.
std::string shippedBook();

// Whether the book the library would load from the working directory
// (public55.bin there, or TOVIK55_BOOK) is given.
bool workingBookGiven();
