// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/web_server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <vector>

#include <httplib.h>

#include "notation/tokens.h"
#include "position/limits.h"
#include "server/api_request.h"
#include "server/connections.h"
#include "server/engine_host.h"
#include "server/game.h"

using nlohmann::json;

namespace {

// Limits of a request, so that a typo cannot occupy the engine for a day.
constexpr int64_t MAX_MOVETIME = 3600000;  // one hour
constexpr int64_t MAX_CLOCK = 36000000;    // ten hours on a clock
constexpr int64_t MAX_INCREMENT = 3600000;
constexpr int64_t DEFAULT_MATE_TIME = 10000;
// The deepest think asked for: the library's own deepest iteration.
constexpr int MAX_DEPTH = MAX_THINK_DEPTH;
constexpr size_t MAX_SFEN = 128;
constexpr size_t MAX_GAME_NAME = 64;
// How often a waiting response writes to its client to find out whether it is still there.
constexpr auto HEARTBEAT = std::chrono::milliseconds(200);
constexpr auto LEGAL_PATIENCE = std::chrono::seconds(10);

// JSON text of an answer. A byte that is not UTF-8 (a console cut in the
// middle of a character) becomes U+FFFD instead of failing the answer.
std::string jsonText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void reply(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(jsonText(body) + "\n", "application/json");
}

void refuse(httplib::Response& response, int status, const std::string& message) {
    reply(response, status, {{"error", message}});
}

int64_t wholeNumber(const json& body, const char* key, int64_t lowest, int64_t highest, const std::string& what) {
    const json& value = body[key];
    if (!value.is_number_integer() || value.get<int64_t>() < lowest || value.get<int64_t>() > highest)
        throw BadRequest{400, std::string(key) + " must be " + what + " from " + std::to_string(lowest) + " to " +
                                  std::to_string(highest)};
    return value.get<int64_t>();
}

}  // namespace

json parseBody(const std::string& text) {
    if (text.empty()) return json::object();
    json body = json::parse(text, nullptr, false);
    if (body.is_discarded()) throw BadRequest{400, "the request body is not valid JSON"};
    if (!body.is_object()) throw BadRequest{400, "the request body must be a JSON object"};
    return body;
}

void parseGame(const json& body, ThinkRequest& request) {
    if (body.contains("game")) {
        if (!body["game"].is_string()) throw BadRequest{400, "game must be a string"};
        request.game = body["game"];
        if (request.game.empty() || request.game.size() > MAX_GAME_NAME ||
            !std::regex_match(request.game, std::regex("[A-Za-z0-9_.-]+")))
            throw BadRequest{400, "game must be 1 to " + std::to_string(MAX_GAME_NAME) + " letters, digits or . _ -"};
    }
    if (body.contains("sfen") && !body["sfen"].is_null()) {
        if (!body["sfen"].is_string()) throw BadRequest{400, "sfen must be a string"};
        request.sfen = body["sfen"];
        if (request.sfen.size() > MAX_SFEN) throw BadRequest{400, "sfen is too long for a 5x5 position"};
        if (request.sfen.starts_with("sfen ")) request.sfen = request.sfen.substr(5);
    }
    if (body.contains("moves") && !body["moves"].is_null()) {
        const json& moves = body["moves"];
        if (moves.is_string()) {
            const std::string text = moves;
            for (std::string_view move : tokensOf(text, " ,\n\t\r")) request.moves.emplace_back(move);
        } else if (moves.is_array()) {
            for (const json& move : moves) {
                if (!move.is_string()) throw BadRequest{400, "moves must be USI moves as strings"};
                request.moves.push_back(move);
            }
        } else {
            throw BadRequest{400, "moves must be a list of USI moves"};
        }
    }
}

namespace {

// "multipv": how many lines the think shows, up to the engine's MultiPV
// option (one line for an engine without it).
void parseLines(const json& body, const EngineHost& host, ThinkRequest& request) {
    if (!body.contains("multipv") || body["multipv"].is_null()) return;
    request.multipv =
        static_cast<int>(wholeNumber(body, "multipv", 1, host.optionMax("MultiPV", 1), "a whole number of lines"));
}

}  // namespace

ThinkRequest parseThink(const json& body, const EngineHost& host) {
    ThinkRequest request;
    parseGame(body, request);
    GoLimits& limits = request.limits;
    if (body.contains("movetime"))
        limits.movetime = wholeNumber(body, "movetime", 1, MAX_MOVETIME, "a whole number of milliseconds");
    if (body.contains("clock")) {
        const json& clock = body["clock"];
        if (!clock.is_object()) throw BadRequest{400, "clock must be an object with btime, wtime, binc, winc, byoyomi"};
        bool any = false;
        int64_t* const fields[] = {&limits.time[0], &limits.time[1], &limits.increment[0], &limits.increment[1],
                                   &limits.byoyomi};
        const char* const keys[] = {"btime", "wtime", "binc", "winc", "byoyomi"};
        for (int k = 0; k < 5; ++k) {
            if (!clock.contains(keys[k])) continue;
            const int64_t highest = keys[k][1] == 't' ? MAX_CLOCK : MAX_INCREMENT;
            *fields[k] = wholeNumber(clock, keys[k], 0, highest, std::string("a whole number of milliseconds"));
            any = any || *fields[k] > 0;
        }
        if (!any) throw BadRequest{400, "clock needs some time: btime, wtime, binc, winc or byoyomi above 0"};
    }
    if (body.contains("movetime") && body.contains("clock")) throw BadRequest{400, "give movetime or clock, not both"};
    if (body.contains("depth")) limits.depth = wholeNumber(body, "depth", 1, MAX_DEPTH, "a whole number");
    if (body.contains("infinite")) {
        if (!body["infinite"].is_boolean()) throw BadRequest{400, "infinite must be true or false"};
        limits.infinite = body["infinite"].get<bool>();
    }
    if (body.contains("search") && !body["search"].is_null()) {
        if (!body["search"].is_string()) throw BadRequest{400, "search must be a string"};
        const std::vector<std::string> searches = host.optionValues("Search");
        if (searches.empty()) throw BadRequest{400, "this engine has one search only; leave search out"};
        request.search = body["search"];
        if (std::find(searches.begin(), searches.end(), request.search) == searches.end()) {
            std::string names;
            for (const std::string& name : searches) names += (names.empty() ? "" : " or ") + name;
            throw BadRequest{400, "search must be " + names};
        }
    }
    parseLines(body, host, request);
    return request;
}

ThinkRequest parseMate(const json& body) {
    ThinkRequest request;
    parseGame(body, request);
    request.mate = true;
    request.limits.mateTime = body.contains("movetime")
                                  ? wholeNumber(body, "movetime", 1, MAX_MOVETIME, "a whole number of milliseconds")
                                  : DEFAULT_MATE_TIME;
    return request;
}

namespace {

const char* contentTypeOf(const std::filesystem::path& path) {
    static const std::map<std::string, const char*> TYPES = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".ico", "image/x-icon"},
        {".map", "application/json"},
    };
    const auto found = TYPES.find(path.extension().string());
    return found == TYPES.end() ? "application/octet-stream" : found->second;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The media type of a Content-Type header, without its parameters.
std::string mediaType(const std::string& contentType) {
    std::string type = lowerCase(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
    return type;
}

bool isAddressLiteral(const std::string& name) {
    unsigned char address[16];
    if (inet_pton(AF_INET, name.c_str(), address) == 1) return true;
    return name.size() > 2 && name.front() == '[' && name.back() == ']' &&
           inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), address) == 1;
}

// Whether `authority` ("name", "name:port", "[v6]:port") names this server:
// one of `names` (lower case), or with `anyAddress` any address literal,
// with the listening port, which a browser leaves out only for port 80.
// A domain name is refused, so that a page whose domain was rebound to
// this machine's address cannot read the answers.
bool isOwnAuthority(const std::string& authority, const std::vector<std::string>& names, bool anyAddress, int port) {
    std::string name = lowerCase(authority), portText;
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos && name.find(']', colon) == std::string::npos) {
        portText = name.substr(colon + 1);
        name.erase(colon);
    }
    if (portText.empty() ? port != 80 : portText != std::to_string(port)) return false;
    return std::find(names.begin(), names.end(), name) != names.end() || (anyAddress && isAddressLiteral(name));
}

std::string sseEvent(const ThinkEvent& event) {
    return "event: " + event.kind + "\ndata: " + jsonText(event.data) + "\n\n";
}

}  // namespace

struct WebServer::State {
    ServeOptions options;
    GuardedServer http;
    std::unique_ptr<EngineHost> host;
    // URL path -> file: exactly the files of the bundle, listed when the
    // server starts, so no request names any other file.
    std::map<std::string, std::filesystem::path> files;
    std::filesystem::path canonicalRoot;
    // The names the server answers to in Host and Origin, and its port.
    std::vector<std::string> ownNames;
    bool anyAddress = false;  // serving on every interface: any address of the machine
    int port = 0;

    void listFiles();
    bool underRoot(const std::filesystem::path& path) const;
    void routes();
    void guards();
    std::string errorMessage(const httplib::Request& request, httplib::Response& response);
    void apiRoutes();
    void serveFile(const httplib::Request& request, httplib::Response& response) const;
    bool refusedByGuard(const httplib::Request& request, httplib::Response& response) const;
    void think(const httplib::Request& request, httplib::Response& response, bool stream);
};

// Whether the file `path` names, its links followed, lies inside the root.
bool WebServer::State::underRoot(const std::filesystem::path& path) const {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error) return false;
    const auto [rootEnd, targetAt] =
        std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), target.begin(), target.end());
    return rootEnd == canonicalRoot.end() && targetAt != target.end();
}

// Each file is listed by its own name under the root (never by where a
// link leads), and only if it is a regular file inside the root once its
// links are followed.
void WebServer::State::listFiles() {
    std::error_code error;
    if (options.root.empty() || !std::filesystem::is_directory(options.root, error)) return;
    canonicalRoot = std::filesystem::canonical(options.root, error);
    if (error) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(options.root, error)) {
        if (!entry.is_regular_file() || !underRoot(entry.path())) continue;
        const std::string relative = entry.path().lexically_relative(options.root).generic_string();
        if (relative.empty() || relative.starts_with("..")) continue;
        files["/" + relative] = entry.path();
    }
    if (files.count("/index.html")) files["/"] = files["/index.html"];
}

// What every request passes before it is read further: a Host of this
// server's own, no foreign Origin, no CORS preflight (the answer carries no
// Access-Control header, so the browser keeps the request from being
// sent), and a body, where there is one, as JSON. A page of another site
// can send JSON only after a preflight, so it cannot reach the engine.
// True when the request was refused.
bool WebServer::State::refusedByGuard(const httplib::Request& request, httplib::Response& response) const {
    auto refuseAndClose = [&](int status, const std::string& message) {
        refuse(response, status, message);
        // The body was not read; the connection cannot carry another request.
        response.set_header("Connection", "close");
        GuardedServer::closeAfterResponse();
        return true;
    };
    if (!isOwnAuthority(request.get_header_value("Host"), ownNames, anyAddress, port))
        return refuseAndClose(403, "this server answers only to its own address (Host " +
                                       request.get_header_value("Host").substr(0, 100) + " refused)");
    if (request.has_header("Origin")) {
        const std::string origin = lowerCase(request.get_header_value("Origin"));
        if (!origin.starts_with("http://") || !isOwnAuthority(origin.substr(7), ownNames, anyAddress, port))
            return refuseAndClose(403, "requests from other sites are refused (Origin " + origin.substr(0, 100) + ")");
    }
    if (request.method == "OPTIONS") return refuseAndClose(403, "requests from other sites are refused");
    const bool hasBody = request.has_header("Transfer-Encoding") ||
                         (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
    if ((request.method == "POST" || hasBody) &&
        mediaType(request.get_header_value("Content-Type")) != "application/json")
        return refuseAndClose(415, "the request body must be JSON, sent as Content-Type: application/json");
    return false;
}

void WebServer::State::think(const httplib::Request& request, httplib::Response& response, bool stream) {
    ThinkRequest think;
    try {
        const json body = parseBody(request.body);
        think = request.path == "/api/mate" ? parseMate(body) : parseThink(body, *host);
    } catch (const BadRequest& bad) {
        return refuse(response, bad.status, bad.message);
    }
    Refusal refusal;
    std::shared_ptr<Think> running = host->start(think, refusal);
    if (!running) return refuse(response, refusal.status, refusal.message);

    EngineHost* engine = host.get();
    // Both forms write while they wait: a client that has gone away makes
    // the write fail, and its think is stopped.
    auto provider = [engine, running, stream, seen = size_t{0}](size_t, httplib::DataSink& sink) mutable {
        std::vector<ThinkEvent> events;
        const bool done = engine->takeEvents(*running, seen, events, HEARTBEAT);
        std::string out;
        if (stream) {
            for (const ThinkEvent& event : events) out += sseEvent(event);
            if (out.empty()) out = ": waiting\n\n";
        } else {
            out = done ? jsonText(running->result) + "\n" : " ";
        }
        if (!sink.write(out.data(), out.size())) {
            engine->abandon(running);
            return false;
        }
        if (done) sink.done();
        return true;
    };
    auto release = [engine, running](bool) { engine->abandon(running); };
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(stream ? "text/event-stream" : "application/json", provider, release);
}

// What the server answers: the guards before and after every request, the
// JSON API, and the page's files for every other GET.
void WebServer::State::routes() {
    guards();
    apiRoutes();
    http.Get(R"(/.*)",
             [this](const httplib::Request& request, httplib::Response& response) { serveFile(request, response); });
}

// The checks before routing (Host, Origin, media type), and the JSON answers
// of what the HTTP library refuses itself or of a handler that throws.
void WebServer::State::guards() {
    http.set_payload_max_length(SERVE_BODY_LIMIT);
    http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        return refusedByGuard(request, response) ? httplib::Server::HandlerResponse::Handled
                                                 : httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_error_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty()) return;
        const std::string message = errorMessage(request, response);
        // What is left of a refused request cannot be told from the next one.
        GuardedServer::closeAfterResponse();
        refuse(response, response.status, message);
    });
    http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        refuse(response, 500, "the server failed on this request");
    });
}

// The message of a request the HTTP library refused by its status (a request
// that did not arrive in time becomes a 408).
std::string WebServer::State::errorMessage(const httplib::Request& request, httplib::Response& response) {
    if (GuardedServer::requestTimedOut()) {
        response.status = 408;
        return "the request did not arrive within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(http.limits().requestDeadline).count()) +
               " s";
    }
    // The HTTP library's own limit for form bodies answers before ours.
    const bool form = mediaType(request.get_header_value("Content-Type")) == "application/x-www-form-urlencoded";
    const size_t bodyLimit =
        form ? std::min<size_t>(SERVE_BODY_LIMIT, CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH) : SERVE_BODY_LIMIT;
    switch (response.status) {
    case 400: return "the request is malformed";
    case 404: return "nothing here: " + request.path.substr(0, 100);
    case 413: return "the request body is larger than " + std::to_string(bodyLimit) + " bytes";
    case 414: return "the request line is longer than " + std::to_string(CPPHTTPLIB_REQUEST_URI_MAX_LENGTH) + " bytes";
    default: return "the request was refused (HTTP " + std::to_string(response.status) + ")";
    }
}

// The JSON API: the engine, the legal moves, thinks (one answer or a stream),
// mate searches and stopping a game's think.
void WebServer::State::apiRoutes() {
    http.Get("/api/engine", [this](const httplib::Request&, httplib::Response& response) {
        json info = host->engineInfo();
        info.update(host->queueState());
        reply(response, 200, info);
    });
    http.Get("/api/legal", [this](const httplib::Request& request, httplib::Response& response) {
        ThinkRequest parsed;
        try {
            json fields = json::object();
            if (request.has_param("sfen")) fields["sfen"] = request.get_param_value("sfen");
            if (request.has_param("moves")) fields["moves"] = request.get_param_value("moves");
            parseGame(fields, parsed);
        } catch (const BadRequest& bad) {
            return refuse(response, bad.status, bad.message);
        }
        Refusal refusal;
        const json answer = host->describe(parsed, refusal, LEGAL_PATIENCE);
        if (answer.is_null()) return refuse(response, refusal.status, refusal.message);
        reply(response, 200, answer);
    });
    http.Post("/api/think", [this](const httplib::Request& request, httplib::Response& response) {
        think(request, response, false);
    });
    http.Post("/api/think/stream",
              [this](const httplib::Request& request, httplib::Response& response) { think(request, response, true); });
    http.Post("/api/mate", [this](const httplib::Request& request, httplib::Response& response) {
        think(request, response, false);
    });
    http.Post("/api/stop", [this](const httplib::Request& request, httplib::Response& response) {
        ThinkRequest parsed;
        try {
            parseGame(parseBody(request.body), parsed);
        } catch (const BadRequest& bad) {
            return refuse(response, bad.status, bad.message);
        }
        host->stopGame(parsed.game);
        reply(response, 200, {{"stopped", parsed.game}});
    });
}

// A file of the page, as it was listed when the server started.
void WebServer::State::serveFile(const httplib::Request& request, httplib::Response& response) const {
    const auto found = files.find(request.path);
    if (found == files.end()) {
        if (files.empty() && request.path == "/")
            return refuse(response, 503, "the page is not built: run 'make web' (it needs Node.js and npm)");
        return refuse(response, 404, "nothing here: " + request.path.substr(0, 100));
    }
    // A file replaced by a link after the listing is not followed out of the root.
    if (!underRoot(found->second)) return refuse(response, 404, "nothing here: " + request.path.substr(0, 100));
    std::ifstream in(found->second, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    response.set_header("Cache-Control", "no-cache");
    response.set_content(content, contentTypeOf(found->second));
}

WebServer::WebServer(ServeOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->host = std::make_unique<EngineHost>(state_->options.queueLimit);
    state_->listFiles();
    ConnectionLimits limits;
    limits.maxConnections = state_->options.maxConnections;
    limits.requestDeadline = std::chrono::milliseconds(state_->options.requestDeadlineMs);
    state_->http.setLimits(limits);
    state_->routes();
}

WebServer::~WebServer() { stop(); }

int WebServer::pageFiles() const { return static_cast<int>(state_->files.size()); }

int WebServer::bind(std::string& error) {
    const ServeOptions& options = state_->options;
    int port = options.port;
    if (port == 0) {
        port = state_->http.bind_to_any_port(options.host);
    } else if (!state_->http.bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port < 0) {
        error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
        return port;
    }
    state_->port = port;
    state_->http.widenBacklog();
    std::vector<std::string>& names = state_->ownNames;
    names = {"127.0.0.1", "localhost", "[::1]"};
    // An address the user chose to serve on is an own name too; on every
    // interface, the machine is reached by any of its addresses.
    const std::string chosen = lowerCase(options.host);
    state_->anyAddress = chosen == "0.0.0.0" || chosen == "::" || chosen.empty();
    if (!state_->anyAddress) names.push_back(chosen.find(':') != std::string::npos ? "[" + chosen + "]" : chosen);
    return port;
}

bool WebServer::run() { return state_->http.listen_after_bind(); }

void WebServer::stop() {
    state_->http.stopServing();
    state_->host->shutdown();
}
