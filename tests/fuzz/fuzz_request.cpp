// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: arbitrary bytes as the host's game record through tovik55.
//
// The first byte chooses how the rest is read. Bit 0 clear: the bytes are
// the record itself, two per move (destination, origin), as a host could
// pass anything. Bit 0 set: each byte picks one of the legal moves of the
// position reached so far, so that the engine also thinks about many legal
// games (mates, drops, repetitions) and not only refuses malformed ones.
// Bit 1 set: the host's stop flag is up before the request, so the think
// stops at once. Bit 2 set (with bit 0): the last two input bytes replace
// the last move's code, so that codes of every kind follow a legal game.
// A record is legal when every move's two bytes are the code of one of the
// legal moves of its position, encoded here independently of the engine:
// a pair that only decodes to a legal move (a code past the board carried
// onto a real square) is not. Either way an answer must be a legal move of
// the recorded position, and there is an answer whenever the position has a
// legal move.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "interface/tovik55.h"
#include "platform/console.h"
#include "position/kyokumen.h"
#include "search/observer.h"
#include "search/searcher.h"

namespace {

int stopFlagOfHost = 0;
// The mate solver's nodes in each call: the think's root probe would
// otherwise take most of every input. The library's own answers are made
// with no such budget.
constexpr uint64_t MATE_NODES = 2000;
const int32_t EMPTY_HAND[HAND_CODES] = {};

void encode(const Te& te, uint8_t& destination, uint8_t& origin) {
    destination = static_cast<uint8_t>(squareToHost(te.to) + (te.promote ? HOST_PROMOTE : 0));
    origin = static_cast<uint8_t>(te.isDrop() ? HOST_DROP_BASE + (te.piece & 0x0F) : squareToHost(te.from));
}

// Replays the record with the legal move lists from `position` and `side`;
// false at the first move whose bytes are not the code of a legal move.
// Leaves the final position and side.
bool replayFrom(const uint8_t* record, size_t size, Kyokumen& position, int& side) {
    Te legal[MAX_MOVES];
    for (size_t i = 0; i + 1 < size; i += 2) {
        const int count = position.generateMoves(side, legal);
        int found = -1;
        for (int k = 0; k < count && found < 0; ++k) {
            uint8_t destination, origin;
            encode(legal[k], destination, origin);
            if (destination == record[i] && origin == record[i + 1]) found = k;
        }
        if (found < 0) return false;
        position.makeMove(side, legal[found]);
        side ^= SENTE | GOTE;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleConfigure("off", false);
    setThinkDepth(1);
    setMateNodeBudget(MATE_NODES);
    tovik55_ini(&stopFlagOfHost);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> record;
    // The recorded position, and whether the record is legal: a record made
    // of legal moves is known to be so while it is made, and only a replaced
    // last move, or raw bytes, need the replay.
    Kyokumen position(0, INITIAL_BOARD, EMPTY_HAND);
    int side = SENTE;
    bool legalRecord = false;
    if ((data[0] & 1) == 0) {
        record.assign(data + 1, data + size);
        legalRecord = record.size() / 2 <= MAX_GAME_PLY && replayFrom(record.data(), record.size(), position, side);
    } else {
        Kyokumen beforeLast = position;
        Te legal[MAX_MOVES];
        for (size_t i = 1; i < size && record.size() / 2 < MAX_GAME_PLY; ++i) {
            const int count = position.generateMoves(side, legal);
            if (count == 0) break;
            const Te te = legal[data[i] % count];
            uint8_t destination, origin;
            encode(te, destination, origin);
            record.push_back(destination);
            record.push_back(origin);
            beforeLast = position;
            position.makeMove(side, te);
            side ^= SENTE | GOTE;
        }
        legalRecord = true;
        if ((data[0] & 4) && size >= 3 && !record.empty()) {
            record[record.size() - 2] = data[size - 2];
            record[record.size() - 1] = data[size - 1];
            side ^= SENTE | GOTE;
            position = beforeLast;
            legalRecord = replayFrom(record.data() + record.size() - 2, 2, position, side);
        }
    }

    const int count = static_cast<int>(record.size() / 2);
    int origin = -1, destination = -1, promote = -1;
    stopFlagOfHost = (data[0] & 2) ? 1 : 0;
    const int answered = tovik55(count, record.empty() ? nullptr : record.data(), 0, &origin, &destination, &promote);
    stopFlagOfHost = 0;

    if (!legalRecord) {
        // A refused record: no answer, outputs untouched.
        if (answered != 0 || origin != -1 || destination != -1 || promote != -1) std::abort();
        return 0;
    }
    Te legal[MAX_MOVES];
    const int legalCount = position.generateMoves(side, legal);
    if (answered == 0) {
        if (legalCount != 0) std::abort();  // no answer while a legal move exists
        return 0;
    }
    if (answered != 1 || promote < 0 || promote > 1 || destination < 1 || destination > 25) std::abort();
    bool found = false;
    for (int k = 0; k < legalCount && !found; ++k) {
        uint8_t d, o;
        encode(legal[k], d, o);
        found = o == origin && d - (legal[k].promote ? HOST_PROMOTE : 0) == destination && legal[k].promote == promote;
    }
    if (!found) std::abort();  // the answer is not a legal move
    return 0;
}
