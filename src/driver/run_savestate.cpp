// Savestates of a run: the snapshot context over the run's machine, the state loaded at start
// (--load-state or the profile's suspend point) and the final diagnostic snapshot.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "driver/run_loop.h"
#include "host/audio/host_sound.h"
#include "persistence/files/suspend_marker.h"
#include "runtime/runtime.h"
#include "runtime/ext/runtime_ext.h"
#if defined(VANTOR_DRIVER_HAS_SNAPSHOT)
#include "mods/mod_state_registry.h"
#include "persistence/savestate/snapshot_runtime.h"
#include "persistence/savestate/state_file.h"
#endif

namespace vantor {
namespace fs = std::filesystem;

StatePaths state_paths(const RunConfig& c) { return StatePaths{c.state_dir, c.rom_path}; }

#if defined(VANTOR_DRIVER_HAS_SNAPSHOT)

namespace {

// The context owns nothing: it points at the run's devices, counters and the text of image_sha1,
// so it is built anew for each call and must not be kept beyond a change to that string.
SnapshotContext snapshot_context(Run& r) {
    SnapshotContext snap;
    snap.bus = r.machine.bus.get();
    snap.ppu = r.machine.ppu.get();
    snap.rom_sha1 = r.images.image_sha1.c_str();
    snap.steps = &r.machine.steps;
    snap.cycles = &r.machine.halted_cycles;
    snap.sync_frames = &r.machine.frame_after_step;
    snap.mod_state = mod_state_snapshot_view();
    return snap;
}

}  // namespace

void install_savestate_hooks() {
    snapshot_install_runtime_hooks();
    mod_state_install_snapshot_factory();
}

// The driver's own state is brought into line only after the file has loaded; on failure the
// function returns before touching the clock, generation or sound.
bool load_savestate(Run& r, const std::string& path, std::string* error) {
    gba::GbaBus& bus = *r.machine.bus;
    if (!snapshot_load_file(path.c_str(), snapshot_context(r), error)) return false;
    bus.io.set_keypad_mask(bus.io.host_key_mask);
    // step_guest normally sets this after each step. Without the update it would still hold the
    // frame from before the load, and the difference would look like frames having passed.
    r.machine.frame_after_step = r.machine.ppu->frame_count;
    g_runtime_clock = 0;
    runtime_insn_fp_reset();
    // Code that remembers the generation, such as the replay controller through its
    // state_generation callback, can tell from the new number that the machine state was replaced.
    ++g_runtime_state_generation;
    bus.apu.ring_read = bus.apu.ring_write;  // sound produced before the load is never played
    host_sound_stop_all();
    return true;
}

bool save_final_snapshot(Run& r, const std::string& path, std::string* error) {
    return snapshot_save_file(path.c_str(), snapshot_context(r), error);
}

bool serialize_machine(Run& r, std::vector<uint8_t>* out, std::string* error) {
    return snapshot_serialize(out, snapshot_context(r), error);
}

// The in-memory counterpart of load_savestate, used for replay checkpoints. It drops unread sound
// from the ring in the same way, but neither stops the host's sounds nor resets the instruction
// fingerprint; a caller that needs the reset makes it itself, as the load_checkpoint callback
// does.
bool load_machine_image(Run& r, const uint8_t* data, size_t size, std::string* error) {
    gba::GbaBus& bus = *r.machine.bus;
    if (!snapshot_deserialize(data, size, snapshot_context(r), error)) return false;
    bus.io.set_keypad_mask(bus.io.host_key_mask);
    r.machine.frame_after_step = r.machine.ppu->frame_count;
    g_runtime_clock = 0;
    ++g_runtime_state_generation;
    bus.apu.ring_read = bus.apu.ring_write;
    return true;
}

#else

// These versions keep the callers unchanged in a build without snapshots. Each operation fails
// with a message, and error may be null. A --load-state request then ends in a launch failure,
// while a suspend point is reported and the game boots normally.
void install_savestate_hooks() {}

bool load_savestate(Run&, const std::string&, std::string* error) {
    if (error) *error = "savestates are not part of this build";
    return false;
}

bool save_final_snapshot(Run&, const std::string&, std::string* error) {
    if (error) *error = "savestates are not part of this build";
    return false;
}

bool serialize_machine(Run&, std::vector<uint8_t>*, std::string* error) {
    if (error) *error = "savestates are not part of this build";
    return false;
}

bool load_machine_image(Run&, const uint8_t*, size_t, std::string* error) {
    if (error) *error = "savestates are not part of this build";
    return false;
}

#endif

namespace {

// A pending suspend point of this save is resumed once: its marker goes whether or not it loads.
void resume_suspend_point(Run& r) {
    const StatePaths paths = state_paths(r.config);
    std::string marker = suspend_pending_path(paths);
    std::string state = suspend_state_path(paths);
    std::error_code ec;
    // The error_code overload keeps a file system error from throwing; such an error counts as no
    // state. Leaving here does not clear the marker, since nothing was tried.
    if (!suspend_marker_matches(marker, r.config.save_path) || !fs::exists(state, ec)) return;
    std::string err;
    if (!load_savestate(r, state, &err)) {
        std::fprintf(stderr, "[vantor:runtime] suspend resume failed: %s (booting normally)\n", err.c_str());
    } else {
        std::printf("suspend_resumed path=\"%s\" frame=%llu\n", state.c_str(),
                    (unsigned long long)r.machine.ppu->frame_count);
        std::fflush(stdout);
    }
    // Reached after success and failure alike, so a state that cannot be loaded is not tried again
    // at the next start.
    clear_suspend_pending(paths);
}

}  // namespace

// An explicit state path takes precedence, and a pending suspend point is then left untouched. The
// two also fail differently: a bad explicit path ends the launch, because the user asked for that
// state, while a bad suspend point lets the boot go on.
int load_start_state(Run& r, const RunOptions& profile) {
    const RunConfig& c = r.config;
    if (c.load_state_path.empty()) {
        if (profile.suspend_resume) resume_suspend_point(r);
        return kGoOn;
    }
    std::string err;
    if (!load_savestate(r, c.load_state_path, &err)) {
        std::fprintf(stderr, "[vantor:runtime] --load-state \"%s\" failed: %s\n", c.load_state_path.c_str(),
                     err.c_str());
        return finish_launch_failure(r);
    }
    std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n", c.load_state_path.c_str(), g_cpu.R[15],
                (unsigned long long)r.machine.ppu->frame_count);
    std::fflush(stdout);
    return kGoOn;
}

}  // namespace vantor
