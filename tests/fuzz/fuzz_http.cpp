// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the web server's API requests, read as its routes read them,
// without a socket and without a think.
//
// The first byte chooses the route: 0 a think (the body of POST
// /api/think), 1 a mate search (POST /api/mate), 2 a stop (POST /api/stop),
// 3 a position query (GET /api/legal: the rest is its sfen, and its moves
// after the first '|'). A refusal must be a 4xx with a reason. An accepted
// request must hold what the server promises the engine: a game name of 1 to
// 64 safe characters, an SFEN of at most 128 bytes, limits within their
// bounds. Its game is then described as GET /api/legal describes it; a
// position accepted must come back the same from its own SFEN, with the
// same legal moves, and one of those moves played on must be accepted too.
// Any other exception (the server would answer 500) is a fault.
//
// The engine (whose options the think's fields are checked against) starts
// once, before the first input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "position/hashkey.h"
#include "server/api_request.h"
#include "server/engine_host.h"

using nlohmann::json;

namespace {

EngineHost* host = nullptr;
// No think runs, so the engine is always free to describe a position.
constexpr auto PATIENCE = std::chrono::seconds(30);

bool safeGameName(const std::string& game) {
    if (game.empty() || game.size() > 64) return false;
    for (char c : game)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

bool within(int64_t value, int64_t lowest, int64_t highest, bool unset = true) {
    return (unset && value == -1) || (value >= lowest && value <= highest);
}

// The limits of an accepted think or mate search, each in its bounds.
void checkAccepted(const ThinkRequest& request, int route) {
    if (!safeGameName(request.game) || request.sfen.size() > 128) std::abort();
    const GoLimits& limits = request.limits;
    if (route == 0) {
        bool clock = false;
        for (int side = 0; side < 2; ++side) {
            if (!within(limits.time[side], 0, 36000000) || !within(limits.increment[side], 0, 3600000)) std::abort();
            clock = clock || limits.time[side] > 0 || limits.increment[side] > 0;
        }
        if (!within(limits.byoyomi, 0, 3600000) || !within(limits.movetime, 1, 3600000)) std::abort();
        clock = clock || limits.byoyomi > 0;
        const bool anyClockField = limits.time[0] >= 0 || limits.time[1] >= 0 || limits.increment[0] >= 0 ||
                                   limits.increment[1] >= 0 || limits.byoyomi >= 0;
        if (anyClockField && (!clock || limits.movetime != -1)) std::abort();
        if (limits.depth && (*limits.depth < 1 || *limits.depth > 16)) std::abort();
        if (request.mate || request.multipv < 0) std::abort();
    }
    if (route == 1 && (!request.mate || !within(limits.mateTime, 1, 3600000, false))) std::abort();
}

// The game the request names, as GET /api/legal describes it.
void checkGame(const ThinkRequest& request, uint8_t choice) {
    Refusal refusal;
    const json answer = host->describe(request, refusal, PATIENCE);
    if (answer.is_null()) {
        if (refusal.status < 400 || refusal.status > 499 || refusal.message.empty()) std::abort();
        return;
    }
    const std::vector<std::string> moves = answer["moves"];
    std::string sfen = answer["sfen"];
    if (answer["mated"] != moves.empty()) std::abort();
    // A move number past 999 is no SFEN the server reads: set up without it.
    const bool longGame = std::stoll(sfen.substr(sfen.rfind(' ') + 1)) > 999;
    if (longGame) sfen.erase(sfen.rfind(' '));
    ThinkRequest again;
    again.sfen = sfen;
    const json same = host->describe(again, refusal, PATIENCE);
    if (same.is_null()) std::abort();
    std::string sfenAgain = same["sfen"];
    if (longGame) sfenAgain.erase(sfenAgain.rfind(' '));
    if (sfenAgain != sfen || same["moves"] != answer["moves"] || same["check"] != answer["check"]) std::abort();
    if (moves.empty() || request.moves.size() + 1 > static_cast<size_t>(MAX_GAME_PLY - 1)) return;
    ThinkRequest longer = request;
    longer.moves.push_back(moves[choice % moves.size()]);
    if (host->describe(longer, refusal, PATIENCE).is_null()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host = new EngineHost(4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int route = data[0] % 4;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ThinkRequest request;
    try {
        if (route == 3) {
            json fields = json::object();
            const size_t bar = text.find('|');
            fields["sfen"] = text.substr(0, bar);
            if (bar != std::string::npos) fields["moves"] = text.substr(bar + 1);
            parseGame(fields, request);
        } else {
            const json body = parseBody(text);
            if (route == 0) request = parseThink(body, *host);
            else if (route == 1) request = parseMate(body);
            else parseGame(body, request);
        }
    } catch (const BadRequest& bad) {
        if (bad.status < 400 || bad.status > 499 || bad.message.empty()) std::abort();
        return 0;
    }
    checkAccepted(request, route);
    if (route != 2) checkGame(request, data[size - 1]);
    return 0;
}
