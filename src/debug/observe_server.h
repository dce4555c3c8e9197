// The debug server beside a windowed run (observe mode): the server on a thread of its own, the
// game on the emulation thread at its own pace. The server may read and write the machine, pause
// and continue the run and queue savestates, but not step the guest: every command that touches
// the machine, and every savestate, is handed to the emulation thread, which carries it out
// between frames (serve_between_frames), so nothing runs beside the guest.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "debug/observe_slot.h"
#include "debug/tcp_debug_server.h"

struct ObserveServices {
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    // Run on the emulation thread between frames.
    std::function<bool(const std::string& path, std::string* error)> save_state;
    std::function<bool(const std::string& path, std::string* error)> load_state;
    std::function<std::string()> misses_query;
    std::function<bool(const std::string& line, std::string* reply)> command_hook;
    std::string state_dir;
};

class ObserveServer {
public:
    ObserveServer() = default;
    ~ObserveServer() { stop(); }
    ObserveServer(const ObserveServer&) = delete;
    ObserveServer& operator=(const ObserveServer&) = delete;

    // Starts the server thread on 127.0.0.1:port and prints the observe line on standard error.
    void start(int port, ObserveServices services);
    // Ends observe mode: a waiting request is released with "shutting down", the server stopped,
    // its thread joined. Idempotent; returns within the server's own stop time.
    void stop();

    // The emulation thread, once per frame and while its pause loop holds the run: carries out
    // the pending request and publishes what run_status reports. True when a state was loaded.
    bool serve_between_frames();
    // The pause the tool asked for (pause / continue); the frame loop honours it.
    bool pause_requested() const { return pause_flag_.load(); }
    // The frame loop says whether its pause loop holds the run (run_status "paused").
    void set_paused(bool held) { paused_.store(held); }
    uint16_t port() const { return uint16_t(server_ ? server_->bound_port.load() : 0); }
    bool running() const { return server_ != nullptr; }

private:
    std::string run_status() const;

    std::unique_ptr<TcpDebugServer> server_;
    ObserveRequestSlot slot_;
    ObserveServices services_;
    TcpDebugContext ctx_;
    std::thread thread_;
    std::atomic<bool> pause_flag_{false}, paused_{false};
    std::atomic<uint32_t> pc_{0};
    std::atomic<uint64_t> frame_{0}, vblank_starts_{0};
};
