// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

thread_local bool closeRequested = false;
thread_local bool deadlinePassed = false;

// A thread for each connection; the threads that have ended are joined as
// new ones start, and every one at shutdown.
class ConnectionThreads : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> work) override {
        std::lock_guard<std::mutex> lock(mutex_);
        reap();
        Worker& worker = workers_.emplace_back();
        try {
            // A copy: if no thread starts, `work` still runs below.
            worker.thread = std::thread([work, &done = worker.done] {
                work();
                done = true;
            });
        } catch (const std::system_error&) {
            // No thread to be had: serve it here rather than leave its socket open.
            workers_.pop_back();
            work();
        }
    }

    void shutdown() override {
        std::list<Worker> ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending.swap(workers_);
        }
        for (Worker& worker : ending) worker.thread.join();
    }

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done = false;
    };

    void reap() {
        for (auto at = workers_.begin(); at != workers_.end();) {
            if (!at->done) {
                ++at;
                continue;
            }
            at->thread.join();
            at = workers_.erase(at);
        }
    }

    std::mutex mutex_;
    std::list<Worker> workers_;
};

int millisecondsUntil(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool waitFor(int fd, short events, int milliseconds) {
    pollfd watched{fd, events, 0};
    for (;;) {
        const int ready = poll(&watched, 1, milliseconds);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                         : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

}  // namespace

// One connection as the others see it: whether its thread waits for the
// client's bytes, and since when.
struct GuardedServer::Connection {
    int fd = -1;
    bool waiting = false;
    Clock::time_point waitingSince;
    bool closing = false;  // told to close for a newer connection, or at the stop
};

namespace {

// The stream a request is read from and answered on. Reads are buffered
// (the HTTP library reads a request line byte by byte) and end at the
// request's deadline; while a read waits, the connection may be closed for
// a newer one.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(GuardedServer::Connection& connection, std::mutex& mutex, std::chrono::milliseconds writeTimeout)
        : connection_(connection), mutex_(mutex), writeTimeout_(static_cast<int>(writeTimeout.count())) {}

    // A new request from now on, which must arrive by `deadline`.
    void beginRequest(Clock::time_point deadline) {
        deadline_ = deadline;
        std::lock_guard<std::mutex> lock(mutex_);
        connection_.waitingSince = Clock::now();
    }

    // Waits up to `timeout` for the next request of a connection kept open.
    bool awaitNext(std::chrono::milliseconds timeout) {
        if (begin_ < end_) return true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (connection_.closing) return false;
            connection_.waitingSince = Clock::now();
        }
        return waitForClient(static_cast<int>(timeout.count()));
    }

    bool is_readable() const override { return begin_ < end_ || waitForClient(millisecondsUntil(deadline_)); }

    bool is_writable() const override { return waitFor(connection_.fd, POLLOUT, writeTimeout_); }

    ssize_t read(char* out, size_t size) override {
        if (begin_ == end_) {
            const int left = millisecondsUntil(deadline_);
            if (left == 0 || !waitForClient(left)) {
                // Not a connection closed for another: its time ran out.
                std::lock_guard<std::mutex> lock(mutex_);
                if (!connection_.closing) deadlinePassed = true;
                return -1;
            }
            const ssize_t got = recv(connection_.fd, buffer_, sizeof buffer_, 0);
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<size_t>(got);
        }
        const size_t taken = std::min(size, end_ - begin_);
        std::memcpy(out, buffer_ + begin_, taken);
        begin_ += taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t write(const char* data, size_t size) override {
        if (!is_writable()) return -1;
        return send(connection_.fd, data, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        addressOf(connection_.fd, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        addressOf(connection_.fd, false, ip, port);
    }
    socket_t socket() const override { return connection_.fd; }

private:
    // Marks the connection as waiting for its client while it polls.
    bool waitForClient(int milliseconds) const {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (connection_.closing) return false;
            connection_.waiting = true;
        }
        const bool ready = waitFor(connection_.fd, POLLIN, milliseconds);
        std::lock_guard<std::mutex> lock(mutex_);
        connection_.waiting = false;
        return ready && !connection_.closing;
    }

    GuardedServer::Connection& connection_;
    std::mutex& mutex_;
    int writeTimeout_;
    Clock::time_point deadline_ = Clock::now();
    char buffer_[4096];
    size_t begin_ = 0, end_ = 0;
};

// The answer to a connection past the bound when none can give way.
void refuseBusy(int fd) {
    const std::string body = "{\"error\":\"the server has too many connections; try again\"}\n";
    const std::string response =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    [[maybe_unused]] const ssize_t sent = send(fd, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

GuardedServer::GuardedServer() {
    new_task_queue = [] { return new ConnectionThreads(); };
}

void GuardedServer::widenBacklog() {
    const socket_t listening = svr_sock_;
    if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
}

void GuardedServer::stopServing() {
    stop();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (Connection* connection : open_) {
        connection->closing = true;
        ::shutdown(connection->fd, SHUT_RDWR);
    }
}

void GuardedServer::closeAfterResponse() { closeRequested = true; }

bool GuardedServer::requestTimedOut() { return deadlinePassed; }

// Takes the connection in, closing the one that has waited longest for its
// client if every place is taken; false when none can give way.
bool GuardedServer::admit(Connection& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    if (admitted_ >= limits_.maxConnections) {
        Connection* oldest = nullptr;
        for (Connection* other : open_)
            if (other->waiting && !other->closing && (!oldest || other->waitingSince < oldest->waitingSince))
                oldest = other;
        if (!oldest) return false;
        oldest->closing = true;
        --admitted_;
        // Its thread still owns the socket: shutting it down ends the thread's
        // wait, and the thread closes it after leaving the list.
        ::shutdown(oldest->fd, SHUT_RDWR);
    }
    // Until its first bytes arrive, the new connection waits for its client too.
    connection.waiting = true;
    connection.waitingSince = Clock::now();
    open_.push_back(&connection);
    ++admitted_;
    return true;
}

void GuardedServer::leave(Connection& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.remove(&connection);
    if (!connection.closing) --admitted_;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    Connection connection;
    connection.fd = sock;
    if (!admit(connection)) {
        refuseBusy(sock);
        ::shutdown(sock, SHUT_RDWR);
        close(sock);
        return true;
    }
    ConnectionStream stream(connection, mutex_, std::chrono::seconds(write_timeout_sec_));
    for (size_t served = 0;;) {
        if (served > 0 && !stream.awaitNext(limits_.idleTimeout)) break;
        stream.beginRequest(Clock::now() + limits_.requestDeadline);
        closeRequested = false;
        deadlinePassed = false;
        bool closedByClient = false;
        const bool last = ++served >= keep_alive_max_count_ || !is_running();
        const bool answered = process_request(stream, last, closedByClient, [](httplib::Request&) {});
        if (!answered || closedByClient || last || closeRequested || deadlinePassed) break;
    }
    leave(connection);
    ::shutdown(sock, SHUT_RDWR);
    close(sock);
    return true;
}
