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
// bounds. Its game is then set up as the engine host sets it up; a position
// accepted must come back the same from its own SFEN, with the same legal
// moves, and one of those moves played on must be accepted too. Any other
// exception (the server would answer 500) is a fault.
//
// The engine (whose options the think's fields are checked against) starts
// once, before the first input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/console.h"
#include "server/api_request.h"
#include "server/engine_host.h"
#include "server/game.h"

using nlohmann::json;

namespace {

EngineHost* host = nullptr;
std::string consolePath;

bool safeGameName(const std::string& game) {
    if (game.empty() || game.size() > 64) return false;
    for (char c : game)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// The go arguments of an accepted think: known words, each number in its bounds.
bool goWithinBounds(const std::string& go) {
    std::istringstream words(go);
    std::string word;
    while (words >> word) {
        if (word == "infinite") continue;
        long long value = -1, highest = 0, lowest = 0;
        if (!(words >> value)) return false;
        if (word == "movetime") lowest = 1, highest = 3600000;
        else if (word == "btime" || word == "wtime") highest = 36000000;
        else if (word == "binc" || word == "winc" || word == "byoyomi") highest = 3600000;
        else if (word == "depth") lowest = 1, highest = 16;
        else return false;
        if (value < lowest || value > highest) return false;
    }
    return true;
}

void checkAccepted(const ThinkRequest& request, int route) {
    if (!safeGameName(request.game) || request.sfen.size() > 128) std::abort();
    if (route == 0 && !goWithinBounds(request.go)) std::abort();
    if (route == 1) {
        const long long time = std::atoll(request.go.c_str());
        if (!request.mate || time < 1 || time > 3600000 || request.go != std::to_string(time)) std::abort();
    }
}

// The game the request names, set up as the engine host does before a think.
void checkGame(const ThinkRequest& request, uint8_t choice) {
    PageGame game;
    std::string error;
    if (!setUpGame(request.sfen, request.moves, game, error)) {
        if (error.empty()) std::abort();
        return;
    }
    const std::vector<std::string> moves = legalMoves(game);
    std::string sfen = sfenOf(game);
    // A move number past 999 is no SFEN the server reads: compare without it.
    if (game.moveNumber > 999) sfen.erase(sfen.rfind(' '));
    PageGame again;
    if (!setUpGame(sfen, {}, again, error)) std::abort();
    std::string sfenAgain = sfenOf(again);
    if (game.moveNumber > 999) sfenAgain.erase(sfenAgain.rfind(' '));
    if (sfenAgain != sfen || legalMoves(again) != moves || inCheck(again) != inCheck(game)) std::abort();
    if (moves.empty() || request.moves.size() + 1 > static_cast<size_t>(MAX_GAME_PLY - 1)) return;
    std::vector<std::string> longer = request.moves;
    longer.push_back(moves[choice % moves.size()]);
    PageGame next;
    if (!setUpGame(request.sfen, longer, next, error)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    consolePath = std::string(folder) + "/fuzz_http_console_" + std::to_string(getpid());
    host = new EngineHost(consolePath, 4);
    std::atexit([] { std::remove(consolePath.c_str()); });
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
