/*
 * Takes the mod catalog from opening to play and back, working on the one object that
 * mod_catalog() returns. Opening replaces that object, scans packages, reads the saved state and
 * marks it active. Validation then checks the ROM, the required assets and conflicts, and copies
 * the accepted resolution to c.launch with the option values, asset paths and cheats of enabled
 * features. Applying runs the claims in c.launch, so it has to follow a successful validation.
 * Clearing goes back to the saved state and empties those launch results. The C functions at the
 * end turn null strings into defaults and results into 0 or 1.
 */
#include "mods/catalog_open.h"

#include <cstdio>

#include "common/atomic_file.h"
#include "gba/image/checksum.h"
#include "gba/ppu/ppu_overrides.h"
#include "mods/host_services.h"
#include "mods/manifest.h"
#include "mods/mod_state_file.h"
#include "mods/package_tree.h"
#include "mods/resolution.h"
#include "mods/zip_reader.h"
#include "persistence/files/replay_capture_setting.h"
#include "selfheal/mod_hooks.h"

namespace {

// Accepts lowercase hex alone, since validation later compares this text character by character
// with the ROM's computed hash.
bool valid_sha1_text(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Built on first use and then kept. Returning a reference lets mod_set_image_dialogs replace the
// stored set, which later launcher-mode checks pick up.
vantor::ImageDialogs& image_dialogs() {
    static vantor::ImageDialogs dialogs = vantor::default_image_dialogs(true);
    return dialogs;
}

// The "record-gameplay" feature state of the diagnostics package, created when missing.
ModFeatureState& record_gameplay_state(ModCatalog& c, const ModManifest& diagnostics) {
    return mod_package_state(c, diagnostics).features[kRecordGameplayFeatureId];
}

}  // namespace

void mod_set_image_dialogs(const vantor::ImageDialogs& dialogs) { image_dialogs() = dialogs; }

// A non-null result means that the package is active, fits the target and has the record-gameplay
// feature. Callers rely on the last point when they look the feature up again without a null
// check.
const ModManifest* mod_find_gameplay_diagnostics(ModCatalog& catalog) {
    const ModManifest* m = mod_active_package(catalog, kDiagnosticsPackageId);
    if (!m || !mod_package_matches_target(*m, catalog) || !mod_find_feature(*m, kRecordGameplayFeatureId)) return nullptr;
    return m;
}

bool mod_catalog_open(const std::filesystem::path& mods_dir, const std::string& game_id, const std::string& rom_sha1,
                      std::string* error) {
    mod_host_sound_reset();
    ModCatalog& c = mod_catalog();
    // The previous catalog is discarded before the new identity is checked, so a failed open does
    // not bring it back.
    c = ModCatalog{};
    c.mods_dir = mods_dir;
    c.target_game_id = game_id;
    c.target_rom_sha1 = rom_sha1;
    auto fail = [&]() {
        if (error) *error = c.last_error;
        return false;
    };
    if (game_id.empty() || !valid_sha1_text(rom_sha1)) {
        if (error) *error = "invalid GBA mod target identity";
        return false;
    }
    if (!mod_scan_packages(c, &c.last_error)) return fail();
    if (!read_mod_state(c, &c.last_error)) return fail();
    if (const ModManifest* diag = mod_find_gameplay_diagnostics(c)) {
        ModFeatureState& fs = record_gameplay_state(c, *diag);
        // A switch already held in the mod state wins. Otherwise the value is taken over from
        // config.ini beside the mods folder ("game/mods" leads to "game/config.ini") and saved at
        // once, so the next open finds it set and skips this import.
        if (!fs.enabled_set) {
            const auto setting = read_replay_capture_setting((mods_dir.parent_path() / "config.ini").string());
            if (setting) {
                fs.enabled = *setting;
                fs.enabled_set = true;
                if (!write_mod_state(c, &c.last_error)) return fail();
            }
        }
    }
    // Resolved after the import above, so that the resolver works from the final switch. The
    // catalog becomes active last, when no step can fail any more.
    c.resolution = mod_resolve_features(c);
    c.active = true;
    c.last_error.clear();
    return true;
}

// Returns 1 for on, 0 for off and -1 when the state cannot be read or holds no explicit choice.
// Reading into a scratch catalog leaves the live one as it is.
int mod_read_record_gameplay(const std::filesystem::path& mods_dir) {
    ModCatalog scratch;
    scratch.mods_dir = mods_dir;
    if (!read_mod_state(scratch, nullptr)) return -1;
    auto p = scratch.states.find(kDiagnosticsPackageId);
    if (p == scratch.states.end()) return -1;
    auto f = p->second.features.find(kRecordGameplayFeatureId);
    if (f == p->second.features.end() || !f->second.enabled_set) return -1;
    return f->second.enabled ? 1 : 0;
}

void mod_apply_features() {
    ModCatalog& c = mod_catalog();
    if (!c.active) return;
    // Everything an earlier run may have set goes back to its neutral value before any claim runs;
    // otherwise effects of a feature that has since been switched off would remain.
    c.adaptive_view = false;
    c.view_width = 0;
    c.record_gameplay = -1;
    c.internal_resolution = 0;
    ppu_clear_plugin_overrides();
    gba_mod_hooks_disable_all();
    mod_host_sound_reset();
    for (ModResetHook hook : mod_reset_hooks()) hook();
    const auto claims = c.launch.claims;  // a plugin may not change the list it is called from
    for (const auto& claim : claims) {
        if (!claim.apply) continue;
        // The destructor closes the plugin scope at the end of each pass, also when apply()
        // throws, so begin and end calls stay paired.
        struct Scope {
            Scope() { mod_host_sound_begin_plugin_scope(); }
            ~Scope() { mod_host_sound_end_plugin_scope(); }
        } scope;
        claim.apply();
    }
    if (const ModManifest* diag = mod_find_gameplay_diagnostics(c)) {
        const ModFeature* f = mod_find_feature(*diag, kRecordGameplayFeatureId);
        // f needs no check because the lookup above has already found this feature. Without the
        // diagnostics package the value stays -1 rather than 0.
        c.record_gameplay = mod_feature_enabled(c, *diag, *f) ? 1 : 0;
    }
}

// With no active catalog there is nothing to refuse, so the answer is true. In both modes a
// failure leaves the reason in c.last_error and, when given, in *error.
bool mod_validate_selection(const std::string& rom_path, ModValidateMode mode, std::string* error) {
    ModCatalog& c = mod_catalog();
    if (!c.active) return true;
    auto fail = [&]() {
        if (error) *error = c.last_error;
        return false;
    };
    // Emptied first and refilled at the very end, so a refused selection leaves no values, paths
    // or cheats from an earlier one.
    c.asset_paths.clear();
    c.option_values.clear();
    c.cheats.clear();
    // An empty path skips the ROM comparison but not the asset and conflict checks below.
    if (!rom_path.empty()) {
        std::vector<uint8_t> rom;
        if (!read_archive_file(rom_path, rom, &c.last_error)) return fail();
        if (gba::sha1_hex(gba::sha1_digest(rom.data(), rom.size())) != c.target_rom_sha1) {
            c.last_error = "The selected ROM does not match this mod catalog target.";
            return fail();
        }
    }
    const std::string picker_base = (c.mods_dir.parent_path() / "vantor-mod-asset-picker").string();
    for (const auto& [package_id, versions] : c.packages) {
        const ModManifest* m = mod_active_package(c, package_id);
        if (!m || !mod_package_matches_target(*m, c)) continue;
        mod_package_state(c, *m);
        for (const auto& asset : m->assets) {
            const ModFeature* f = mod_find_feature(*m, asset.feature);
            if (!f || !mod_feature_enabled(c, *m, *f)) continue;
            const ModAssetRequest req = mod_asset_image_request(asset);
            // This is a reference into the saved state, so the accepted path stored further down
            // becomes part of what write_mod_state saves. An asset without an entry is checked
            // with an empty path.
            auto& paths = c.states[package_id].asset_paths;
            auto it = paths.find(asset.id);
            const std::string selected = it == paths.end() ? std::string() : it->second;
            // Run mode just checks the stored path. Launcher mode also hands over the dialogs, so
            // the path that comes back may differ from the stored one.
            const auto result = mode == ModValidateMode::run
                                    ? vantor::check_image_path(selected, req.request)
                                    : vantor::resolve_required_image(selected, req.request, picker_base, image_dialogs());
            if (!result.ok) {
                c.last_error = "Required asset '" + asset.name + "' was not accepted: " + result.error;
                // Assets accepted earlier in the loop may already have changed the state, so the
                // resolution is brought up to date before returning.
                c.resolution = mod_resolve_features(c);
                return fail();
            }
            paths[asset.id] = result.path;
        }
    }
    c.resolution = mod_resolve_features(c);
    if (!c.resolution.ok) {
        c.last_error = mod_conflict_refusal(c.resolution);
        return fail();
    }
    // The launcher treats a failed save as a refusal, unlike a run, which warns and goes on.
    if (mode == ModValidateMode::launcher) {
        if (!write_mod_state(c, &c.last_error)) return fail();
    } else {
        // A start must not depend on a writable mods folder: write only what changed, and
        // let a failed write cost the saved choices, not the launch.
        std::vector<uint8_t> current;
        const bool same = vantor::read_file(c.mods_dir / "state.toml", &current, nullptr) == vantor::ReadStatus::ok &&
                          std::string(current.begin(), current.end()) == mod_state_text(c);
        std::string why;
        if (!same && !write_mod_state(c, &why))
            std::fprintf(stderr, "[vantor:mods] warning: mod state not saved: %s\n", why.c_str());
    }
    // From here the selection is accepted. The second pass below collects data for enabled
    // features of active, matching packages; an option without a saved value gets its default.
    c.launch = c.resolution;
    for (const auto& [package_id, versions] : c.packages) {
        const ModManifest* m = mod_active_package(c, package_id);
        if (!m || !mod_package_matches_target(*m, c)) continue;
        ModPackageState& st = mod_package_state(c, *m);
        for (const auto& o : m->options) {
            const ModFeature* f = mod_find_feature(*m, o.feature);
            if (!f || !mod_feature_enabled(c, *m, *f)) continue;
            const auto& values = st.features[f->id].values;
            auto v = values.find(o.id);
            c.option_values[package_id][f->id][o.id] = v == values.end() ? o.default_value : v->second;
        }
        for (const auto& a : m->assets) {
            const ModFeature* f = mod_find_feature(*m, a.feature);
            if (!f || !mod_feature_enabled(c, *m, *f)) continue;
            auto p = st.asset_paths.find(a.id);
            if (p != st.asset_paths.end()) c.asset_paths[package_id][a.id] = p->second;
        }
        for (const auto& ch : m->cheats) {
            const ModFeature* f = mod_find_feature(*m, ch.feature);
            if (!f || !mod_feature_enabled(c, *m, *f)) continue;
            c.cheats.push_back({package_id, f->id, ch.ops});
        }
    }
    c.last_error.clear();
    return true;
}

bool mod_check_launch(const std::string& rom_path, std::string* error) {
    return mod_validate_selection(rom_path, ModValidateMode::run, error);
}

extern "C" {

// A null folder means "mods"; a null id or hash becomes empty text, which mod_catalog_open
// refuses. Standard exceptions end here as 0, because a C caller cannot handle them.
int gba_mod_open(const char* mods_dir, const char* game_id, const char* rom_sha1) {
    try {
        return mod_catalog_open(mods_dir ? path_from_utf8(mods_dir) : std::filesystem::path("mods"),
                                game_id ? game_id : "", rom_sha1 ? rom_sha1 : "", nullptr)
                   ? 1
                   : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void gba_mod_apply_features(void) { mod_apply_features(); }

int gba_mod_check_launch(const char* rom_path) { return mod_check_launch(rom_path ? rom_path : "", nullptr) ? 1 : 0; }

int mod_prepare_for_play(void*, const char* rom_path) {
    std::string error;
    if (!mod_validate_selection(rom_path ? rom_path : "", ModValidateMode::launcher, &error)) {
        mod_catalog().last_error = error;
        return 0;
    }
    mod_catalog().last_error.clear();
    return 1;
}

// Works on a scratch copy read from disk, so choices not yet saved are dropped, with the
// record-gameplay switch as the exception. If reading or writing fails, it returns 0 before the
// launch results are touched.
int mod_catalog_clear_active(void) {
    ModCatalog& c = mod_catalog();
    ModCatalog scratch;
    scratch.mods_dir = c.mods_dir;
    if (!read_mod_state(scratch, &c.last_error)) return 0;
    if (const ModManifest* diag = mod_find_gameplay_diagnostics(c)) {
        const ModFeatureState live = record_gameplay_state(c, *diag);
        if (live.enabled_set) {
            ModPackageState& st = scratch.states[diag->id];
            if (st.version.empty()) st.version = diag->version;
            ModFeatureState& fs = st.features[kRecordGameplayFeatureId];
            // Writes just when the file differs from the live switch: live on and saved off is
            // written, while on and on leaves the file alone.
            if (!(fs.enabled_set && fs.enabled == live.enabled)) {
                fs.enabled = live.enabled;
                fs.enabled_set = true;
                if (!write_mod_state(scratch, &c.last_error)) return 0;
            }
        }
    }
    c.states = std::move(scratch.states);
    // With the launch resolution emptied, a later mod_apply_features finds no claims of the old
    // selection to run.
    c.launch = ModResolution{};
    c.option_values.clear();
    c.asset_paths.clear();
    c.cheats.clear();
    c.adaptive_view = false;
    c.internal_resolution = 0;
    c.view_width = 0;
    // Read after the write above, so it reflects the switch just carried over.
    c.record_gameplay = mod_read_record_gameplay(c.mods_dir);
    gba_mod_hooks_disable_all();
    mod_host_sound_reset();
    ppu_clear_plugin_overrides();
    c.last_error.clear();
    return 1;
}

}  // extern "C"
