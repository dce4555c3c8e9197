// A loopback client and an in-process server over a real bus and picture unit, for the tests of
// the debug server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "debug/tcp_debug_server.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/runtime.h"

namespace tcptest {

class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 200; ++i) {
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                connected_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send_raw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // The next reply line without its newline; empty when the connection closed or 5 s passed.
    std::string line(int timeout_ms = 5000) {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            if (!fill(timeout_ms)) return std::string();
        }
    }
    std::string request(const std::string& req) {
        send_raw(req + "\n");
        return line();
    }
    // True when the server closed the connection (end of stream) within the time.
    bool closed_by_peer(int timeout_ms = 3000) {
        for (;;) {
            if (!buffer_.empty()) buffer_.clear();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeout_ms) <= 0) return false;
            char c[4096];
            ssize_t n = ::recv(fd_, c, sizeof c, 0);
            if (n <= 0) return true;
        }
    }

private:
    bool fill(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char c[65536];
        ssize_t n = ::recv(fd_, c, sizeof c, 0);
        if (n <= 0) return false;
        buffer_.append(c, size_t(n));
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

// A bus and picture unit attached to the runtime, stepped by device time alone (no guest code):
// enough for every command that reads or writes the machine.
struct Machine {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
    Machine() {
        bus->io.ppu = ppu.get();
        bus->io.dma_bus = bus.get();
        runtime_attach_bus(bus.get());
        runtime_attach_ppu(ppu.get());
        runtime_abi_attach(bus.get());
        g_cpu.cpsr = 0x1F;
        g_cpu.R[15] = 0x08000000u;
    }
    ~Machine() {
        runtime_attach_ppu(nullptr);
        runtime_attach_bus(nullptr);
        runtime_abi_reset();
    }
    // Device time to the next vertical blank: one frame.
    bool frame() {
        const uint64_t v = g_runtime_vblank_starts;
        for (int i = 0; i < 4000 && g_runtime_vblank_starts == v; ++i) runtime_tick(256);
        return g_runtime_vblank_starts != v;
    }
};

// tcp_debug_server on a thread of its own, on a free port.
class ServerThread {
public:
    explicit ServerThread(const TcpDebugContext& ctx) : ctx_(ctx) {
        tcp_debug_server_init(&server_);
        thread_ = std::thread([this] { result_ = tcp_debug_server(&server_, 0, &ctx_); });
        for (int i = 0; i < 500 && server_.bound_port.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~ServerThread() { stop(); tcp_debug_server_destroy(&server_); }
    uint16_t port() const { return uint16_t(server_.bound_port.load()); }
    TcpDebugServer& server() { return server_; }
    bool stop() {
        tcp_debug_server_stop(&server_);
        return join();
    }
    bool join() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }
    TcpDebugContext& context() { return ctx_; }

private:
    TcpDebugContext ctx_;
    TcpDebugServer server_;
    std::thread thread_;
    bool result_ = false;
};

}  // namespace tcptest
