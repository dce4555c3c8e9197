// The configuration phase: process-wide hooks back to their defaults, then the effective
// settings from the profile, the per-game file and the command line, in that order of
// precedence (later wins), and the decisions taken from them before any image is read.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "driver/game_config.h"
#include "driver/run_context.h"
#include "gba/core/gba_bus.h"
#include "gba/ppu/ppu_extended_hooks.h"
#include "runtime/runtime.h"

namespace vantor {
namespace fs = std::filesystem;

namespace {

// No process-wide hook of a previous run: each unit resets the hooks it declares.
void reset_process_hooks() {
    runtime_reset_run_hooks();
    ppu_extended_view_hooks_reset_for_run();
    gba::reset_rom_read_hooks();
}

// Profile defaults, the per-game file, the command line and the profile's default save path.
// A per-game file that does not exist is allowed; one that exists and does not load is not.
int load_settings(Run& r, int argc, char** argv, const RunOptions& profile) {
    RunConfig& c = r.config;
    if (profile.title && *profile.title) c.short_name = profile.title;
    if (profile.expected_rom_sha1 && *profile.expected_rom_sha1) c.rom_sha1 = ascii_lower(profile.expected_rom_sha1);
    if (profile.expected_rom_crc32) c.rom_crc32 = profile.expected_rom_crc32;
    find_config_path(argc, argv, c.config_path);
    if (!load_game_config(c, &r.error)) {
        std::error_code ec;
        fs::file_status st = fs::status(c.config_path, ec);
        if (!ec && st.type() != fs::file_type::not_found) {
            std::fprintf(stderr, "[vantor:runtime] %s\n", r.error.c_str());
            return 1;
        }
    }
    if (!parse_command_line(argc, argv, c, &r.error)) {
        std::fprintf(stderr, "[vantor:runtime] %s\n", r.error.c_str());
        return 1;
    }
    if (c.save_path.empty() && profile.default_save_path && *profile.default_save_path)
        c.save_path = profile.default_save_path;
    return kGoOn;
}

void report_gyro_calibration(const RunConfig& c, const RunOptions& profile) {
    float calibration = profile.gyro_calibration;
    if (!std::isfinite(calibration) || !(calibration > 0)) calibration = 1.0f;
    if (profile.gyro_present && calibration != 1.0f)
        std::printf("gyro_sensitivity: user=%.2fx calibration=%.2f effective=%.2fx\n", double(c.gyro_sensitivity),
                    double(calibration), double(c.gyro_sensitivity) * double(calibration));
}

// The affine filter and whether the requested view mode is one this game offers (no
// session-driven runs in this program); a mode it does not offer leaves the view to the mods.
void decide_view_mode(Run& r, const RunOptions& profile) {
    RunConfig& c = r.config;
    g_ppu_ext_affine_filter = c.affine_filter ? 1 : 0;
    if (!profile.view_mode_from_profile) return;
    if (c.resize_view_set) {
        bool offered = c.resize_view ? profile.resize_view_offered : profile.fixed_view_offered;
        if (!offered) {
            c.resize_view = false;
            r.mods.view_by_mods = true;
        }
    } else {
        c.resize_view = false;
    }
}

}  // namespace

int run_phase_config(Run& r, int argc, char** argv, const RunOptions& profile) {
    r.program = argc > 0 ? argv[0] : "";
    r.args.assign(argv, argv + argc);
    reset_process_hooks();
    if (int code = load_settings(r, argc, argv, profile); code != kGoOn) return code;
    report_gyro_calibration(r.config, profile);
    decide_view_mode(r, profile);
    open_mods(r, profile);
    return kGoOn;
}

}  // namespace vantor
