// Gamepad assignment and controller profiles: which connected gamepad each Controller player
// uses, the players' gamepad names, and the per-GUID profiles (SUPER NINTENDO in config.ini's
// "Controller.<guid>" sections; PlayStation and N64 as the device sections of their pad-bind
// stores).
#include <cstdio>
#include <cstring>
#include <string>

#include "controls/controls.h"
#include "controls/file_text.h"
#include "controls/pad_specs.h"
#include "controls/console_controls.h"
#include "model/device_accessors.h"
#include "model/launcher_shell.h"

namespace vantor::launcher {

namespace {

using namespace controls;

bool is(const LauncherModel* m, const char* id) {
    return m && m->platform_profile && m->platform_profile->short_id && std::strcmp(m->platform_profile->short_id, id) == 0;
}
bool on_controller(const LauncherModel* m, int p) { return m->settings.player_source[p] == 2; }
const char* guid_of(const LauncherModel* m, int p) { return m->settings.player_guid[p]; }
bool has_guid(const LauncherModel* m, int p) { return m->settings.player_guid[p][0] != 0; }
// "Gamepad" counts as a placeholder, so a stored or generated name may replace it just like an
// empty one.
bool name_unset(const char* n) { return !n || !*n || std::strcmp(n, "Gamepad") == 0; }
int clamp100(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }
void set_name(LauncherModel* m, int p, std::string_view name) { copy_field(m->player_pad_name[p], 64, name); }

std::string psx_store() { return platform_pad_store_path("keybinds.ini"); }
std::string n64_store() { return platform_pad_store_path("input.cfg"); }
std::string section_of(const LauncherModel* m, int p) { return "Controller." + std::string(guid_of(m, p)); }

// The buffer limits the name to 63 characters, the same length that a player's name field in the
// model holds.
std::string stored_name(const PadBindSpec& spec, const std::string& store, const char* guid) {
    char n[64];
    hux_pad_binds_device_name(&spec, store.c_str(), guid, n, sizeof n);
    return n;
}

// Gamepads that report the same GUID cannot be told apart here; the first one in the list is
// returned.
const LauncherGamepadInfo* first_with_guid(const LauncherGamepadInfo* pads, int count, const char* guid) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

// PlayStation and N64 profiles share their rules; only the store differs.
void store_profile_save(LauncherModel* m, int player, const PadBindSpec& spec, const std::string& store) {
    const int p = player - 1;
    if (!on_controller(m, p) || !has_guid(m, p)) return;
    char name[64];
    if (!name_unset(m->player_pad_name[p])) copy_field(name, 64, m->player_pad_name[p]);
    else controls_default_pad_name(guid_of(m, p), name);
    // The custom flag is read first and handed back with the save, so saving a profile neither
    // makes a plain name custom nor loses the mark of a renamed one.
    const bool custom = hux_pad_binds_has_custom_name(&spec, store.c_str(), guid_of(m, p));
    hux_pad_binds_set_device_name(&spec, store.c_str(), guid_of(m, p), single_line_name(name), custom ? 1 : 0,
                                  clamp100(m->settings.deadzone[p]));
    set_name(m, p, name);
}
// Unlike saving, renaming needs only a GUID and not the controller source. A name that
// single_line_name reduces to nothing is refused, and the model keeps at most 63 characters of an
// accepted one.
void store_profile_rename(LauncherModel* m, int player, const char* name, const PadBindSpec& spec,
                          const std::string& store) {
    const int p = player - 1;
    if (!name || !*single_line_name(name) || !has_guid(m, p)) return;
    hux_pad_binds_rename_device(&spec, store.c_str(), guid_of(m, p), name);
    set_name(m, p, cut(name, 63));
}
void store_profile_delete(LauncherModel* m, int player, const PadBindSpec& spec, const std::string& store) {
    const int p = player - 1;
    if (!has_guid(m, p)) return;
    // A copy is needed because the loop below changes the devices of the very players whose GUIDs
    // it compares; a pointer into the model could change its text halfway through.
    const std::string guid = guid_of(m, p);
    hux_pad_binds_forget_device(&spec, store.c_str(), guid.c_str());
    // Several players can share one GUID, so every controller player who uses the forgotten
    // gamepad is moved to source 1, not just the one who asked. That is also why all rows are
    // refilled afterwards.
    for (int q = 0; q < 8; ++q)
        if (on_controller(m, q) && guid == guid_of(m, q)) launcher_set_player_device(m, q, 1, 0, nullptr, nullptr);
    controls_fill_all_rows(m);
}
bool player_ok(int player) { return player >= 1 && player <= 8; }

}  // namespace

// A GUID of seven characters is shown whole, while one of eight or more gets the ellipsis and its
// last eight: "0123456789abcdef" ends in "89abcdef". The three escaped bytes are the UTF-8 form of
// the ellipsis.
void controls_default_pad_name(const char* guid, char out[64]) {
    const size_t n = guid ? std::strlen(guid) : 0;
    if (n == 0) std::snprintf(out, 64, "Controller");
    else if (n < 8) std::snprintf(out, 64, "Controller %s", guid);
    else std::snprintf(out, 64, "Controller \xE2\x80\xA6%s", guid + n - 8);
}

// ---- SUPER NINTENDO ----
void controls_snes_assign_gamepads(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!is(m, "snes")) return;
    int n = m->player_count > 8 ? 8 : m->player_count;
    if (n < 1) return;
    if (!pads) count = 0;
    // Gamepads are told apart by instance id here, not by GUID, so two of the same model can serve
    // two players. player_pad holds the id plus one, which leaves 0 for no gamepad: instance 0 is
    // stored as 1.
    auto held = [&](int self, int id) {
        for (int q = 0; q < n; ++q)
            if (q != self && on_controller(m, q) && m->settings.player_pad[q] == id + 1) return true;
        return false;
    };
    if (pads && count > 0) {
        for (int p = 0; p < n; ++p) {
            if (!on_controller(m, p) || has_guid(m, p)) continue;
            for (int i = 0; i < count; ++i) {
                if (!pads[i].guid[0] || held(p, pads[i].instance_id)) continue;
                launcher_set_player_device(m, p, 2, pads[i].instance_id, pads[i].name, pads[i].guid);
                // The profile is applied only after the device is set, because it is looked up by
                // the player's new GUID.
                controls_snes_profile_apply(m, p + 1);
                break;
            }
        }
    }
    if (pads) {
        for (int p = 0; p < n; ++p) {
            if (!on_controller(m, p) || !has_guid(m, p)) continue;
            bool present = false;
            for (int i = 0; i < count; ++i) present = present || m->settings.player_pad[p] == pads[i].instance_id + 1;
            // The instance id is no longer in the list, so the link is dropped while the GUID
            // stays. That lets the search below find the gamepad again under a new instance id.
            if (m->settings.player_pad[p] != 0 && !present) m->settings.player_pad[p] = 0;
            if (m->settings.player_pad[p] != 0 || count == 0) continue;
            for (int i = 0; i < count; ++i) {
                // Both tests are needed: the GUID finds the right model, and held keeps two
                // players with equal GUIDs from taking the same gamepad.
                if (std::strcmp(pads[i].guid, guid_of(m, p)) != 0 || held(p, pads[i].instance_id)) continue;
                m->settings.player_pad[p] = pads[i].instance_id + 1;
                m->player_pad_index[p] = pads[i].instance_id;
                break;
            }
        }
    }
    for (int p = 0; p < n; ++p) {
        if (!on_controller(m, p) || !has_guid(m, p)) continue;
        char name[64];
        // A name stored in the controller's section wins over the one the connected gamepad
        // reports; without either, the current name stays.
        if (controls_read_controller_key(guid_of(m, p), "Name", name, sizeof name)) {
            set_name(m, p, name);
        } else if (const LauncherGamepadInfo* g = count > 0 ? first_with_guid(pads, count, guid_of(m, p)) : nullptr) {
            set_name(m, p, cut(g->name, 63));
            m->player_pad_index[p] = g->instance_id;
        }
    }
}

void controls_snes_profile_save(LauncherModel* m, int player) {
    if (!is(m, "snes") || !player_ok(player) || !has_guid(m, player - 1)) return;
    const int p = player - 1;
    char names[12][48];
    controls_snes_read_gamepad_map(p, names);
    std::string joined;
    for (int i = 0; i < 12; ++i) joined += (i ? ", " : "") + std::string(names[i]);
    // The limit matches the 768-byte buffer that controls_snes_profile_apply reads into. Twelve
    // names of up to 47 characters and eleven separators come to 586, so a full list fits.
    if (joined.size() > 767) joined.resize(767);
    const std::string section = section_of(m, p);
    ini_write_key(controls_config_path(), section.c_str(), "Controls", joined.c_str());
    ini_write_key(controls_config_path(), section.c_str(), "Deadzone",
                  std::to_string(clamp100(m->settings.deadzone[p])).c_str());
    // An empty name is not written, so a name already in the section survives the save.
    if (m->player_pad_name[p][0]) ini_write_key(controls_config_path(), section.c_str(), "Name", m->player_pad_name[p]);
}
void controls_snes_profile_rename(LauncherModel* m, int player, const char* name) {
    if (!is(m, "snes") || !player_ok(player) || !has_guid(m, player - 1) || !name || !*name) return;
    const std::string section = section_of(m, player - 1);
    // The file receives the name as given, while the model keeps only its first 63 characters.
    ini_write_key(controls_config_path(), section.c_str(), "Name", name);
    ini_write_key(controls_config_path(), section.c_str(), "NameCustom", "1");
    set_name(m, player - 1, cut(name, 63));
}
// Only the stored section is emptied. The players keep their device, name and current "GamepadMap"
// entry, whereas deleting a PlayStation or N64 profile also takes the gamepad away from its
// players.
void controls_snes_profile_delete(LauncherModel* m, int player) {
    if (!is(m, "snes") || !player_ok(player) || !has_guid(m, player - 1)) return;
    const std::string section = section_of(m, player - 1);
    for (const char* key : {"Controls", "Name", "Deadzone"}) ini_write_key(controls_config_path(), section.c_str(), key, "");
    ini_write_key(controls_config_path(), section.c_str(), "NameCustom", "0");
}
// Copies the stored profile over the player's live settings. Without stored "Controls" the
// player's present map stays, and without a stored name the present name does; only the deadzone
// has a fixed fallback.
void controls_snes_profile_apply(LauncherModel* m, int player) {
    if (!is(m, "snes") || !player_ok(player) || !has_guid(m, player - 1)) return;
    const int p = player - 1;
    char controls[768], deadzone[32], name[64];
    if (controls_read_controller_key(guid_of(m, p), "Controls", controls, sizeof controls)) {
        // Player 1 uses the plain key and the others add their number, so player 2 writes
        // "ControlsP2".
        const std::string key = p == 0 ? "Controls" : "ControlsP" + std::to_string(player);
        ini_write_key(controls_config_path(), "GamepadMap", key.c_str(), controls);
    }
    // A missing key gives 10, and a stored value is brought into 0..100, so 150 becomes 100.
    m->settings.deadzone[p] =
        controls_read_controller_key(guid_of(m, p), "Deadzone", deadzone, sizeof deadzone) ? clamp100(leading_int(deadzone)) : 10;
    if (controls_read_controller_key(guid_of(m, p), "Name", name, sizeof name)) set_name(m, p, name);
    // Has to follow the write above, since the gamepad texts are filled from the stored map and
    // would otherwise show the old buttons.
    controls_fill_rows(m, player);
}
// Either a button list or a name is enough; a section that holds only a deadzone does not count as
// a profile.
int controls_snes_profile_exists(LauncherModel* m, int player) {
    if (!is(m, "snes") || !player_ok(player) || !has_guid(m, player - 1)) return 0;
    char t[768];
    return (controls_read_controller_key(guid_of(m, player - 1), "Controls", t, sizeof t) ||
            controls_read_controller_key(guid_of(m, player - 1), "Name", t, sizeof t))
               ? 1
               : 0;
}

// ---- PlayStation ----
void controls_psx_assign_gamepads(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!is(m, "psx")) return;
    if (!pads) count = 0;
    const int n = launcher_player_count(m);
    const std::string store = psx_store();
    // Here a gamepad is taken when another controller player has its GUID, since the PlayStation
    // profiles are kept by GUID. All eight players are asked, even those beyond the current player
    // count.
    auto held = [&](int self, const char* guid) {
        for (int q = 0; q < 8; ++q)
            if (q != self && on_controller(m, q) && std::strcmp(guid_of(m, q), guid) == 0) return true;
        return false;
    };
    for (int p = 0; p < n; ++p) {
        if (!on_controller(m, p)) continue;
        if (!has_guid(m, p) && count > 0) {
            // The first gamepad is the fallback when all are taken, so players may share: with one
            // gamepad and two controller players, both get it.
            const LauncherGamepadInfo* pick = &pads[0];
            for (int i = 0; i < count; ++i) {
                if (pads[i].guid[0] && !held(p, pads[i].guid)) {
                    pick = &pads[i];
                    break;
                }
            }
            launcher_set_player_device(m, p, 2, pick->instance_id, pick->name, pick->guid);
        } else if (!has_guid(m, p)) {
            const int sections = controls_psx_profile_count();
            // With nothing connected, the first stored profile that no other player holds is used,
            // with instance id 0, so the player's bindings can still be shown and edited.
            for (int s = 0; s < sections; ++s) {
                char guid[40], name[64];
                if (!controls_psx_profile_get(s, guid, sizeof guid, name, sizeof name)) continue;
                const std::string stored = stored_name(kPsxPadBindSpec, store, guid);
                // A section without a GUID ends the search. The player gets a name but still no
                // GUID, so the check after this block skips the rest for that player.
                if (!guid[0]) {
                    launcher_set_player_device(m, p, 2, 0, name_unset(stored.c_str()) ? "Controller" : stored.c_str(), guid);
                    break;
                }
                if (held(p, guid)) continue;
                char fallback[64];
                controls_default_pad_name(guid, fallback);
                launcher_set_player_device(m, p, 2, 0, name_unset(stored.c_str()) ? fallback : stored.c_str(), guid);
                break;
            }
        }
        if (!has_guid(m, p)) continue;
        const LauncherGamepadInfo* g = count > 0 ? first_with_guid(pads, count, guid_of(m, p)) : nullptr;
        const std::string stored = stored_name(kPsxPadBindSpec, store, guid_of(m, p));
        if (g) {
            m->player_pad_index[p] = g->instance_id;
            // A name the user chose is never replaced by the one the gamepad reports. Otherwise
            // the reported name wins, unless it is empty or the placeholder.
            if (hux_pad_binds_has_custom_name(&kPsxPadBindSpec, store.c_str(), guid_of(m, p))) {
                if (!stored.empty()) set_name(m, p, stored);
            } else if (!name_unset(g->name)) {
                // Must be compared before set_name overwrites the old name. The store is written
                // only when the name differs, so repeated calls with the same gamepads leave the
                // file alone.
                const bool changed = std::strcmp(g->name, m->player_pad_name[p]) != 0;
                set_name(m, p, g->name);
                if (changed) psx_pad_binds_set_device(store.c_str(), guid_of(m, p), single_line_name(g->name), -1);
            }
        } else {
            // For a gamepad that is not connected, the stored name comes first, then the name the
            // player already has, and the generated one only when both are unset.
            if (!name_unset(stored.c_str())) set_name(m, p, stored);
            else if (name_unset(m->player_pad_name[p])) controls_default_pad_name(guid_of(m, p), m->player_pad_name[p]);
            m->player_pad_index[p] = 0;
        }
    }
}

// Gives gamepads to controller players without one, then writes each such player's name and
// deadzone to the store. It covers all eight players, not just the current player count, and never
// falls back on stored profiles for a device.
void controls_psx_commit_gamepads(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!is(m, "psx")) return;
    if (!pads) count = 0;
    const std::string store = psx_store();
    if (count > 0 && on_controller(m, 0) && !has_guid(m, 0))
        launcher_set_player_device(m, 0, 2, pads[0].instance_id, pads[0].name, pads[0].guid);
    for (int p = 1; p < 8 && count > 0; ++p) {
        if (!on_controller(m, p) || has_guid(m, p)) continue;
        const LauncherGamepadInfo* pick = &pads[0];
        for (int i = 0; i < count; ++i) {
            // Only lower-numbered players can block a gamepad here. They have been served already,
            // so handing them out in rising order gives each player the next free one, and the
            // first gamepad again once all are used.
            bool taken = on_controller(m, 0) && has_guid(m, 0) && std::strcmp(pads[i].guid, guid_of(m, 0)) == 0;
            for (int q = 1; q < p && !taken; ++q)
                taken = on_controller(m, q) && has_guid(m, q) && std::strcmp(pads[i].guid, guid_of(m, q)) == 0;
            if (!taken) {
                pick = &pads[i];
                break;
            }
        }
        launcher_set_player_device(m, p, 2, pick->instance_id, pick->name, pick->guid);
    }
    for (int p = 0; p < 8; ++p) {
        if (!on_controller(m, p) || !has_guid(m, p)) continue;
        // A custom name is taken from the store and written back with its flag. For other names
        // the connected gamepad's name wins, then the player's present name, then the generated
        // one.
        const bool custom = hux_pad_binds_has_custom_name(&kPsxPadBindSpec, store.c_str(), guid_of(m, p));
        char name[64];
        if (custom) {
            const std::string stored = stored_name(kPsxPadBindSpec, store, guid_of(m, p));
            if (!stored.empty()) copy_field(name, 64, stored);
            else controls_default_pad_name(guid_of(m, p), name);
        } else {
            if (!name_unset(m->player_pad_name[p])) copy_field(name, 64, m->player_pad_name[p]);
            else controls_default_pad_name(guid_of(m, p), name);
            const LauncherGamepadInfo* g = count > 0 ? first_with_guid(pads, count, guid_of(m, p)) : nullptr;
            if (g && g->name[0]) {
                copy_field(name, 64, g->name);
                set_name(m, p, g->name);
                m->player_pad_index[p] = g->instance_id;
            }
        }
        // Players who share a GUID write to the same section one after the other, so the deadzone
        // of the highest-numbered one remains.
        psx_pad_binds_set_device_name(store.c_str(), guid_of(m, p), single_line_name(name), custom ? 1 : 0,
                                      clamp100(m->settings.deadzone[p]));
    }
}

// Only fills in names that are still unset; a name the player already shows is left alone, and
// nothing is written to the store.
void controls_psx_refresh_pad_names(LauncherModel* m) {
    if (!is(m, "psx")) return;
    const std::string store = psx_store();
    for (int p = 0; p < 8; ++p) {
        if (!on_controller(m, p) || !has_guid(m, p) || !name_unset(m->player_pad_name[p])) continue;
        const std::string stored = stored_name(kPsxPadBindSpec, store, guid_of(m, p));
        if (!name_unset(stored.c_str())) set_name(m, p, stored);
        else controls_default_pad_name(guid_of(m, p), m->player_pad_name[p]);
    }
}

void controls_psx_profile_save(LauncherModel* m, int player) {
    if (!is(m, "psx") || !player_ok(player)) return;
    store_profile_save(m, player, kPsxPadBindSpec, psx_store());
    controls_fill_rows(m, player);
}
void controls_psx_profile_rename(LauncherModel* m, int player, const char* name) {
    if (is(m, "psx") && player_ok(player)) store_profile_rename(m, player, name, kPsxPadBindSpec, psx_store());
}
void controls_psx_profile_delete(LauncherModel* m, int player) {
    if (is(m, "psx") && player_ok(player)) store_profile_delete(m, player, kPsxPadBindSpec, psx_store());
}
// Takes a 0-based index, unlike the other profile operations, and clamps it instead of ignoring a
// bad one: -1 becomes 0 and 9 becomes 7. The texts are then refilled for player p + 1.
void controls_psx_profile_apply(LauncherModel* m, int player_index) {
    if (!is(m, "psx")) return;
    const int p = player_index < 0 ? 0 : (player_index > 7 ? 7 : player_index);
    if (!on_controller(m, p) || !has_guid(m, p)) return;
    const std::string store = psx_store();
    const std::string stored = stored_name(kPsxPadBindSpec, store, guid_of(m, p));
    if (!name_unset(stored.c_str())) set_name(m, p, stored);
    m->settings.deadzone[p] = hux_pad_binds_deadzone(&kPsxPadBindSpec, store.c_str(), guid_of(m, p));
    controls_fill_rows(m, p + 1);
}
int controls_psx_profile_count() { return psx_pad_binds_device_count(psx_store().c_str()); }
int controls_psx_profile_get(int n, char* guid_out, int guid_size, char* name_out, int name_size) {
    return psx_pad_binds_device_at(psx_store().c_str(), n, guid_out, guid_size, name_out, name_size) ? 1 : 0;
}
int controls_psx_profile_has_custom_name(const char* guid) {
    if (!guid || !*guid) return 0;
    return psx_pad_binds_has_custom_name(psx_store().c_str(), guid) ? 1 : 0;
}

// ---- N64 ----
void controls_n64_profile_save(LauncherModel* m, int player) {
    if (!is(m, "n64") || !player_ok(player)) return;
    store_profile_save(m, player, kN64PadBindSpec, n64_store());
    controls_fill_all_rows(m);
}
// The binding texts are not refilled because a rename changes only the name, which the helper
// already sets in the model. The delete below needs no refill of its own either, as its helper
// does it.
void controls_n64_profile_rename(LauncherModel* m, int player, const char* name) {
    if (is(m, "n64") && player_ok(player)) store_profile_rename(m, player, name, kN64PadBindSpec, n64_store());
}
void controls_n64_profile_delete(LauncherModel* m, int player) {
    if (is(m, "n64") && player_ok(player)) store_profile_delete(m, player, kN64PadBindSpec, n64_store());
}

}  // namespace vantor::launcher
