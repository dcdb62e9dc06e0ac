// SPDX-License-Identifier: GPL-3.0-or-later
#include "paths/paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files.h"

namespace {

// Locates the opening book shipped with the program and detects one given for the working
// directory, accepting a path it probes only when stat finds a regular file there.
bool regularFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string programDirectory() {
    const std::string path = programPath();
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string shippedBook() {
    // Once the variable is set the search ends here: an empty or unusable path gives no book
    // rather than the installed one.
    if (const char* setting = std::getenv("TOVIK55_SHIPPED_BOOK")) return regularFile(setting) ? setting : "";
    // share/tovik55/ beside bin/, or the program's own folder (tovik55.exe and
    // its book unpacked together on Windows).
    std::string path = programDirectory() + "/../share/tovik55/public55.bin";
    if (!regularFile(path)) path = programDirectory() + "/public55.bin";
    if (!regularFile(path)) return "";
    std::error_code error;
    // Resolves the "/../" left in the path; if that fails, the path as built still serves.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

bool workingBookGiven() { return std::getenv("TOVIK55_BOOK") != nullptr || regularFile("public55.bin"); }
