// The windowed run with a debug connection beside it (--tcp-observe or VANTOR_TCP_OBSERVE): the
// debug server on a thread of its own serves reads, writes, pause and continue and queued
// savestates, all carried out by the emulation thread between frames; it cannot step the guest.
#include <cstdio>

#include "driver/run_loop.h"
#include "driver/run_modes.h"
#include "driver/run_selfheal.h"

#if defined(VANTOR_DRIVER_HAS_DEBUG_SERVER)
#include "debug/command_hook.h"
#include "driver/run_debug.h"
#include "debug/observe_server.h"
#endif
#if defined(VANTOR_SELF_HEAL_LINKED)
#include "selfheal/miss_reports.h"
#endif

namespace vantor {

#if defined(VANTOR_DRIVER_HAS_DEBUG_SERVER)

int run_mode_observe(Run& r, const RunOptions& profile) {
    install_savestate_hooks();
    ObserveServices services;
    services.bus = r.machine.bus.get();
    services.ppu = r.machine.ppu.get();
    services.save_state = [&r](const std::string& path, std::string* error) {
        return save_final_snapshot(r, path, error);
    };
    services.load_state = [&r](const std::string& path, std::string* error) { return load_savestate(r, path, error); };
#if defined(VANTOR_SELF_HEAL_LINKED)
    services.misses_query = [] { return self_heal_coverage_json(); };
#endif
    services.command_hook = tcp_command_hook(profile.debug_command_hook, [&r] { return debug_mod_cheats(r); });
    services.state_dir = debug_state_folder(r.config);

    ObserveServer observe;  // stopped when the windowed run ends, on every path out of here
    observe.start(r.config.tcp_observe_port, std::move(services));
    WindowedObserver observer;
    observer.serve = [&observe] { return observe.serve_between_frames(); };
    observer.pause_requested = [&observe] { return observe.pause_requested(); };
    observer.set_paused = [&observe](bool held) { observe.set_paused(held); };
    const int code = run_windowed_with(r, profile, &observer);
    observe.stop();
    return code;
}

#else

int run_mode_observe(Run& r, const RunOptions& profile) { return run_mode_windowed(r, profile); }

#endif

}  // namespace vantor
