// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#endif

namespace {

// Opens files by name only if they are regular, and reports an open file's size and the program's
// own path. The opener checks the name before opening it and, outside Windows, checks the
// descriptor again afterwards; a refusal returns null with the reason filled in. The other two
// functions signal failure through their return value alone.
constexpr const char* NOT_REGULAR = "not a regular file";

}  // namespace

FILE* openRegularFile(const char* path, bool append, std::string& reason) {
    reason.clear();
    if (!path || !*path) {
        reason = std::strerror(ENOENT);
        return nullptr;
    }
    struct stat status;
    if (stat(path, &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            reason = NOT_REGULAR;
            return nullptr;
        }
    } else if (!append || errno != ENOENT) {
        // A missing file gets past this branch only when appending, since the open below then
        // creates it.
        reason = std::strerror(errno);
        return nullptr;
    }
#ifdef _WIN32
    FILE* file = std::fopen(path, append ? "ab" : "rb");
    if (!file) reason = std::strerror(errno);
    return file;
#else
    // Non-blocking, so that a FIFO swapped in after the check cannot hold the
    // open; the descriptor is checked again and made blocking for the reads
    // and writes of a regular file.
    const int flags = (append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    const int descriptor = open(path, flags, 0666);
    if (descriptor < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = NOT_REGULAR;
        close(descriptor);
        return nullptr;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(descriptor, append ? "ab" : "rb");
    if (!file) {
        reason = std::strerror(errno);
        // fdopen takes over the descriptor only when it succeeds, so on failure it must be closed
        // here or it leaks.
        close(descriptor);
    }
    return file;
#endif
}

int64_t fileSize(FILE* file) {
#ifdef _WIN32
    struct _stat64 status;
    if (_fstat64(_fileno(file), &status) != 0) return 0;
#else
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return 0;
#endif
    return static_cast<int64_t>(status.st_size);
}

std::string programPath() {
#ifdef _WIN32
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof(self));
    // A path that does not fit is cut and the buffer size returned, so a length of MAX_PATH counts
    // as failure.
    if (length == 0 || length >= sizeof(self)) return "";
    return std::string(self, length);
#else
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return "";
    // readlink writes no terminating null, so the string is built from the returned length.
    return std::string(self, static_cast<size_t>(length));
#endif
}
