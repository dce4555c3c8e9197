// The sibling consoles in the controls back-end: per console, how it loads its files, fills the
// page texts, stores a capture and restores defaults, gathered in one table by short id.
#include "controls/console_controls.h"

#include <cstring>
#include <string>

#include "controls/console_files.h"
#include "controls/controls.h"
#include "controls/file_text.h"
#include "controls/pad_specs.h"

namespace vantor::launcher {
namespace {

using namespace controls;

// An empty id stands for a missing profile, so the comparison in console_controls_for needs no
// null check and matches no table entry.
const char* id_of(const LauncherModel* m) {
    return (m->platform_profile && m->platform_profile->short_id) ? m->platform_profile->short_id : "";
}
const char* guid_of(const LauncherModel* m, int p) { return m->settings.player_guid[p]; }
bool has_guid(const LauncherModel* m, int p) { return m->settings.player_guid[p][0] != 0; }
// Source 2 means that the player uses a controller.
bool on_controller(const LauncherModel* m, int p) { return m->settings.player_source[p] == 2; }

// These paths are worked out afresh at each call, so a new path from controls_set_paths is used by
// the next read or write.
std::string psx_file() { return platform_binding_file("keybinds.ini"); }
std::string psx_store() { return platform_pad_store_path("keybinds.ini"); }
std::string n64_file() { return platform_binding_file("input.cfg"); }
std::string n64_store() { return platform_pad_store_path("input.cfg"); }
std::string nes_file() { return platform_binding_file("keybinds.ini"); }
std::string genesis_file() { return platform_binding_file("settings.ini"); }
std::string gbc_file() { return platform_binding_file("runtime_prefs.ini"); }

// Shows the pad binding stored for the player's controller in column 2 of the page, next to the
// key columns 0 and 1. The text is cut to 31 characters to fit a 32-byte page field.
void set_store_text(LauncherModel* m, const PadBindSpec& spec, const std::string& store, int p, int row, int bind) {
    char t[48];
    hux_pad_binds_bind_text(&spec, store.c_str(), guid_of(m, p), bind, t, sizeof t);
    controls_set_bind_text(m, p, row, 2, cut(t, 31));
}
void fill_all(LauncherModel* m) { controls_fill_all_rows(m); }

}  // namespace

// A path set through controls_set_paths wins over the console's default name. The result is a
// copy, so it stays valid if the paths change later.
std::string platform_binding_file(const char* fallback) {
    const char* b = controls_binding_path();
    return *b ? b : fallback;
}
// The pad store sits beside the binding file, so moving that file to another directory moves the
// place where pad bindings are looked for too.
std::string platform_pad_store_path(const char* fallback) {
    char out[1024];
    hux_pad_binds_path_beside(platform_binding_file(fallback).c_str(), "input.ini", out, sizeof out);
    return out;
}

namespace {

// Declared early because psx_bind_key and gbc_bind_key forward to these with slot 0 before they
// are defined.
void psx_set_key_slot(LauncherModel* m, int player, int action, int slot, int code);
void gbc_set_key_slot(LauncherModel* m, int player, int action, int slot, int code);

// ---- PlayStation: keybinds.ini (five players, two keys per input), pads in input.ini ----
void psx_load(LauncherModel* m) {
    psx_keybinds_load(psx_file().c_str());
    psx_pad_binds_reload(psx_store().c_str());
    controls_psx_refresh_pad_names(m);
}
// Players count from 1 here and from 0 in the files. Keys are stored for five players, so for
// player 6 p is 5 and both key columns get code 0 without a lookup, while the pad column is still
// filled from the controller's GUID.
void psx_fill(LauncherModel* m, int player) {
    const int p = player - 1;
    const std::string f = psx_file(), store = psx_store();
    for (int i = 0; i < 24; ++i) {
        controls_set_bind_key_text(m, p, i, 0, p < 5 ? psx_keybinds_get_slot(f.c_str(), p, i, 0) : 0);
        controls_set_bind_key_text(m, p, i, 1, p < 5 ? psx_keybinds_get_slot(f.c_str(), p, i, 1) : 0);
        set_store_text(m, kPsxPadBindSpec, store, p, i, i);
    }
}
void psx_bind_key(LauncherModel* m, int player, int action, int code) { psx_set_key_slot(m, player, action, 0, code); }
// A slot other than 1 is taken as the first key. The player's rows are then filled again from the
// stored bindings, so the page shows what was kept.
void psx_set_key_slot(LauncherModel* m, int player, int action, int slot, int code) {
    if (action < 0 || action >= 24) return;
    psx_keybinds_set_slot(psx_file().c_str(), player - 1, action, slot == 1 ? 1 : 0, code);
    controls_fill_rows(m, player);
}
// Pad bindings are stored under the controller's GUID and not under the player number, so without
// a GUID nothing is changed. The device's name is stored with the binding, reduced to a single
// line because it goes into a line-based file.
void psx_bind_pad(LauncherModel* m, int player, int action, int type, int code, int sign) {
    const int p = player - 1;
    if (action < 0 || action >= 24 || !has_guid(m, p)) return;
    const std::string store = psx_store();
    psx_pad_binds_bind(store.c_str(), guid_of(m, p), action, type, code, sign);
    psx_pad_binds_set_device(store.c_str(), guid_of(m, p), single_line_name(m->player_pad_name[p]), -1);
    set_store_text(m, kPsxPadBindSpec, store, p, action, action);
}
// Resets one side: the pad bindings if the player has a GUID, otherwise the keys. The page texts
// aren't refreshed here and the result is false, whereas n64_reset refreshes them and returns
// true.
bool psx_reset(LauncherModel* m, int player) {
    const int p = player - 1;
    if (has_guid(m, p)) psx_pad_binds_reset_device(psx_store().c_str(), guid_of(m, p));
    else psx_keybinds_reset_player(psx_file().c_str(), p);
    return false;
}

// ---- N64: input.cfg (one keyboard device for every player, one pad device), pads in input.ini ----
void n64_load(LauncherModel*) {
    n64_input_cfg_load(n64_file().c_str());
    n64_pad_binds_reload(n64_store().c_str());
}
// The key column reads device 0 whoever the player is, so it is the same on every player's page;
// the pad column depends on the player's controller.
void n64_fill(LauncherModel* m, int player) {
    const int p = player - 1;
    const std::string f = n64_file(), store = n64_store();
    for (int i = 0; i < 18; ++i) {
        int32_t kind = 0, code = -1;
        n64_input_cfg_get(f.c_str(), 0, i, 0, &kind, &code);
        char t[32];
        n64_binding_display_name(kind, code, t, sizeof t);
        controls_set_bind_text(m, p, i, 0, t);
        set_store_text(m, kN64PadBindSpec, store, p, i, i);
    }
}
// The player number is ignored because the keyboard device is shared. Kind 1 marks a key, and the
// rows of the other players are refilled as well, since they show the same binding.
void n64_bind_key(LauncherModel* m, int, int action, int code) {
    if (action < 0 || action >= 18) return;
    n64_input_cfg_set(n64_file().c_str(), 0, action, 0, 1, code);
    fill_all(m);
}
// Stores a capture twice: in the pad store under the controller's GUID, and in the pad device of
// input.cfg, which has no GUID and so holds the last capture made for an input on any controller.
void n64_bind_pad(LauncherModel* m, int player, int action, int type, int code, int sign) {
    const int p = player - 1;
    if (action < 0 || action >= 18 || !has_guid(m, p)) return;
    const std::string store = n64_store();
    n64_pad_binds_bind(store.c_str(), guid_of(m, p), action, type, code, sign);
    n64_pad_binds_set_device(store.c_str(), guid_of(m, p), single_line_name(m->player_pad_name[p]), -1);
    // Mirrored into input.cfg's pad device, slot 0.
    int32_t kind = 0, c = -1;
    // Buttons become kind 2, an axis kind 3 or, with a negative sign, kind 4. Axis 1 pushed in the
    // negative direction is thus stored as kind 4, code 1; another type leaves 0 and -1, which
    // clears the entry.
    if (type == 1) kind = 2, c = code;
    else if (type == 2) kind = sign < 0 ? 4 : 3, c = code;
    n64_input_cfg_set(n64_file().c_str(), 1, action, 0, kind, c);
    set_store_text(m, kN64PadBindSpec, store, p, action, action);
}
// A player on a controller with a GUID gets both copies written by n64_bind_pad reset, so that
// they stay in step. Otherwise the shared keyboard device is reset, which changes the keys of
// every player.
bool n64_reset(LauncherModel* m, int player) {
    const int p = player - 1;
    if (on_controller(m, p) && has_guid(m, p)) {
        n64_pad_binds_reset_device(n64_store().c_str(), guid_of(m, p));
        n64_input_cfg_reset_device(n64_file().c_str(), 1);
    } else {
        n64_input_cfg_reset_device(n64_file().c_str(), 0);
    }
    fill_all(m);
    return true;
}

// ---- NES: keybinds.ini (four players, Zapper, camera), changed key by key ----
void nes_load(LauncherModel* m) {
    // When the host keeps its bindings in the settings, the zapper switches come from there and
    // keybinds.ini is not read.
    if (m->host.bindings_in_settings) {
        m->zapper_mouse = m->settings.zapper_mouse_setting >= 0 ? 1 : 0;
        m->zapper_crosshair = m->settings.zapper_crosshair_setting >= 0 ? 1 : 0;
        return;
    }
    nes_keybinds_load(nes_file().c_str());
    int mouse = 1, crosshair = 1;
    nes_zapper_get(nes_file().c_str(), &mouse, &crosshair);
    m->zapper_mouse = mouse;
    m->zapper_crosshair = crosshair;
}
void nes_fill(LauncherModel* m, int player) {
    if (m->host.bindings_in_settings) return;
    for (int a = 0; a < 8; ++a) controls_set_bind_key_text(m, player - 1, a, 0, nes_keybinds_get_key(nes_file().c_str(), player - 1, a));
}
// Updates the single page field from the captured code instead of reading the file again. The file
// holds four players, so a later player's field gets code 0.
void nes_bind_key(LauncherModel* m, int player, int action, int code) {
    const int p = player - 1;
    if (action < 0 || action >= 8) return;
    nes_keybinds_set_key(nes_file().c_str(), p, action, code);
    controls_set_bind_key_text(m, p, action, 0, p < 4 ? code : 0);
}
bool nes_reset(LauncherModel*, int player) {
    nes_keybinds_reset_player(nes_file().c_str(), player - 1);
    return false;
}

// ---- Genesis: the game's settings.ini, players 1 and 2 stored ----
void genesis_load(LauncherModel*) { genesis_bindings_load(genesis_file().c_str()); }
// The three values read for a pad binding go to controls_pad_input_name in the order type, code
// and sign, as in genesis_bind_pad, so a stored binding and a fresh capture are worded by the same
// function.
void genesis_fill(LauncherModel* m, int player) {
    const int p = player - 1;
    const std::string f = genesis_file();
    for (int b = 0; b < 12; ++b) {
        controls_set_bind_key_text(m, p, b, 0, p < 4 ? genesis_bindings_get_key(f.c_str(), p, b) : 0);
        int32_t kind = 0, index = 0, dir = 0;
        genesis_bindings_get_pad(f.c_str(), p, b, &kind, &index, &dir);
        char t[32];
        controls_pad_input_name(kind, index, dir, t);
        controls_set_bind_text(m, p, b, 2, t);
    }
}
// Players 3 and up have no place in the file, so their captures are ignored.
void genesis_bind_key(LauncherModel* m, int player, int action, int code) {
    if (player > 2 || action < 0 || action >= 12) return;
    genesis_bindings_set_key(genesis_file().c_str(), player - 1, action, code);
    controls_set_bind_key_text(m, player - 1, action, 0, code);
}
void genesis_bind_pad(LauncherModel* m, int player, int action, int type, int code, int sign) {
    if (player > 2 || action < 0 || action >= 12) return;
    // Types other than 1 (button) and 2 (axis) are stored as 0.
    genesis_bindings_set_pad(genesis_file().c_str(), player - 1, action, type == 1 ? 1 : type == 2 ? 2 : 0, code, sign);
    char t[32];
    controls_pad_input_name(type, code, sign, t);
    controls_set_bind_text(m, player - 1, action, 2, t);
}
// For players 3 and up this does nothing, in line with the two bind functions.
bool genesis_reset(LauncherModel*, int player) {
    if (player <= 2) genesis_bindings_reset_player(genesis_file().c_str(), player - 1);
    return false;
}

// ---- Game Boy: runtime_prefs.ini, player 1, two keys per action ----
void gbc_load(LauncherModel*) { gbc_keymap_load(gbc_file().c_str()); }
// The file has one player, so the rows of the others are left untouched.
void gbc_fill(LauncherModel* m, int player) {
    if (player != 1) return;
    for (int a = 0; a < 8; ++a) {
        controls_set_bind_key_text(m, 0, a, 0, gbc_keymap_get(gbc_file().c_str(), a, 0));
        controls_set_bind_key_text(m, 0, a, 1, gbc_keymap_get(gbc_file().c_str(), a, 1));
    }
}
void gbc_bind_key(LauncherModel* m, int player, int action, int code) { gbc_set_key_slot(m, player, action, 0, code); }
// As on the PlayStation, a slot other than 1 means the first key, and the rows are filled again
// after the change.
void gbc_set_key_slot(LauncherModel* m, int player, int action, int slot, int code) {
    if (player != 1 || action < 0 || action >= 8) return;
    gbc_keymap_set(gbc_file().c_str(), action, slot == 1 ? 1 : 0, code);
    controls_fill_rows(m, 1);
}
bool gbc_reset(LauncherModel*, int player) {
    if (player == 1) gbc_keymap_reset(gbc_file().c_str());
    return false;
}

// The functions follow the short id in a fixed order: load, fill, bind key, bind key in a slot,
// bind pad, reset. A null entry means that the console lacks that operation, so a caller must test
// it before the call. "gb" and "gbc" share one set of functions and therefore one file format.
const ConsoleControls kConsoles[] = {
    {"psx", psx_load, psx_fill, psx_bind_key, psx_set_key_slot, psx_bind_pad, psx_reset},
    {"n64", n64_load, n64_fill, n64_bind_key, nullptr, n64_bind_pad, n64_reset},
    {"nes", nes_load, nes_fill, nes_bind_key, nullptr, nullptr, nes_reset},
    {"genesis", genesis_load, genesis_fill, genesis_bind_key, nullptr, genesis_bind_pad, genesis_reset},
    {"gbc", gbc_load, gbc_fill, gbc_bind_key, gbc_set_key_slot, nullptr, gbc_reset},
    {"gb", gbc_load, gbc_fill, gbc_bind_key, gbc_set_key_slot, nullptr, gbc_reset},
};

}  // namespace

// The id must match exactly, including case. The result points into a constant table and is not to
// be freed; null means that the console has no entry here.
const ConsoleControls* console_controls_for(const LauncherModel* m) {
    for (const ConsoleControls& c : kConsoles)
        if (std::strcmp(id_of(m), c.short_id) == 0) return &c;
    return nullptr;
}

// Sets a binding in a given slot of input.cfg. Keys (kind 1) go to device 0 even when the player
// is on a controller; another kind goes to device 1 if the player is on one and to device 0 if
// not. The devices are shared between players, so the rows of all of them are refilled.
void platform_files_n64_bind_input(LauncherModel* m, int player, int input, int slot, int kind, int code) {
    if (player < 1 || player > 8 || input < 0 || input >= 18) return;
    const int device = (kind == 1 || !on_controller(m, player - 1)) ? 0 : 1;
    n64_input_cfg_set(n64_file().c_str(), device, input, slot, kind, code);
    fill_all(m);
}

// Saves the key bindings first and then fills the player's rows, so the page is drawn from the
// state that was saved.
void platform_files_psx_save_keys(LauncherModel* m, int player) {
    psx_keybinds_save(psx_file().c_str());
    controls_fill_rows(m, player);
}

void platform_files_nes_set_zapper(int mouse, int crosshair) { nes_zapper_set(nes_file().c_str(), mouse, crosshair); }

// With bindings kept in the settings, the camera texts are left as they are, and the two camera
// functions below do nothing either.
void platform_files_fill_nes_camera(LauncherModel* m) {
    if (m->host.bindings_in_settings) return;
    for (int c = 0; c < 12; ++c) {
        char t[32];
        controls_key_text(nes_camera_get_key(nes_file().c_str(), c), t);
        copy_field(m->nes_camera_text[c], 32, t);
    }
}
// Valid indexes are 0 to 11, one for each camera text that the fill above writes. The text is made
// from the captured code, without reading the file again.
void platform_files_nes_set_camera_key(LauncherModel* m, int index, int code) {
    if (m->host.bindings_in_settings || index < 0 || index > 11) return;
    nes_camera_set_key(nes_file().c_str(), index, code);
    char t[32];
    controls_key_text(code, t);
    copy_field(m->nes_camera_text[index], 32, t);
}
// Resets first and fills second, so the page shows the keys that the reset put in place.
void platform_files_nes_reset_camera(LauncherModel* m) {
    if (m->host.bindings_in_settings) return;
    nes_camera_reset(nes_file().c_str());
    platform_files_fill_nes_camera(m);
}

}  // namespace vantor::launcher
