// SPDX-License-Identifier: GPL-3.0-or-later
// `tovik55 serve`: the web page and its JSON API on a local HTTP server,
// with the engine running in the same process.
#pragma once

#include <functional>
#include <memory>
#include <string>

constexpr int SERVE_DEFAULT_PORT = 8055;
constexpr const char* SERVE_DEFAULT_HOST = "127.0.0.1";
// Requests that may wait behind the running think.
constexpr int SERVE_QUEUE_LIMIT = 4;
// The largest request body accepted.
constexpr size_t SERVE_BODY_LIMIT = 64 * 1024;
// Connections served at once (a browser opens six at most for one page; 256
// leave room for slow clients too, each on a thread that waits), and
// the time a client has to send one request, its headers and its body.
constexpr int SERVE_MAX_CONNECTIONS = 256;
constexpr int SERVE_REQUEST_DEADLINE_MS = 10000;

struct ServeOptions {
    std::string host = SERVE_DEFAULT_HOST;
    int port = SERVE_DEFAULT_PORT;  // 0: any free port
    std::string root;               // the page's files (the bundle)
    int queueLimit = SERVE_QUEUE_LIMIT;
    int maxConnections = SERVE_MAX_CONNECTIONS;
    int requestDeadlineMs = SERVE_REQUEST_DEADLINE_MS;
};

class WebServer {
public:
    explicit WebServer(ServeOptions options);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the address; the port bound (the one asked for, or the free one
    // picked for 0), or -1 with `error` set.
    int bind(std::string& error);
    // Serves until stop(); false if it could not.
    bool run();
    // Stops serving and ends every think; safe from any thread.
    void stop();
    // The page's files that are served, by URL path; empty if there is no bundle.
    int pageFiles() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
