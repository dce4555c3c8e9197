/*
 * Connects a run to the replay controller: it gathers the settings that describe the run and
 * supplies the lambdas through which the controller reads and drives the machine.
 * start_replay_capture checks that capture is possible, builds both and arms the controller.
 * Several callbacks come in pairs, one reading checkpoints, timing, input or native keys and the
 * other putting them back, so a change to one side needs the same change in its partner. The
 * lambdas hold a reference to the Run and raw pointers to its bus and picture unit, which must
 * outlive them.
 */
#include "driver/run_replay.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/env.h"
#include "driver/run_loop.h"
#include "runtime/runtime.h"
#include "runtime/runtime_abi.h"
#include "selfheal/self_heal.h"
#include "selfheal/selfheal.h"

namespace vantor {

namespace fs = std::filesystem;

namespace {

// A program started by its bare file name has no parent path, so the current folder takes its
// place.
fs::path program_folder(const Run& r) {
    fs::path p = fs::path(r.program).parent_path();
    return p.empty() ? fs::path(".") : p;
}

}  // namespace

ReplaySettings make_replay_settings(const Run& r, const RunOptions& profile) {
    ReplaySettings s;
    const fs::path folder = program_folder(r);
    const auto dir = env::text("VANTOR_DIAGNOSTICS_DIR");
    // A variable that is set but empty counts as unset and falls back to the folder beside the
    // program.
    s.directory = dir && !dir->empty() ? *dir : (folder / "diagnostics" / "replays").string();
    s.name_prefix = fs::path(r.program).stem().string();
    if (s.name_prefix.empty()) s.name_prefix = "vantor";
    s.rom_identity = r.images.image_sha1;
    s.build_id = replay_build_id();
    s.build_fingerprint = replay_build_fingerprint();
    s.title = profile.title && *profile.title ? profile.title : "vantor";
    s.copy_files = {{(folder / "config.ini").string(), ".config.ini"},
                    {r.config.config_path, ".game.toml"},
                    {(folder / "mods" / "state.toml").string(), ".mods.toml"},
                    {r.config.save_path, ".sav"}};
    std::string args;
    for (const std::string& a : r.args) args += a + "\n";
    s.text_files = {{args, ".args.txt"}};
    if (const auto mib = env::text("VANTOR_DIAGNOSTICS_HISTORY_MIB")) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(mib->c_str(), &end, 10);
        // The whole text must be a decimal number from 8 to 4096, otherwise the default budget
        // stays. "64" gives 64 * 1048576 = 67108864 bytes; "64M" leaves end on the M and is
        // ignored, and an overflowing number comes back as the largest value and fails the upper
        // bound.
        if (!mib->empty() && end && *end == '\0' && v >= 8 && v <= 4096) s.checkpoint_budget = v * 1048576ull;
    }
    return s;
}

namespace {

// Writes the form parse_native_set reads: keys 0x10 and 0xff become "10 ff". A space, 16
// hexadecimal digits and the terminator need 18 bytes, so the buffer holds the largest key.
std::string key_text(const std::vector<uint64_t>& keys) {
    std::string out;
    char one[24];
    for (uint64_t k : keys) {
        std::snprintf(one, sizeof one, "%s%llx", out.empty() ? "" : " ", (unsigned long long)k);
        out += one;
    }
    return out;
}

}  // namespace

// An empty record succeeds with no keys. strtoull skips leading blanks itself, so "1a 2b" is read
// in two conversions; the space branch serves trailing spaces, where no number follows. errno is
// cleared before each conversion because strtoull sets it on overflow but does not reset it. After
// a failure, keys still holds those read before the bad spot, so callers must go by the result.
bool parse_native_set(const std::string& record, std::vector<uint64_t>& keys, std::string& error) {
    keys.clear();
    const char* p = record.c_str();
    while (*p) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(p, &end, 16);
        if (end != p && errno == 0) {
            keys.push_back(v);
            p = end;
        } else if (*p == ' ') {
            ++p;
        } else {
            error = "invalid native-set record";
            return false;
        }
    }
    return true;
}

ReplayCallbacks make_replay_callbacks(Run& r, std::function<void()> after_load) {
    ReplayCallbacks c;
    gba::GbaBus* bus = r.machine.bus.get();
    gba::GbaPpu* ppu = r.machine.ppu.get();
    c.frame_counter = [ppu] { return ppu->frame_count; };
    c.state_generation = [] { return g_runtime_state_generation; };
    c.save_checkpoint = [&r](std::vector<uint8_t>& out, std::string& error) {
        return serialize_machine(r, &out, &error);
    };
    // load_machine_image does not call runtime_insn_fp_reset, unlike load_savestate, so it is done
    // here. A failed load returns before the reset and before after_load.
    c.load_checkpoint = [&r, after_load](const std::vector<uint8_t>& in, std::string& error) {
        if (!load_machine_image(r, in.data(), in.size(), &error)) return false;
        runtime_insn_fp_reset();
        if (after_load) after_load();
        return true;
    };
    c.timing_text = [] {
        TimingSnapshot t{};
        runtime_timing_capture(&t);
        return format_replay_timing(
            ReplayTimingValues{t.clock, t.vblank_starts, t.last_presented_vblank, t.pending_cycles, t.next_event_countdown});
    };
    c.restore_timing = [](const std::string& text) {
        ReplayTimingValues v;
        if (!parse_replay_timing(text, v)) return false;
        TimingSnapshot t{v.clock, v.vblank_starts, v.last_presented_vblank, v.pending_cycles, v.next_event_countdown};
        runtime_timing_restore(&t);
        return true;
    };
    // The entries point at live memory and are not copies. The call-stack entry is sized by the
    // depth at the moment of the call, 4 bytes per level, so a depth of 3 gives 12 bytes; the list
    // must be built afresh for each use.
    c.fingerprint_regions = [bus](std::vector<DiagnosticRegion>& out) {
        out.clear();
        out.push_back({"EWRAM", bus->ewram, gba::GbaBus::kEwramSize, 0});
        out.push_back({"IWRAM", bus->iwram, gba::GbaBus::kIwramSize, 0});
        out.push_back({"CPU", reinterpret_cast<const uint8_t*>(&g_cpu), 180, 0});
        out.push_back({"IO", bus->io.regs, 1024, 0});
        out.push_back({"call-stack", reinterpret_cast<const uint8_t*>(runtime_call_stack()), 4 * size_t(runtime_call_depth()), 1});
        out.push_back({"VRAM", bus->vram, gba::GbaBus::kVramSize, 0});
        out.push_back({"palette", bus->palette, gba::GbaBus::kPaletteSize, 0});
        out.push_back({"OAM", bus->oam, gba::GbaBus::kOamSize, 0});
    };
    // The first enabled backup type wins, in the order flash, EEPROM, SRAM; with none enabled the
    // output is emptied, so no bytes from an earlier call remain.
    c.save_memory_bytes = [bus](std::vector<uint8_t>& out) {
        const gba::GbaBackupMemory& b = bus->backup;
        if (b.flash_enabled)
            out = b.flash_contents();
        else if (b.eeprom_enabled)
            out = b.eeprom_contents();
        else if (b.sram_enabled)
            out = b.sram_contents();
        else
            out.clear();
    };
    c.save_change_counter = [bus] { return bus->backup.change_count; };
    c.capture_input = [bus, ppu](DiagnosticFrameInput& in) {
        in.keys = uint16_t(bus->io.reg16(0x130) & 0x3FF);  // KEYINPUT
        in.gyro_tilt = bus->gyro.enabled() ? bus->gyro.tilt : 0;
        in.solar_level = bus->solar.enabled() ? bus->solar.light_level() : -1;
        // Without a clock the field keeps the value it came with; apply_input takes INT64_MIN to
        // mean that no time was recorded.
        if (bus->rtc.enabled()) in.rtc_offset = bus->rtc.now_seconds() - bus->rtc.base;
        in.margin_left = uint16_t(ppu->margin_left);
        in.margin_right = uint16_t(ppu->margin_right);
        in.margin_top = uint16_t(ppu->margin_top);
        in.margin_bottom = uint16_t(ppu->margin_bottom);
        in.view_width = uint16_t(240 + ppu->margin_left + ppu->margin_right);
        in.view_height = uint16_t(160 + ppu->margin_top + ppu->margin_bottom);
    };
    c.apply_input = [bus, ppu](const DiagnosticFrameInput& in) {
        bus->io.set_keypad_mask(in.keys);
        // Key bits are active low, so 0x3FF means that no synthesised key is pressed. The recorded
        // keys were read from the key register itself, and a leftover touch key would otherwise be
        // added to them.
        bus->io.set_synth_keypad_mask(0x3FF);
        if (bus->gyro.enabled()) bus->gyro.set_tilt(in.gyro_tilt);
        if (bus->solar.enabled()) bus->solar.override_level = in.solar_level;
        if (bus->rtc.enabled() && in.rtc_offset != INT64_MIN) {
            // The clock then reads the recorded time: base + the recorded offset.
            bus->rtc.replay_override = true;
            // With base 1000, a recorded offset of 50 and a clock offset of 20 this stores 1030;
            // adding the 20 back gives the recorded 1050.
            bus->rtc.replay_seconds = in.rtc_offset + bus->rtc.base - bus->rtc.offset;
        }
        if (ppu->margin_left != in.margin_left || ppu->margin_right != in.margin_right ||
            ppu->margin_top != in.margin_top || ppu->margin_bottom != in.margin_bottom)
            ppu->set_margins(in.margin_left, in.margin_right, in.margin_top, in.margin_bottom);
    };
    c.request_unwind = [] { runtime_request_unwind(); };
    c.new_native_pcs = [] { return key_text(self_heal_publish_pending()); };
    c.all_native_pcs = [] { return key_text(self_heal_native_keys()); };
    c.native_tracking_off = [] { self_heal_set_install_mode(0); };
    c.apply_native_set = [](const std::string& record, std::string& error) {
        std::vector<uint64_t> keys;
        if (!parse_native_set(record, keys, error)) return false;
        return self_heal_prewarm_native_set(keys, &error);
    };
    return c;
}

void self_heal_install_mode_for_capture() { self_heal_set_install_mode(1); }

// The install mode changes only after the controller has started, so a refused or failed start
// leaves self-heal publishing as before. No after_load is passed here, so a checkpoint load runs
// no extra step.
bool start_replay_capture(Run& r, const RunOptions& profile, ReplayDiagnostics& replay) {
    if (!r.config.window || r.config.tcp_port >= 1 || !present_in_place_allowed()) return false;
    if (!r.mods.replay_capture) return false;
    if (!replay.replay_start_capture(make_replay_settings(r, profile), make_replay_callbacks(r))) return false;
    self_heal_set_install_mode(1);  // newly healed routines wait until the next input record publishes them
    return true;
}

}  // namespace vantor
