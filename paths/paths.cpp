// SPDX-License-Identifier: GPL-3.0-or-later
#include "paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace {

bool regularFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string programDirectory() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return ".";
    const std::string path(self, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string shippedBook() {
    if (const char* setting = std::getenv("TOVIK55_SHIPPED_BOOK")) return regularFile(setting) ? setting : "";
    const std::string path = programDirectory() + "/../share/tovik55/public55.bin";
    if (!regularFile(path)) return "";
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

bool workingBookGiven() { return std::getenv("TOVIK55_BOOK") != nullptr || regularFile("public55.bin"); }
