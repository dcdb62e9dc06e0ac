// SPDX-License-Identifier: GPL-3.0-or-later
// The server's connections: each on a thread of its own, a bounded number
// of them at once, and a deadline for reading each request (its headers and
// its body). A client that sends its request slowly holds its connection no
// longer than the deadline, and when every connection is taken, the one
// that has waited longest for its client's bytes is closed for the new one:
// slow clients, however many, cannot keep the others from being answered.
#pragma once

#include <chrono>
#include <list>
#include <mutex>

#include <httplib.h>

struct ConnectionLimits {
    int maxConnections = 64;
    std::chrono::milliseconds requestDeadline{10000};  // to read one request
    std::chrono::milliseconds idleTimeout{5000};       // between the requests of a connection kept open
};

class GuardedServer : public httplib::Server {
public:
    GuardedServer();

    // Set before the server listens.
    void setLimits(const ConnectionLimits& limits) { limits_ = limits; }
    const ConnectionLimits& limits() const { return limits_; }
    // Lets the listening socket queue more connections than the HTTP
    // library's five while the accepting thread starts their threads.
    void widenBacklog();
    // Stops accepting and ends every connection's wait for its client.
    void stopServing();

    // Called while a request is handled on this thread: the connection closes
    // after its response (a refused request whose body was never read).
    static void closeAfterResponse();
    // Whether the request being answered on this thread ran out of its deadline.
    static bool requestTimedOut();

    struct Connection;

private:
    bool process_and_close_socket(socket_t sock) override;
    bool admit(Connection& connection);
    void leave(Connection& connection);

    ConnectionLimits limits_;
    std::mutex mutex_;
    std::list<Connection*> open_;
    int admitted_ = 0;  // open connections not told to close
    bool stopping_ = false;
};
