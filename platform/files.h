// SPDX-License-Identifier: GPL-3.0-or-later
// Files named by settings (book files, the console file). A name may point
// at a FIFO or a device, whose open or read can block for ever; such names
// are refused before anything is opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Opens `path` for binary reading, or for appending when `append` is set, if
// it is a regular file (symlinks followed); appending may create a file that
// does not exist yet. A FIFO, a device or a directory is refused without
// blocking, even one put in the file's place between the check and the open.
// Null when refused, with the reason in `reason` ("not a regular file" or
// the system's message).
FILE* openRegularFile(const char* path, bool append, std::string& reason);

// The size in bytes of an open file; 0 when it cannot be told.
int64_t fileSize(FILE* file);

// The full path of the running program, empty when it cannot be told.
std::string programPath();
