// The run driver: turns the game profile, the per-game file and the command line into a running
// machine, runs it and shuts it down with its reports. The phases and what they hand each other
// are listed in run_context.h; the run modes are chosen in run_modes.cpp.
#include <cstdio>
#include <exception>

#include "driver/run_context.h"
#include "driver/run_selfheal.h"
#include "driver/run_touch.h"
#include "persistence/files/save_file.h"
#include "runtime/runtime.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime_abi.h"

namespace vantor {

using selfheal_link::present;

Run::~Run() {
    if (machine.attached) {
        runtime_attach_ppu(nullptr);
        runtime_attach_bus(nullptr);
    }
}

void Run::stop_services() {
    if (services.shut_down) return;
    services.shut_down = true;
    if (services.self_heal_started && present(self_heal_shutdown)) self_heal_shutdown();
    runtime_abi_reset();
}

int finish_launch_failure(Run& r) {
    r.stop_services();
    return 1;
}

namespace {

// The common clean-up after every run and every launch failure.
struct CleanUp {
    ~CleanUp() {
        set_vblank_hook(nullptr);
        reset_touch_input();
        set_frame_start_hook(nullptr);
        set_present_hook(nullptr);
        set_host_pump_hook(nullptr);
        g_runtime_force_interp_hook = nullptr;
        runtime_install_program_override(nullptr);
    }
};

int run_game_body(Run& r, int argc, char** argv, const RunOptions& profile) {
    CleanUp clean_up;
    int code = run_phase_config(r, argc, argv, profile);
    if (code == kGoOn) code = run_phase_images(r, profile);
    if (code == kGoOn) code = run_phase_machine(r, profile);
    if (code == kGoOn) code = run_phase_services(r, profile);
    if (code == kGoOn) code = run_selected_mode(r, profile);
    return code;
}

}  // namespace

int run_game(int argc, char** argv, const RunOptions& profile) {
    Run run;
    try {
        int code = run_game_body(run, argc, argv, profile);
        std::fflush(stdout);
        return code;
    } catch (const std::exception& e) {
        // Never leave without shutdown: keep the player's progress and stop the worker first.
        std::fflush(stdout);
        std::fprintf(stderr, "[vantor:runtime] run failed: %s\n", e.what());
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "[vantor:runtime] run failed: unknown exception\n");
    }
    if (run.machine.bus) write_cartridge_save(run.machine.bus->backup, run.config.save_path, run.config.quiet);
    run.stop_services();
    set_vblank_hook(nullptr);
    set_frame_start_hook(nullptr);
    set_present_hook(nullptr);
    runtime_install_program_override(nullptr);
    return 1;
}

}  // namespace vantor
