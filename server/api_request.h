// SPDX-License-Identifier: GPL-3.0-or-later
// How the server reads the API's requests: a JSON body into the think or
// mate search it asks for, or a refusal with its status and reason. The
// routes of web_server.cpp call these; tests and the fuzzer call them
// without a socket.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "server/engine_host.h"

// A request the API refuses, with its status.
struct BadRequest {
    int status;
    std::string message;
};

// Each throws BadRequest for input it refuses.
// The body as a JSON object; an empty body is an empty object.
nlohmann::json parseBody(const std::string& text);
// The game fields every request shares: game, sfen, moves.
void parseGame(const nlohmann::json& body, ThinkRequest& request);
// A think: the game, its limits, the search and the number of lines, as the
// engine `host` offers them.
ThinkRequest parseThink(const nlohmann::json& body, const EngineHost& host);
// A mate search: the game and its time.
ThinkRequest parseMate(const nlohmann::json& body);
