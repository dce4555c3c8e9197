/*
 * Runs the debug server on its own thread while the game keeps the machine. start wires the
 * context's callbacks: savestates and machine commands go through the one-request slot, while
 * pause, continue and status use atomics. The emulation thread must keep calling
 * serve_between_frames, or a posted request waits until stop releases it.
 */
#include "debug/observe_server.h"

#include <cstdio>

#include "gba/ppu/gba_ppu.h"
#include "runtime/runtime.h"

void ObserveServer::start(int port, ObserveServices services) {
    if (server_) return;
    services_ = std::move(services);
    server_ = std::make_unique<TcpDebugServer>();
    tcp_debug_server_init(server_.get());
    {
        // A previous stop leaves the slot shutting down, and every post would be refused if the
        // flag were not cleared here.
        std::lock_guard<std::mutex> lock(slot_.mutex);
        slot_.shutting_down = false;
        slot_.pending = nullptr;
    }
    ctx_ = TcpDebugContext{};
    ctx_.registers = &g_cpu;
    ctx_.bus = services_.bus;
    ctx_.ppu = services_.ppu;
    ctx_.runtime_trace = [](RuntimeTraceEvent* out, uint32_t n) { return runtime_trace_copy(out, n); };
    ctx_.savestate_save = [this](const std::string& path, std::string* error) {
        ObserveRequest r;
        r.kind = ObserveRequest::kSave;
        r.path = path;
        return observe_post(slot_, r, error);
    };
    ctx_.savestate_load = [this](const std::string& path, std::string* error) {
        ObserveRequest r;
        r.kind = ObserveRequest::kLoad;
        r.path = path;
        return observe_post(slot_, r, error);
    };
    ctx_.misses_query = services_.misses_query;
    ctx_.continue_run = [this] { pause_flag_.store(false); };
    ctx_.pause = [this] { pause_flag_.store(true); };
    ctx_.run_status = [this] { return run_status(); };
    ctx_.command_hook = services_.command_hook;
    ctx_.with_machine = [this](const std::function<void()>& command) { return observe_run_command(slot_, command); };
    ctx_.state_dir = services_.state_dir;
    std::fprintf(stderr,
                 "[vantor:runtime] windowed observe TCP on 127.0.0.1:%d (reads, touch_*, game commands, queued "
                 "savestates, pause/resume; no step)\n",
                 port);
    TcpDebugServer* server = server_.get();
    const TcpDebugContext* ctx = &ctx_;
    // The thread holds plain pointers into this object, so the server and context must outlive it;
    // stop joins before it frees anything.
    thread_ = std::thread([server, ctx, port] { (void)tcp_debug_server(server, uint16_t(port), ctx); });
}

void ObserveServer::stop() {
    if (!server_) return;
    // The server thread may be blocked in observe_post. Releasing it first lets the join below
    // finish even if no further frame is served.
    observe_shutdown(slot_);
    tcp_debug_server_stop(server_.get());
    if (thread_.joinable()) thread_.join();
    tcp_debug_server_destroy(server_.get());
    server_.reset();
}

bool ObserveServer::serve_between_frames() {
    // Published before serving, so run_status can answer from these copies without touching the
    // machine.
    pc_.store(g_cpu.R[15], std::memory_order_relaxed);
    if (services_.ppu) frame_.store(services_.ppu->frame_count, std::memory_order_relaxed);
    vblank_starts_.store(g_runtime_vblank_starts, std::memory_order_relaxed);
    const bool loaded = observe_serve(slot_, services_.save_state, services_.load_state);
    if (loaded) {
        // A loaded state replaces the program counter and frame count, so the values stored above
        // are stale.
        pc_.store(g_cpu.R[15], std::memory_order_relaxed);
        if (services_.ppu) frame_.store(services_.ppu->frame_count, std::memory_order_relaxed);
    }
    return loaded;
}

std::string ObserveServer::run_status() const {
    const bool held = paused_.load();
    // Two 20-digit counters bring the longest reply to under 130 characters, so it fits.
    char buf[192];
    std::snprintf(buf, sizeof buf,
                  "{\"ok\":true,\"run\":\"%s\",\"parked\":%s,\"pc\":\"0x%08X\",\"frame\":%llu,\"vblank_starts\":%llu}",
                  held ? "paused" : "windowed", held ? "true" : "false", pc_.load(std::memory_order_relaxed),
                  (unsigned long long)frame_.load(std::memory_order_relaxed),
                  (unsigned long long)vblank_starts_.load(std::memory_order_relaxed));
    return buf;
}
