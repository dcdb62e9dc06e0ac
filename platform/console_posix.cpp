// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef _WIN32

#include <iconv.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/files.h"

namespace {

// Gives the engine one console stream, which may lead to a standard stream, a file, a sink or
// nowhere. console() sets it up from the settings on first use; consoleConfigure and
// consoleCapture close the current one before they build another. With transcoding on, text goes
// from `consoleStream` through transcodeWrite into `underlying`; otherwise the two pointers are
// equal. That pair is shared by all the functions here, and flushing or closing must start at the
// front stream.
FILE* consoleStream = nullptr;  // what console() returns
FILE* underlying = nullptr;     // the real stream beneath a transcoding console
bool ownsUnderlying = false;    // a file opened by us
// The cookies of the streams above, also held here: a stream's cookie is
// otherwise known only inside the C library, where a leak check that runs
// at exit does not see it.
void* transcoderCookie = nullptr;
void* captureCookie = nullptr;

// Transcoding stream: Shift-JIS in, UTF-8 out. A lead byte left over at the
// end of one write is kept for the next.
struct Transcoder {
    iconv_t converter;
    FILE* out;
    char pending = 0;
    bool hasPending = false;
};

// Bytes 0xA1 to 0xDF lie between the two ranges because they are half-width katakana, complete in
// one byte.
bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

ssize_t transcodeWrite(void* cookie, const char* data, size_t size) {
    auto* t = static_cast<Transcoder*>(cookie);
    // The extra byte leaves room for a lead byte held over from the last write.
    char input[4096 + 1];
    size_t consumed = 0;
    while (consumed < size) {
        size_t length = 0;
        if (t->hasPending) {
            input[length++] = t->pending;
            t->hasPending = false;
        }
        size_t chunk = size - consumed;
        if (chunk > sizeof(input) - length) chunk = sizeof(input) - length;
        std::memcpy(input + length, data + consumed, chunk);
        length += chunk;
        consumed += chunk;
        // Keep a trailing unmatched lead byte for the next call.
        size_t scan = 0;
        // `complete` ends after the last whole character. The scan must start at the front,
        // because a trail byte can look like a lead byte. For 82 A0 82 (hex) it stops at 2, and
        // the final 82 is held.
        size_t complete = 0;
        while (scan < length) {
            if (isLeadByte(static_cast<unsigned char>(input[scan]))) {
                if (scan + 1 >= length) break;
                scan += 2;
            } else {
                scan += 1;
            }
            complete = scan;
        }
        if (complete < length) {
            t->pending = input[complete];
            t->hasPending = true;
        }
        char* in = input;
        size_t inLeft = complete;
        while (inLeft > 0) {
            char output[16384];
            char* out = output;
            size_t outLeft = sizeof(output);
            size_t result = iconv(t->converter, &in, &inLeft, &out, &outLeft);
            // Written before the error is looked at: iconv may have converted good characters
            // ahead of the byte it stopped on.
            std::fwrite(output, 1, sizeof(output) - outLeft, t->out);
            if (result == static_cast<size_t>(-1) && errno == EILSEQ) {
                // Not Shift-JIS: pass the byte through unchanged.
                std::fputc(*in, t->out);
                ++in;
                --inLeft;
            } else if (result == static_cast<size_t>(-1) && errno != E2BIG) {
                // Leaves the loop because iconv would stop at the same place again. A full output
                // buffer (E2BIG) instead goes round with an empty one.
                break;
            }
        }
    }
    // Claims the whole size, held byte included; a smaller number would make stdio flag a write
    // error.
    return static_cast<ssize_t>(size);
}

// Flushes `out` but leaves it open, since closeCurrent decides whether that stream is ours to
// close.
int transcodeClose(void* cookie) {
    auto* t = static_cast<Transcoder*>(cookie);
    iconv_close(t->converter);
    std::fflush(t->out);
    if (transcoderCookie == t) transcoderCookie = nullptr;
    delete t;
    return 0;
}

ssize_t discardWrite(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }

struct Capture {
    ConsoleSink sink;
    void* context;
};

ssize_t captureWrite(void* cookie, const char* data, size_t size) {
    const auto* capture = static_cast<const Capture*>(cookie);
    capture->sink(capture->context, data, size);
    return static_cast<ssize_t>(size);
}

// Frees the Capture only; the context stays with whoever passed it.
int captureClose(void* cookie) {
    if (captureCookie == cookie) captureCookie = nullptr;
    delete static_cast<Capture*>(cookie);
    return 0;
}

// Puts the Shift-JIS to UTF-8 transcoder in front of the underlying stream.
void transcodeToUtf8() {
    iconv_t converter = iconv_open("UTF-8", "CP932");
    // Without a converter the console stays on the underlying stream, in Shift-JIS.
    if (converter == reinterpret_cast<iconv_t>(-1)) return;
    auto* t = new Transcoder{converter, underlying};
    cookie_io_functions_t functions = {nullptr, transcodeWrite, nullptr, transcodeClose};
    FILE* stream = fopencookie(t, "w", functions);
    if (stream) {
        consoleStream = stream;
        transcoderCookie = t;
    } else {
        // No stream took over the cookie, so it is released by hand.
        transcodeClose(t);
    }
}

void closeCurrent() {
    // The front stream goes first: closing it pushes its buffered text through the transcoder into
    // `underlying`, which must still be open.
    if (consoleStream && consoleStream != underlying) std::fclose(consoleStream);
    // Standard output and standard error are not owned, so they are flushed and left open.
    if (underlying && ownsUnderlying) std::fclose(underlying);
    else if (underlying) std::fflush(underlying);
    consoleStream = underlying = nullptr;
    ownsUnderlying = false;
}

}  // namespace

void consoleConfigure(const char* target, bool utf8) {
    closeCurrent();
    if (!target) {
        target = std::getenv("TOVIK55_CONSOLE");
        const char* encoding = std::getenv("TOVIK55_CONSOLE_ENCODING");
        // A true `utf8` from the caller holds whatever the environment says.
        utf8 = utf8 || (encoding && (std::strcmp(encoding, "utf-8") == 0 || std::strcmp(encoding, "UTF-8") == 0 ||
                                     std::strcmp(encoding, "utf8") == 0));
    }
    if (!target || !*target || std::strcmp(target, "stdout") == 0) {
        underlying = stdout;
    } else if (std::strcmp(target, "stderr") == 0) {
        underlying = stderr;
    } else if (std::strcmp(target, "off") == 0) {
        cookie_io_functions_t discard = {nullptr, discardWrite, nullptr, nullptr};
        underlying = consoleStream = fopencookie(nullptr, "w", discard);
        ownsUnderlying = true;
        // Returns before the transcoder is set up, as discarded text needs none.
        if (underlying) return;
        underlying = stderr;
        ownsUnderlying = false;
    } else {
        // A FIFO or a device would block the open or the writes: regular files only.
        std::string reason;
        underlying = openRegularFile(target, true, reason);
        if (underlying) {
            ownsUnderlying = true;
        } else {
            underlying = stderr;
            std::fprintf(stderr, "tovik55: cannot open console file %s (%s); writing the console to standard error\n",
                         target, reason.c_str());
        }
    }
    consoleStream = underlying;
    if (utf8) transcodeToUtf8();
}

bool consoleCapture(ConsoleSink sink, void* context, bool utf8) {
    closeCurrent();
    auto* capture = new Capture{sink, context};
    cookie_io_functions_t functions = {nullptr, captureWrite, nullptr, captureClose};
    FILE* stream = fopencookie(capture, "w", functions);
    if (!stream) {
        delete capture;
        // The previous console is already closed, so a failed capture leaves the console
        // discarding its text.
        consoleConfigure("off", false);
        return false;
    }
    underlying = consoleStream = stream;
    // Marked as owned so that closeCurrent closes it, which in turn frees the Capture.
    ownsUnderlying = true;
    captureCookie = capture;
    if (utf8) transcodeToUtf8();
    return true;
}

FILE* console() {
    if (!consoleStream) consoleConfigure(nullptr, false);
    return consoleStream;
}

void consoleOpen() { console(); }

// Only flushes; the stream stays open and later writes still work.
int consoleClose() {
    consoleFlush();
    return 1;
}

// Front stream first, since flushing it is what fills the buffer of the one beneath.
void consoleFlush() {
    if (consoleStream) std::fflush(consoleStream);
    if (underlying && underlying != consoleStream) std::fflush(underlying);
}

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void pumpMessages() {}

#endif
