// The loopback debug and automation server: one client at a time on 127.0.0.1, one request per
// line, one single-line JSON reply per request, in request order.
//
// The server thread owns both sockets. It waits on them with poll() together with an eventfd
// that tcp_debug_server_stop signals, so a stop from any thread ends a blocked accept, a blocked
// receive and a send to a client that never reads, and no socket is closed under another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "debug/tcp_debug_context.h"

struct TcpDebugServer {
    std::atomic<bool> stop{false};
    std::atomic<int> listen_socket{-1};  // informational: the server thread alone closes it
    std::atomic<int> client_socket{-1};  // likewise
    std::atomic<int> wake_fd{-1};        // eventfd signalled by tcp_debug_server_stop
    std::atomic<int> bound_port{0};      // the port actually bound (useful with port 0 in tests)
};

// Pending input without a newline may grow to this many bytes; one more drops the connection.
inline constexpr size_t kTcpMaxPendingLine = 0x40000;

void tcp_debug_server_init(TcpDebugServer* server);
// Serves until a client sends quit (true) or the server is stopped (true); false when set-up
// fails (nothing served, the reason on standard error). Blocks the calling thread.
bool tcp_debug_server(TcpDebugServer* server, uint16_t port, const TcpDebugContext* ctx);
// Any thread, any number of times.
void tcp_debug_server_stop(TcpDebugServer* server);
// Releases the eventfd; call after tcp_debug_server has returned.
void tcp_debug_server_destroy(TcpDebugServer* server);

// One request line through the command hook and the dispatch table; the reply has no line end.
// Returns true when the line was quit.
bool tcp_dispatch_line(const TcpDebugContext& ctx, std::string_view line, std::string* reply);
// A first line that is an HTTP request line ("POST / HTTP/1.1"): such a connection is closed
// without running anything, so a web page cannot reach the port with a form or a fetch.
bool tcp_is_http_request_line(std::string_view line);
// True when the line's "cmd" member names one of the server's own commands.
bool tcp_line_names_command(std::string_view line, std::string* name);
