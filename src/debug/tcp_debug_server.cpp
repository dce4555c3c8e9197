/*
 * Accepts loopback clients one after another, cuts their byte stream into lines and hands each
 * line to tcp_dispatch_line, sending the replies back in order. Every wait goes through wait_for,
 * which watches the socket and the wake eventfd together, so a stop request interrupts accepting,
 * receiving and sending alike. The calls must come in the order init, serve, destroy, with stop
 * allowed from another thread in between. The atomics in TcpDebugServer are the state shared
 * between those threads.
 */
#include "debug/tcp_debug_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Bytes taken per receive, not a limit on a line: longer lines build up in `pending` over several
// receives.
constexpr size_t kReceiveChunk = 4096;

enum class Wait { ready, stopped, failed };

// Waits until `fd` is ready for `events` or the stop eventfd fires.
Wait wait_for(TcpDebugServer* s, int fd, short events) {
    for (;;) {
        if (s->stop.load()) return Wait::stopped;
        // With no eventfd the second entry is -1 and poll gets only the first one; `revents` then
        // stays 0 from the initializer.
        pollfd fds[2] = {{fd, events, 0}, {s->wake_fd.load(), POLLIN, 0}};
        const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Wait::failed;
        }
        // Tested before the socket, so a stop wins when both are ready.
        if (fds[1].revents) return Wait::stopped;
        if (fds[0].revents & events) return Wait::ready;
        // For a read, an error or hang-up counts as ready, because the recv or accept that follows
        // will report it. For a write there is nothing left to send to.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return events == POLLIN ? Wait::ready : Wait::failed;
    }
}

// Sends everything; MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE. False when the peer
// is gone or the server is stopped mid-reply.
bool send_all(TcpDebugServer* s, int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_DONTWAIT turns a full socket buffer into EAGAIN, so the waiting happens in wait_for,
        // where a stop can end it.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A send may take only part of the data; the loop goes on from the first unsent byte.
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_for(s, fd, POLLOUT) != Wait::ready) return false;
            continue;
        }
        return false;
    }
    return true;
}

// Empties the slot before closing, so the slot never names a closed descriptor and a second call
// does nothing.
void close_fd(std::atomic<int>& slot) {
    const int fd = slot.exchange(-1);
    if (fd >= 0) ::close(fd);
}

int open_listener(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "tcp_debug_server: socket() failed\n");
        return -1;
    }
    // Lets a restarted server bind the same port while connections of the previous run are still
    // in TIME_WAIT.
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "tcp_debug_server: bind 127.0.0.1:%d failed\n", int(port));
        ::close(fd);
        return -1;
    }
    if (::listen(fd, 1) != 0) {
        std::fprintf(stderr, "tcp_debug_server: listen failed\n");
        ::close(fd);
        return -1;
    }
    return fd;
}

// closed sends the server back to accepting, quit ends it, and stopped ends it through the stop
// flag.
enum class ConnectionEnd { closed, quit, stopped };

ConnectionEnd serve_connection(TcpDebugServer* s, int fd, const TcpDebugContext& ctx) {
    std::string pending, reply, out;
    // Only the first line of a connection is tested for HTTP.
    bool first_line = true;
    char chunk[kReceiveChunk];
    for (;;) {
        // Read first and wait only when nothing is there: a client that sends its next request
        // right after the last reply costs one system call less per request.
        if (s->stop.load()) return ConnectionEnd::stopped;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait w = wait_for(s, fd, POLLIN);
            if (w == Wait::stopped) return ConnectionEnd::stopped;
            if (w == Wait::failed) return ConnectionEnd::closed;
            continue;
        }
        // Zero means the peer closed its side; an unfinished line in `pending` is dropped without
        // a reply.
        if (n <= 0) return ConnectionEnd::closed;
        pending.append(chunk, size_t(n));
        // The replies to every complete line of this receive go out together, in request order;
        // a client that pipelines its requests then costs one send per receive, not per line.
        size_t start = 0;
        bool quit = false;
        out.clear();
        for (;;) {
            const size_t nl = pending.find('\n', start);
            if (nl == std::string::npos) break;
            // The view points into `pending`, which must stay unchanged until the erase after this
            // loop.
            std::string_view line(pending.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (first_line && tcp_is_http_request_line(line)) return ConnectionEnd::closed;
            first_line = false;
            reply.clear();
            quit = tcp_dispatch_line(ctx, line, &reply);
            start = nl + 1;
            // Swapping spares a copy of a large first reply; later replies are appended.
            if (out.empty())
                out.swap(reply);
            else
                out += reply;
            out.push_back('\n');
            // Lines after quit are not run, but the replies gathered so far, including the one to
            // quit, are still sent below.
            if (quit) break;
            // Large replies are not held back behind the lines that follow.
            if (out.size() >= (1u << 20) && !send_all(s, fd, out.data(), out.size()))
                return s->stop.load() ? ConnectionEnd::stopped : ConnectionEnd::closed;
            // The batch was sent just above once it reached 1 MiB (1048576 bytes); without this
            // clear it would go out twice.
            if (out.size() >= (1u << 20)) out.clear();
        }
        if (!out.empty() && !send_all(s, fd, out.data(), out.size()))
            return s->stop.load() ? ConnectionEnd::stopped : ConnectionEnd::closed;
        if (quit) return ConnectionEnd::quit;
        // Keeps only the unfinished tail: "ping\nfra" leaves start at 5 and "fra" waiting for the
        // next receive.
        pending.erase(0, start);
        // Checked after complete lines are removed, so many short lines in one receive do not
        // count towards the limit.
        if (pending.size() > kTcpMaxPendingLine) {
            static const char kTooLong[] = "{\"ok\":false,\"error\":\"line too long\"}\n";
            (void)send_all(s, fd, kTooLong, sizeof kTooLong - 1);
            return ConnectionEnd::closed;
        }
    }
}

}  // namespace

bool tcp_is_http_request_line(std::string_view line) {
    // METHOD SP target SP HTTP/d.d, the method in capitals.
    const size_t sp1 = line.find(' ');
    // Rejects a missing or leading space and a first word of more than 16 characters. For "POST /
    // HTTP/1.1" sp1 is 4, sp2 is 6 and the rest starts with "HTTP/"; a JSON line fails on its
    // opening brace.
    if (sp1 == 0 || sp1 == std::string_view::npos || sp1 > 16) return false;
    for (size_t i = 0; i < sp1; ++i)
        if (line[i] < 'A' || line[i] > 'Z') return false;
    const size_t sp2 = line.rfind(' ');
    if (sp2 == sp1) return false;
    return line.substr(sp2 + 1).starts_with("HTTP/");
}

// Must run before tcp_debug_server, which refuses to start without an eventfd. A repeated call
// closes the previous eventfd, so no thread may still be waiting on it.
void tcp_debug_server_init(TcpDebugServer* server) {
    server->stop.store(false);
    server->listen_socket.store(-1);
    server->client_socket.store(-1);
    server->bound_port.store(0);
    const int old = server->wake_fd.exchange(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (old >= 0) ::close(old);
}

// Sets the flag before the wake-up, so a woken thread finds it set. The eventfd is not read back
// and stays readable, which makes later waits end at once too, until init makes a new one.
void tcp_debug_server_stop(TcpDebugServer* server) {
    server->stop.store(true);
    const int fd = server->wake_fd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
}

void tcp_debug_server_destroy(TcpDebugServer* server) { close_fd(server->wake_fd); }

bool tcp_debug_server(TcpDebugServer* server, uint16_t port, const TcpDebugContext* ctx) {
    if (server->wake_fd.load() < 0) {
        std::fprintf(stderr, "tcp_debug_server: eventfd() failed\n");
        return false;
    }
    const int listener = open_listener(port);
    if (listener < 0) return false;
    sockaddr_in bound{};
    socklen_t bound_len = sizeof bound;
    // Asks the system for the real port, which differs from `port` when that is 0.
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_len) == 0)
        server->bound_port.store(ntohs(bound.sin_port));
    std::printf("native: tcp_debug_server listening on 127.0.0.1:%d\n", int(server->bound_port.load()));
    std::fflush(stdout);
    server->listen_socket.store(listener);

    bool quit = false;
    while (!quit && !server->stop.load()) {
        const Wait w = wait_for(server, listener, POLLIN);
        if (w == Wait::stopped) break;
        if (w == Wait::failed) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Sends small replies at once instead of letting Nagle's algorithm hold them back.
        int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        server->client_socket.store(fd);
        const ConnectionEnd end = serve_connection(server, fd, *ctx);
        // Closed before the next accept, so a second client waits in the listen queue until this
        // one is done.
        close_fd(server->client_socket);
        if (end == ConnectionEnd::quit) quit = true;
    }
    close_fd(server->listen_socket);
    return true;
}
