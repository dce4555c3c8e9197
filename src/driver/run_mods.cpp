/*
 * Carries the mod catalog's selection into a run. open_mods comes first and records whether a
 * catalog is there; launch_mods then checks and applies the selection, may rewrite the cartridge
 * image, and settles `cheats_active`. The cheat report, the per-frame cheat pass and the capture
 * decision all read that flag, so they belong after launch_mods; before it they would see no
 * cheats.
 */
#include "driver/run_mods.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/env.h"
#include "driver/prepare_rom.h"
#include "driver/run_context.h"
#include "mods/catalog_open.h"
#include "mods/mod_catalog.h"
#include "persistence/files/replay_capture_setting.h"
#include "runtime/ext/runtime_ext.h"
#include "runtime/runtime.h"

namespace vantor {
namespace fs = std::filesystem;

namespace {

// A program started by bare name has no parent path, so the current directory stands in:
// "games/vantor" gives "games", "vantor" gives ".".
fs::path program_folder(const Run& r) {
    const fs::path p(r.program);
    return p.has_parent_path() ? p.parent_path() : fs::path(".");
}

// Plain functions with an untyped first argument, so that their addresses fit the CheatBusOps
// table. The pointer must be the GbaBus that apply_mod_cheats puts beside them.
uint16_t cheat_read16(void* bus, uint32_t a) { return static_cast<gba::GbaBus*>(bus)->read16(a); }
void cheat_write8(void* bus, uint32_t a, uint8_t v) { static_cast<gba::GbaBus*>(bus)->write8(a, v); }
void cheat_write16(void* bus, uint32_t a, uint16_t v) { static_cast<gba::GbaBus*>(bus)->write16(a, v); }

}  // namespace

// A profile without a game id skips mods silently, and a failed open is only reported. In both
// cases the run goes on without them.
void open_mods(Run& r, const RunOptions& profile) {
    if (!profile.game_id || !*profile.game_id) return;
    std::string error;
    r.mods.opened = mod_catalog_open(program_folder(r) / "mods", profile.game_id, r.config.rom_sha1, &error);
    if (!r.mods.opened) std::fprintf(stderr, "[vantor:runtime] mods unavailable: %s\n", error.c_str());
}

int launch_mods(Run& r, const RunOptions& profile) {
    RunConfig& c = r.config;
    if (r.mods.opened) {
        // The check precedes any change, so a refused selection ends the launch with no feature
        // applied and the image untouched.
        if (!mod_check_launch(c.rom_path, &r.error)) {
            std::fprintf(stderr, "[vantor:runtime] cannot launch with selected mods: %s\n", r.error.c_str());
            return 1;
        }
        mod_apply_features();
        if (profile.prepare_rom_data) {
            // Preparation updates the hash in place, so the old one is kept to tell whether the
            // data changed.
            const std::string before = r.images.image_sha1;
            const CompiledProgramProfile* chosen = nullptr;
            if (!prepare_rom_image(profile, r.images.image, &r.images.image_sha1, &r.error, &chosen)) {
                std::fprintf(stderr, "[vantor:mods] ROM data preparation failed: %s\n", r.error.c_str());
                return 1;
            }
            if (r.images.image_sha1 != before)
                std::fprintf(stderr, "[vantor:mods] prepared ROM data sha1=%s\n", r.images.image_sha1.c_str());
            if (chosen) {
                runtime_install_program_override(chosen->program);
                // A save path already set wins. Otherwise the extension is replaced: with
                // namespace "alt", game.gba gives game.alt.sav, which keeps this program's save
                // apart from the plain game.sav.
                if (c.save_path.empty())
                    c.save_path = fs::path(c.rom_path).replace_extension(std::string(".") + chosen->save_namespace + ".sav").string();
                std::fprintf(stderr, "[vantor:mods] compiled native program=%s save=%s\n", r.images.image_sha1.c_str(),
                             c.save_path.c_str());
            }
        }
        if (!c.internal_resolution_set && gba_mod_internal_resolution() > 0) c.internal_resolution = gba_mod_internal_resolution();
        if (r.mods.view_by_mods) c.resize_view = gba_mod_adaptive_view() != 0;
    }
    // Read after the features were applied. A diagnostic replay runs without mod cheats, whatever
    // is selected.
    r.mods.cheats_active = c.replay_diagnostic_path.empty() && gba_mod_active_cheat_count() != 0;
    return kGoOn;
}

// A fixed width from the mods wins over the request; an adaptive view lets the request through;
// with neither, the native 240 is used.
int32_t mod_view_request(const Run& r, int32_t requested) {
    if (!r.mods.view_by_mods) return requested;
    if (gba_mod_view_width() > 0) return gba_mod_view_width();
    return gba_mod_adaptive_view() ? requested : 240;
}

void report_mod_cheats(const Run& r) {
    if (!r.mods.cheats_active) return;
    std::string names;
    for (const auto& n : gba_mod_active_cheat_names()) names += (names.empty() ? "" : ", ") + n;
    std::fprintf(stderr, "[vantor:runtime] mod cheats ENABLED count=%zu: %s\n", gba_mod_active_cheat_count(),
                 names.c_str());
}

void apply_mod_cheats(Run& r) {
    if (!r.mods.cheats_active) return;
    const CheatBusOps bus{r.machine.bus.get(), cheat_read16, cheat_write8, cheat_write16};
    gba_mod_apply_cheats(&bus);
    // Relaxed order is enough for a plain count that publishes no other data.
    r.mods.frames_applied.fetch_add(1, std::memory_order_relaxed);
}

// Later sources override earlier ones: config.ini or the profile's default, the saved mod setting,
// the opened catalog, then VANTOR_DIAGNOSTICS. A negative mod value means no opinion. With
// config.ini on, the catalog at 0 and the variable at "1", capture is wanted.
bool replay_capture_wanted(const Run& r, const RunOptions& profile) {
    if (!r.config.replay_diagnostic_path.empty()) return false;
    const fs::path folder = program_folder(r);
    bool wanted = read_replay_capture_setting((folder / "config.ini").string()).value_or(profile.replay_capture_default != 0);
    if (const int saved = mod_read_record_gameplay(folder / "mods"); saved >= 0) wanted = saved == 1;
    if (r.mods.opened && gba_mod_record_gameplay() >= 0) wanted = gba_mod_record_gameplay() == 1;
    if (auto d = env::text("VANTOR_DIAGNOSTICS"); d && !d->empty()) wanted = (*d)[0] != '0';
    if (!wanted) return false;
    // The refusals come after every source, so not even the environment variable can force capture
    // while cheats are altering the guest.
    if (!r.services.pokes.empty()) {
        std::fprintf(stderr, "[vantor:diagnostics] replay capture disabled while VANTOR_CHEATS is active\n");
        return false;
    }
    if (r.mods.cheats_active) {
        std::fprintf(stderr, "[vantor:diagnostics] replay capture disabled while mod cheats are enabled\n");
        return false;
    }
    return true;
}

}  // namespace vantor
