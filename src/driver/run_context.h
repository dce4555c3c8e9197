// What the phases of a run hand each other. `run_game` (run_game.cpp) runs the phases in order:
//
//   run_phase_config    command line, per-game file, profile        -> RunConfig
//   run_phase_images    RunConfig (image paths, identities)         -> RunImages (BIOS, cartridge, header)
//   run_phase_machine   RunConfig, RunImages                        -> RunMachine (bus, picture unit, save,
//                                                                      guest CPU at reset)
//   run_phase_services  RunImages, RunMachine                       -> RunServices (self-heal, memory trace,
//                                                                      pokes, frame-start hook)
//   run_selected_mode   everything above                            -> the exit code (run_modes.cpp)
//
// Each phase returns kGoOn to let the next one run, or the exit code of the launch it refused
// after printing why. Every object lives in `Run` so that the top-level handler can still write
// the save and stop self-heal when a phase throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/run_config.h"
#include "driver/run_mods.h"
#include "driver/run_options.h"
#include "driver/run_traces.h"
#include "driver/save_config.h"
#include "driver/scripted_input.h"
#include "gba/core/gba_bus.h"
#include "gba/image/gba_bios.h"
#include "gba/image/rom_header.h"
#include "gba/ppu/gba_ppu.h"

namespace vantor {

// A phase's result when the run goes on to the next phase.
constexpr int kGoOn = -1;

// The verified images.
struct RunImages {
    gba::GbaBios bios;
    std::vector<uint8_t> image;  // the cartridge
    std::string image_sha1;      // 40 lower-case hex digits
    gba::RomHeaderReport header;
};

// The handheld and where the guest stands.
struct RunMachine {
    std::unique_ptr<gba::GbaBus> bus;
    std::unique_ptr<gba::GbaPpu> ppu;
    SaveConfig save;
    bool attached = false;  // the runtime holds pointers to bus and picture unit
    // Counters kept by step_guest (run_step.cpp) and read by savestates and the exit report.
    uint64_t steps = 0;
    uint64_t halted_slices = 0;
    uint64_t halted_cycles = 0;
    uint32_t last_step_cycles = 0;
    uint64_t frame_after_step = 0;
    std::vector<uint8_t> frame_buffer;
};

// The services started around the machine.
struct RunServices {
    bool self_heal_started = false;
    std::string miss_proposal_path, coverage_path;  // the self-heal reports written at exit
    WramTrace wram_trace;                            // VANTOR_WRAM_TRACE, when open
    std::vector<CheatPoke> pokes;                    // VANTOR_CHEATS
    bool shut_down = false;
};

struct Run {
    RunConfig config;
    std::string error;  // the last failure text of a configuration, image or save step
    std::string program;  // the first argument: the program path
    std::vector<std::string> args;  // the whole command line (a replay keeps it beside each segment)
    RunImages images;
    RunMachine machine;
    RunServices services;
    RunMods mods;
    // Writes a session diagnostics record ("exit", "background", "terminating") for this game
    // profile when they are switched on; set by the services phase.
    std::function<void(const char* reason, uint64_t frame)> write_session_diagnostics;

    // The runtime must not keep pointers into a machine that is gone.
    ~Run();
    // Stops self-heal (when started) and resets the runtime's ABI state; once.
    void stop_services();
};

// The phases, in the order run_game runs them.
int run_phase_config(Run& r, int argc, char** argv, const RunOptions& profile);
int run_phase_images(Run& r, const RunOptions& profile);
int run_phase_machine(Run& r, const RunOptions& profile);
int run_phase_services(Run& r, const RunOptions& profile);
int run_selected_mode(Run& r, const RunOptions& profile);

// Steps of the machine phase with files of their own.
void decide_view(Run& r, const RunOptions& profile, bool ws_wip);  // run_phase_view.cpp
int load_cartridge_save(Run& r);                                   // run_phase_save.cpp

// The end of a launch refused after the services started: stop them, exit code 1.
int finish_launch_failure(Run& r);

}  // namespace vantor
