// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55-serve, the program behind `tovik55 serve`: the web page to play
// and analyse with the engine, on a local HTTP server. It is a program of its
// own so that only the serving process loads the HTTP library (and the TLS
// and compression libraries that Debian's build of it brings along).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "server/web_server.h"

extern char** environ;

namespace {

constexpr const char* COMMAND = "tovik55 serve";

// The page's bundle: share/tovik55/page in an installed tree, or page/ in the
// build tree that `make web` writes it to (both beside bin/).
std::string defaultRoot(const char* program) {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) self = std::filesystem::absolute(program, error);
    const std::filesystem::path top = self.parent_path().parent_path();
    const std::filesystem::path installed = top / "share" / "tovik55" / "page";
    return (std::filesystem::is_directory(installed, error) ? installed : top / "page").string();
}

// xdg-open is left to finish on its own; SIGCHLD ignored means nobody has to reap it.
void openBrowser(const std::string& url) {
    signal(SIGCHLD, SIG_IGN);
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        std::fprintf(stderr, "tovik55 serve: cannot run xdg-open; open %s yourself\n", url.c_str());
}

// The command line into `options` and `open`; false, with the exit status in
// `status`, when the server is not to run (help or bad usage).
bool parseServeOptions(int argc, char** argv, ServeOptions& options, bool& open, int& status) {
    char usage[1024];
    std::snprintf(usage, sizeof usage,
                  "usage: tovik55 serve [--port N] [--host ADDR] [--open] [--root DIR]\n"
                  "Serves the engine's web page and its JSON API on http://ADDR:N/ until\n"
                  "interrupted. --host defaults to %s, --port to %d (0 picks a free port);\n"
                  "--open opens the page in the desktop's browser; --root is the page's files\n"
                  "(default: ../share/tovik55/page beside the program where it is installed,\n"
                  "else ../page, where 'make web' writes it in the build tree).\n",
                  SERVE_DEFAULT_HOST, SERVE_DEFAULT_PORT);
    std::vector<std::string> operands;
    const Parsed parsed = parseCommandLine(
        COMMAND, usage, argc, argv, "",
        {{"port", required_argument, nullptr, 'p'},
         {"host", required_argument, nullptr, 'H'},
         {"open", no_argument, nullptr, 'o'},
         {"root", required_argument, nullptr, 'r'}},
        [&](int code, const char* value) {
            long long port = 0;
            switch (code) {
            case 'p':
                if (!numberInRange(value, 0, 65535, port)) {
                    usageError(COMMAND, std::string("--port needs a number from 0 to 65535, not '") + value + "'");
                    return false;
                }
                options.port = static_cast<int>(port);
                break;
            case 'H': options.host = value; break;
            case 'o': open = true; break;
            case 'r': options.root = value; break;
            }
            return true;
        },
        operands);
    status = noOperandsStatus(COMMAND, parsed, operands);
    if (status >= 0) return false;
    if (options.root.empty()) options.root = defaultRoot("tovik55");
    return true;
}

// The address served, on standard output, after what the user should know
// of it (no page to serve, a server reachable from other machines).
std::string announce(const ServeOptions& options, int port, int pageFiles) {
    const std::string shownHost = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    const std::string url = "http://" + shownHost + ":" + std::to_string(port) + "/";
    if (pageFiles == 0)
        std::fprintf(stderr, "tovik55 serve: no page in %s; run 'make web' (needs Node.js and npm). The API works.\n",
                     options.root.c_str());
    if (options.host != "127.0.0.1" && options.host != "localhost" && options.host != "::1")
        std::fprintf(stderr,
                     "tovik55 serve: %s is reachable from other machines; the page and its API ask no password\n",
                     options.host.c_str());
    std::printf("tovik55 serve: listening on %s\n", url.c_str());
    std::fflush(stdout);
    return url;
}

// Serves until SIGINT, SIGTERM or SIGHUP; the exit status.
int runServer(const ServeOptions& options, bool open) {
    // Interrupts end the server from a thread of their own, not from a signal handler.
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGINT);
    sigaddset(&endings, SIGTERM);
    sigaddset(&endings, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);
    signal(SIGPIPE, SIG_IGN);

    WebServer server(options);
    std::string error;
    const int port = server.bind(error);
    if (port < 0) {
        std::fprintf(stderr, "tovik55 serve: %s\n", error.c_str());
        return 1;
    }
    const std::string url = announce(options, port, server.pageFiles());
    if (open) openBrowser(url);

    std::thread waiter([&server, endings] {
        int received = 0;
        sigwait(&endings, &received);
        server.stop();
    });
    const int status = server.run() ? 0 : 1;
    // run() also returns when the server fails; let the waiter go.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return status;
}

int serve(int argc, char** argv) {
    ServeOptions options;
    bool open = false;
    int status = 0;
    if (!parseServeOptions(argc, argv, options, open, status)) return status;
    return runServer(options, open);
}

}  // namespace

// Started by `tovik55 serve` with the arguments that follow "serve".
int main(int argc, char** argv) { return serve(argc - 1, argv + 1); }
