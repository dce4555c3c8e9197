// The TCP-driven run: the debug server owns the main thread; a core-runner thread runs the guest
// only when the tool lets it (continue), steps it to the next vertical blank (step, run_frames)
// or keeps it parked. Commands that read or write the machine hold a running core at its next
// frame boundary and let it go on afterwards, so the guest never runs beside them.
#include <cstdio>
#include <thread>

#include "driver/run_exit.h"
#include "driver/run_loop.h"
#include "driver/run_modes.h"
#include "driver/run_selfheal.h"
#include "runtime/runtime.h"

#if defined(VANTOR_DRIVER_HAS_DEBUG_SERVER)
#include "debug/command_hook.h"
#include "driver/run_debug.h"
#include "debug/core_runner.h"
#include "debug/tcp_debug_server.h"
#endif
#if defined(VANTOR_SELF_HEAL_LINKED)
#include "selfheal/miss_reports.h"
#endif

namespace vantor {

#if defined(VANTOR_DRIVER_HAS_DEBUG_SERVER)

namespace {

// Counters the tool can read that nothing in this run advances.
uint64_t g_swi_entries = 0;
uint64_t g_vblank_irqs_raised = 0;

void publish(CoreRunControl& control, const gba::GbaPpu& ppu) {
    control.pc.store(g_cpu.R[15], std::memory_order_relaxed);
    control.cpsr.store(g_cpu.cpsr, std::memory_order_relaxed);
    control.frame.store(ppu.frame_count, std::memory_order_relaxed);
    control.vblank_starts.store(g_runtime_vblank_starts, std::memory_order_relaxed);
}

// One frame pass of the core runner: slices until a new vertical blank, at most the limit.
bool run_frame(Run& r) {
    const uint64_t v = g_runtime_vblank_starts;
    for (uint64_t i = 0; i < kCoreFrameSliceLimit; ++i) {
        step_guest(r);
        if (g_runtime_vblank_starts != v) {
            if (r.services.wram_trace.is_open()) r.services.wram_trace.frame();
            return true;
        }
    }
    return false;
}

TcpDebugContext tcp_context(Run& r, const RunOptions& profile, CoreRunControl& control,
                            const std::function<void()>& publish_now) {
    RunMachine& m = r.machine;
    TcpDebugContext ctx;
    ctx.registers = &g_cpu;
    ctx.bus = m.bus.get();
    ctx.ppu = m.ppu.get();
    ctx.step = [&control] { return core_step(control); };
    // Runs on the server thread; the dispatcher holds the core first.
    ctx.step_inst = [&r] {
        step_guest(r);
        return true;
    };
    ctx.savestate_save = [&r, &control](const std::string& path, std::string* error) {
        return core_park_guard(control, error) && save_final_snapshot(r, path, error);
    };
    ctx.savestate_load = [&r, &control, publish_now](const std::string& path, std::string* error) {
        if (!core_park_guard(control, error) || !load_savestate(r, path, error)) return false;
        publish_now();
        return true;
    };
    // An empty fingerprint ring is a count of 0, not a failure; a file that cannot be written is.
    ctx.fp_save = [](const std::string& path, uint32_t* count, std::string* error) {
        *count = 0;
        if (runtime_insn_fp_count() == 0) return true;
        const DumpResult d = runtime_insn_fp_save_checked(path.c_str());
        *count = d.records;
        if (!d.ok) *error = d.reason;
        return d.ok;
    };
    ctx.runtime_trace = [](RuntimeTraceEvent* out, uint32_t n) { return runtime_trace_copy(out, n); };
    ctx.irq_entries = &g_runtime_irq_entries;
    ctx.swi_entries = &g_swi_entries;
    ctx.halt_steps = &m.halted_slices;
    ctx.vblank_irqs_raised = &g_vblank_irqs_raised;
    ctx.steps = &m.steps;
    ctx.cycles_elapsed = &g_runtime_clock;
    ctx.last_step_cycles = &m.last_step_cycles;
    ctx.sync_frames = &m.frame_after_step;
#if defined(VANTOR_SELF_HEAL_LINKED)
    ctx.misses_query = [] { return self_heal_coverage_json(); };
#endif
    ctx.continue_run = [&control] { core_continue(control); };
    ctx.pause = [&control] { core_pause(control); };
    ctx.run_status = [&control] { return core_run_status(control); };
    ctx.command_hook = tcp_command_hook(profile.debug_command_hook, [&r] { return debug_mod_cheats(r); });
    ctx.with_machine = [&control, publish_now](const std::function<void()>& command) {
        return core_hold(control, command, publish_now);
    };
    ctx.state_dir = debug_state_folder(r.config);
    return ctx;
}

}  // namespace

int run_mode_tcp(Run& r, const RunOptions& profile) {
    install_savestate_hooks();
    gba::GbaPpu& ppu = *r.machine.ppu;
    CoreRunControl control;
    const std::function<void()> publish_now = [&control, &ppu] { publish(control, ppu); };
    publish_now();
    std::thread runner([&] {
        runtime_reset_thread_limits();
        core_runner_thread(control, [&r] { return run_frame(r); }, publish_now);
    });
    const TcpDebugContext ctx = tcp_context(r, profile, control, publish_now);
    TcpDebugServer server;
    tcp_debug_server_init(&server);
    const bool ok = tcp_debug_server(&server, uint16_t(r.config.tcp_port), &ctx);
    core_quit(control);
    runner.join();
    tcp_debug_server_destroy(&server);

    const int save_result = write_cartridge_save(r.machine.bus->backup, r.config.save_path, r.config.quiet);
    if (r.write_session_diagnostics) r.write_session_diagnostics("exit", r.machine.ppu->frame_count);
    write_exit_dumps(r);
    r.stop_services();
    return !ok || save_result == 2 ? 1 : 0;
}

#else

int run_mode_tcp(Run& r, const RunOptions&) {
    std::fprintf(stderr, "[vantor:runtime] --tcp: the debug server is not part of this build\n");
    return finish_launch_failure(r);
}

#endif

}  // namespace vantor
