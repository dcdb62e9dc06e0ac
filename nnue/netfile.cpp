// SPDX-License-Identifier: GPL-3.0-or-later
// The net file's header and payload, and the net built into the program.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "nnue/network.h"
#include "platform/files.h"

namespace {

// The newline at the end makes a copy whose line endings were converted fail this comparison. All
// eight bytes are compared, and there is no terminating zero.
constexpr char MAGIC[8] = {'T', '5', '5', 'N', 'N', 'U', 'E', '\n'};

// The default start value and the multiplier are FNV-1a's 32-bit constants, and each byte is XORed
// in before the multiplication. The unsigned arithmetic wraps, which the hash depends on. Empty
// input returns the start value.
uint32_t fnv1a(const uint8_t* bytes, size_t size, uint32_t hash = 2166136261u) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// Starts at the highest byte and shifts down to the lowest, so the result depends on neither the
// host's byte order nor alignment: bytes 34 12 (hex) with width 2 give 0x12, then 0x1234.
uint64_t readLittle(const uint8_t* bytes, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Reads `count` little-endian integers of type T from `at` on.
template <typename T>
void readArray(const uint8_t*& at, T* out, size_t count) {
    // The cast to T restores the sign: FF FF read as int16_t is 65535 before the cast and -1 after
    // it. Since `at` is a reference, the next call continues where this one stopped.
    for (size_t i = 0; i < count; ++i, at += sizeof(T)) out[i] = static_cast<T>(readLittle(at, sizeof(T)));
}

}  // namespace

// Hashes a text of the sizes, here "features 25x495 accumulator 128 squared 8192 hidden 32x2 one
// 512 shift 10 scale 1000". Changing a word or a space changes the hash as much as changing a size
// does, and existing net files are then refused.
uint32_t nnueArchitectureHash() {
    const std::string layout =
        "features " + std::to_string(NNUE_KING_SQUARES) + "x" + std::to_string(NNUE_FEATURES_PER_KING) +
        " accumulator " + std::to_string(NNUE_ACCUMULATOR_WIDTH) + " squared " + std::to_string(NNUE_SQUARED_ONE) +
        " hidden " + std::to_string(NNUE_HIDDEN_WIDTH) + "x2 one " + std::to_string(NNUE_ONE) + " shift " +
        std::to_string(NNUE_WEIGHT_SHIFT) + " scale " + std::to_string(NNUE_OUTPUT_SCALE);
    return fnv1a(reinterpret_cast<const uint8_t*>(layout.data()), layout.size());
}

// Adds up the fields in file order, 2 bytes for a weight or accumulator bias and 4 for a layer
// bias, without relying on sizeof NnueWeights. With the present sizes this is 3187012 bytes, or
// 3187044 with the header. A new field must be added both here and in nnueLoad.
size_t nnuePayloadSize() {
    constexpr size_t width = NNUE_ACCUMULATOR_WIDTH, hidden = NNUE_HIDDEN_WIDTH;
    return 2 * width + 2 * NNUE_FEATURES * width + 4 * hidden + 2 * hidden * 2 * width + 4 * hidden +
           2 * hidden * hidden + 4 + 2 * hidden;
}

bool nnueLoad(const uint8_t* bytes, size_t size, NnueWeights& weights, std::string& error) {
    // This check comes first because the header reads below go up to byte 27 and the subtraction
    // of NNUE_HEADER_SIZE further down would wrap for a smaller size.
    if (size < NNUE_HEADER_SIZE) {
        error = "too short for a net file (" + std::to_string(size) + " bytes)";
        return false;
    }
    if (std::memcmp(bytes, MAGIC, sizeof MAGIC) != 0) {
        error = "not a net file of this engine";
        return false;
    }
    const auto version = static_cast<uint32_t>(readLittle(bytes + 8, 4));
    if (version != NNUE_FORMAT_VERSION) {
        error = "net file version " + std::to_string(version) + ", this engine reads version " +
                std::to_string(NNUE_FORMAT_VERSION);
        return false;
    }
    if (static_cast<uint32_t>(readLittle(bytes + 12, 4)) != nnueArchitectureHash()) {
        error = "the net's layout is not this engine's";
        return false;
    }
    const uint64_t payload = readLittle(bytes + 16, 8);
    // The header's figure must agree with the layout and also with the bytes at hand. Once both
    // hold, the checksum and the array reads stay inside the buffer. A 1000-byte piece of a net
    // reports "truncated: 1000 bytes of 3187044".
    if (payload != nnuePayloadSize() || size - NNUE_HEADER_SIZE != payload) {
        error = size - NNUE_HEADER_SIZE < payload
                    ? "truncated: " + std::to_string(size) + " bytes of " + std::to_string(payload + NNUE_HEADER_SIZE)
                    : "the size does not match the layout";
        return false;
    }
    const uint8_t* at = bytes + NNUE_HEADER_SIZE;
    if (static_cast<uint32_t>(readLittle(bytes + 24, 4)) != fnv1a(at, payload)) {
        error = "corrupt: the checksum does not match";
        return false;
    }
    // About 3 MB, so it goes on the heap rather than the stack. The caller's weights are assigned
    // once everything has been read.
    auto loaded = std::make_unique<NnueWeights>();
    // These calls share `at`, so their order is the file format. The two-dimensional arrays are
    // read as one run, row after row.
    readArray(at, loaded->featureBias, NNUE_ACCUMULATOR_WIDTH);
    readArray(at, &loaded->feature[0][0], size_t{NNUE_FEATURES} * NNUE_ACCUMULATOR_WIDTH);
    readArray(at, loaded->hidden1Bias, NNUE_HIDDEN_WIDTH);
    readArray(at, &loaded->hidden1[0][0], size_t{NNUE_HIDDEN_WIDTH} * 2 * NNUE_ACCUMULATOR_WIDTH);
    readArray(at, loaded->hidden2Bias, NNUE_HIDDEN_WIDTH);
    readArray(at, &loaded->hidden2[0][0], size_t{NNUE_HIDDEN_WIDTH} * NNUE_HIDDEN_WIDTH);
    readArray(at, &loaded->outputBias, 1);
    readArray(at, loaded->output, NNUE_HIDDEN_WIDTH);
    weights = *loaded;
    return true;
}

bool nnueLoadFile(const std::string& path, NnueWeights& weights, std::string& error) {
    // Regular files only: a FIFO or a device would block the engine or never end.
    std::string reason;
    FILE* in = openRegularFile(path.c_str(), false, reason);
    if (!in) {
        error = "cannot read '" + path + "' (" + reason + ")";
        return false;
    }
    // One byte more than a net file holds tells a file that is too long, without reading it all.
    std::vector<uint8_t> bytes(NNUE_HEADER_SIZE + nnuePayloadSize() + 1);
    const size_t size = std::fread(bytes.data(), 1, bytes.size(), in);
    // The error flag has to be read before fclose, which ends the stream's life.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        error = "cannot read '" + path + "'";
        return false;
    }
    // Shrinks the buffer to what was read, so nnueLoad sees a short file as truncated and refuses
    // one that filled the extra byte.
    bytes.resize(size);
    if (!nnueLoad(bytes.data(), bytes.size(), weights, error)) {
        error = "'" + path + "': " + error;
        return false;
    }
    return true;
}

// The default net, assembled into the program from the repository's net file.
extern "C" const uint8_t builtInNetBegin[] __asm__("tovik55_builtin_net_begin");
// Marks the address just past the net's last byte. The distance between the two labels is the
// net's size.
extern "C" const uint8_t builtInNetEnd[] __asm__("tovik55_builtin_net_end");
#if defined(_WIN32)
#define TOVIK55_NET_SECTION ".section .rdata,\"dr\"\n"
#define TOVIK55_NET_HIDDEN(name)
#define TOVIK55_NET_SECTION_END ".text\n"
#else
#define TOVIK55_NET_SECTION      ".section .rodata\n"
// Hidden visibility keeps the label out of a shared object's exported symbols and binds references
// to it within the same binary.
#define TOVIK55_NET_HIDDEN(name) ".hidden " name "\n"
#define TOVIK55_NET_SECTION_END  ".previous\n"
#endif
// The closing zero byte lies after the end label, so it is not part of the size. The last line
// switches back to a section in which the compiler's own output can continue.
__asm__(TOVIK55_NET_SECTION ".balign 64\n"
        ".globl tovik55_builtin_net_begin\n" TOVIK55_NET_HIDDEN("tovik55_builtin_net_begin")
        "tovik55_builtin_net_begin:\n"
        ".incbin \"" TOVIK55_NET_FILE "\"\n"
        ".globl tovik55_builtin_net_end\n" TOVIK55_NET_HIDDEN("tovik55_builtin_net_end")
        "tovik55_builtin_net_end:\n"
        ".byte 0\n" TOVIK55_NET_SECTION_END);

// The static's initialiser runs on the first call, and concurrent first callers wait for it. The
// weights are not freed, so the reference stays valid until the program ends.
const NnueWeights& nnueBuiltIn() {
    // Read once; a built-in net that does not load (which the tests rule out) leaves all weights zero.
    static const NnueWeights* const weights = [] {
        auto* loaded = new NnueWeights();
        std::string error;
        if (!nnueLoad(builtInNetBegin, static_cast<size_t>(builtInNetEnd - builtInNetBegin), *loaded, error))
            std::memset(static_cast<void*>(loaded), 0, sizeof *loaded);
        return loaded;
    }();
    return *weights;
}
