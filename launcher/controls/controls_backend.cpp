// Loading, filling the binding texts, storing captures and restoring defaults, dispatched on the
// platform profile's short id. Each console's file is its own unit; this file only routes.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "controls/controls.h"
#include "controls/file_text.h"
#include "controls/keybinds_generic.h"
#include "controls/pad_specs.h"
#include "controls/console_controls.h"

namespace vantor::launcher {

// The indices are used as they come, so callers pass a 0-based player here, not the 1-based number
// that the public operations take. Text too long for the 32-byte field is shortened by copy_field.
void controls_set_bind_text(LauncherModel* m, int p, int row, int k, std::string_view text) {
    controls::copy_field(m->bind_text[p][row][k], 32, text);
}
void controls_set_bind_key_text(LauncherModel* m, int p, int row, int k, int code) {
    char t[32];
    controls_key_text(code, t);
    controls_set_bind_text(m, p, row, k, t);
}

namespace {

using namespace controls;

enum Platform { kGeneric, kGba, kSnes, kPsx, kNes, kGenesis, kGbc, kN64 };

// Compares the profile's short id with the table; "gb" and "gbc" share one value. A null model,
// profile or id gives kGeneric just as an unknown id does, so code that must tell a missing
// profile from a generic platform asks has_profile_id as well.
Platform platform_of(const LauncherModel* m) {
    const char* id = (m && m->platform_profile) ? m->platform_profile->short_id : nullptr;
    if (!id) return kGeneric;
    static const struct {
        const char* id;
        Platform p;
    } kIds[] = {{"gba", kGba}, {"snes", kSnes}, {"psx", kPsx}, {"nes", kNes},
                {"genesis", kGenesis}, {"gbc", kGbc}, {"gb", kGbc}, {"n64", kN64}};
    for (const auto& e : kIds)
        if (std::strcmp(id, e.id) == 0) return e.p;
    return kGeneric;
}
bool has_profile_id(const LauncherModel* m) { return m && m->platform_profile && m->platform_profile->short_id; }

// Page rows of the generic file: the 12-row layout and the handheld's 10 rows, as generic actions.
const int kRows12[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// The handheld list leaves out generic actions 2 and 3, so the two layouts differ from row 6 on:
// row 6 is action 4 here but action 2 in the 12-row list.
const int kRowsGba[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

const char* guid_of(const LauncherModel* m, int p) { return m->settings.player_guid[p]; }
bool has_guid(const LauncherModel* m, int p) { return m->settings.player_guid[p][0] != 0; }
bool on_controller(const LauncherModel* m, int p) { return m->settings.player_source[p] == 2; }

// An empty binding path reaches the helper as null, not as an empty string.
std::string beside_binding(const char* name) {
    char out[1024];
    const char* b = controls_binding_path();
    hux_pad_binds_path_beside(*b ? b : nullptr, name, out, sizeof out);
    return out;
}


// Serves the generic platforms, the GBA and the SNES. Keys are stored by generic action, so each
// page row is translated first: row 0 shows action 8 in both layouts. Only the GBA (player 1) and
// the SNES get gamepad texts here.
void fill_generic(LauncherModel* m, int player, Platform pf) {
    const int p = player - 1;
    const bool gba = pf == kGba;
    const int rows = gba ? 10 : 12;
    for (int r = 0; r < rows; ++r) controls_set_bind_key_text(m, p, r, 0, keybinds_ini_get_key(player, (gba ? kRowsGba : kRows12)[r]));
    if (gba && player == 1) {
        const std::string path = beside_binding("input.ini");
        for (int r = 0; r < 10; ++r) {
            char t[48];
            // The store numbers primary inputs 0..9 and alternates 10..19, so row 3 shows entry 3
            // in column 2 and entry 13 in column 3. controls_bind_gamepad must use the same
            // numbering.
            hux_pad_binds_bind_text(&kGbaPadBindSpec, path.c_str(), guid_of(m, 0), r, t, sizeof t);
            controls_set_bind_text(m, p, r, 2, cut(t, 31));
            hux_pad_binds_bind_text(&kGbaPadBindSpec, path.c_str(), guid_of(m, 0), r + 10, t, sizeof t);
            controls_set_bind_text(m, p, r, 3, cut(t, 31));
        }
    }
    if (pf == kSnes) {
        char names[12][48];
        controls_snes_read_gamepad_map(p, names);
        for (int r = 0; r < 12; ++r) {
            char t[32];
            // The names come back in "GamepadMap" slot order, which is not the page's row order,
            // so the row is translated before the lookup. An empty name means that nothing is
            // bound.
            const char* n = names[kSnesRowSlot[r]];
            if (*n) controls_snes_button_display_name(n, t);
            else copy_field(t, 32, "(unbound)");
            controls_set_bind_text(m, p, r, 2, t);
        }
    }
}

}  // namespace

// Mouse buttons use codes above SDL's scancode range: 513 gives "Mouse1" and 517 gives "Mouse5".
// Zero, negative and other out-of-range codes, and scancodes without an SDL name, all end as
// "(unbound)".
void controls_key_text(int code, char out[32]) {
    if (code >= 513 && code <= 517) {
        std::snprintf(out, 32, "Mouse%d", code - 512);
        return;
    }
    const char* n = (code > 0 && code < SDL_NUM_SCANCODES) ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
    copy_field(out, 32, (n && *n) ? n : "(unbound)");
}

// An axis gets its direction appended, so SDL's "leftx" with sign -1 becomes "leftx-"; a sign of 0
// counts as positive. For a code SDL does not know, a button reads "(unbound)" while an axis reads
// "axis" plus its direction.
void controls_pad_input_name(int type, int code, int sign, char out[32]) {
    if (type == 1) {
        const char* n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code));
        copy_field(out, 32, n ? n : "(unbound)");
    } else if (type == 2) {
        const char* n = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(code));
        std::snprintf(out, 32, "%s%c", n ? n : "axis", sign < 0 ? '-' : '+');
    } else {
        copy_field(out, 32, "(unbound)");
    }
}

void controls_load_bindings(LauncherModel* m, const char* config_path, const char* binding_path) {
    if (!m) return;
    // The paths must be set before anything is loaded, because the loaders and the row filling
    // below look them up instead of taking them as arguments.
    controls_set_paths(config_path, binding_path);
    switch (platform_of(m)) {
        case kGba:
            // The game reads keybinds.ini beside the program, which is where the descriptor's
            // binding path points; the working folder may be anywhere.
            keybinds_ini_load(*controls_binding_path() ? controls_binding_path() : nullptr);
            break;
        case kGeneric:
        case kSnes: keybinds_ini_load(nullptr); break;
        // Each platform value that reaches this branch needs an entry from console_controls_for,
        // as the result is used directly. controls_reset_player_defaults relies on the same rule.
        default: console_controls_for(m)->load(m); break;
    }
    controls_fill_all_rows(m);
    controls_fill_nes_camera_rows(m);
    controls_load_hotkeys(m);
}

void controls_fill_rows(LauncherModel* m, int player) {
    if (!m || player < 1 || player > 8) return;
    const Platform pf = platform_of(m);
    if (const ConsoleControls* c = console_controls_for(m)) c->fill_rows(m, player);
    else fill_generic(m, player, pf);
}

// Covers all eight players whatever the current player count is, so texts of players who are not
// taking part stay current too.
void controls_fill_all_rows(LauncherModel* m) {
    for (int p = 1; p <= 8; ++p) controls_fill_rows(m, p);
}

void controls_bind_key(LauncherModel* m, int player, int action, int code) {
    if (!m || player < 1 || player > 8) return;
    // Sibling consoles get the action before the row check below, which knows only the generic
    // layouts; the range of their actions is up to their own entry.
    if (const ConsoleControls* c = console_controls_for(m)) return c->bind_key(m, player, action, code);
    const Platform pf = platform_of(m);
    if (action < 0 || action >= (pf == kGba ? 10 : 12)) return;
    // The action argument is a page row, so it is translated for the file but used unchanged for
    // the text: on the GBA page row 6 stores generic action 4 and updates text row 6.
    keybinds_ini_set_key(player, (pf == kGba ? kRowsGba : kRows12)[action], code);
    keybinds_ini_save();
    controls_set_bind_key_text(m, player - 1, action, 0, code);
}

// Only sibling consoles with a set_key_slot entry have key slots; for the generic platforms, the
// GBA and the SNES the call does nothing.
void controls_set_key_slot(LauncherModel* m, int player, int action, int slot, int code) {
    if (!m || !has_profile_id(m) || player < 1 || player > 8) return;
    const ConsoleControls* c = console_controls_for(m);
    if (c && c->set_key_slot) c->set_key_slot(m, player, action, slot, code);
}

void controls_n64_bind_input(LauncherModel* m, int player, int input, int slot, int kind, int code) {
    if (m && platform_of(m) == kN64) platform_files_n64_bind_input(m, player, input, slot, kind, code);
}

// Only the GBA has an alternate gamepad slot. Elsewhere slot 0 goes on to the primary form and
// slot 1 is dropped. The primary form sends GBA calls back here with slot 0, so the two functions
// never call each other in a loop.
void controls_bind_gamepad(LauncherModel* m, int player, int action, int slot, int type, int code, int sign) {
    if (!m || !has_profile_id(m) || (slot != 0 && slot != 1)) return;
    if (platform_of(m) != kGba) {
        if (slot == 0) controls_bind_gamepad_primary(m, player, action, type, code, sign);
        return;
    }
    if (player != 1 || action < 0 || action > 9 || !has_guid(m, 0)) return;
    const std::string path = beside_binding("input.ini");
    // Alternates sit ten entries after the primaries: action 4 in slot 1 is stored as entry 14,
    // which fill_generic reads back for column 3.
    hux_pad_binds_bind(&kGbaPadBindSpec, path.c_str(), guid_of(m, 0), action + 10 * slot, type, code, sign);
    hux_pad_binds_set_device(&kGbaPadBindSpec, path.c_str(), guid_of(m, 0), single_line_name(m->player_pad_name[0]),
                             -1);
    controls_fill_all_rows(m);
}

void controls_bind_gamepad_primary(LauncherModel* m, int player, int action, int type, int code, int sign) {
    if (!m || !has_profile_id(m)) return;
    const Platform pf = platform_of(m);
    if (pf == kGba) return controls_bind_gamepad(m, player, action, 0, type, code, sign);
    if (player < 1 || player > 8) return;
    // The SNES keeps its gamepad buttons in the config file and takes a 0-based player, so player
    // 1 is passed as 0.
    if (pf == kSnes) return controls_snes_bind_button(m, player - 1, action, type, code, sign);
    const ConsoleControls* c = console_controls_for(m);
    if (c && c->bind_gamepad) c->bind_gamepad(m, player, action, type, code, sign);
}

void controls_reset_player_defaults(LauncherModel* m, int player) {
    if (!m) return;
    const Platform pf = platform_of(m);
    // For a GBA player 1 on a controller, only that gamepad's bindings are restored and the
    // keyboard keys stay as they are. With another source the keyboard defaults below are restored
    // instead.
    if (pf == kGba && player == 1 && on_controller(m, 0)) {
        hux_pad_binds_reset_device(&kGbaPadBindSpec, beside_binding("input.ini").c_str(), guid_of(m, 0));
        return controls_fill_all_rows(m);
    }
    if (pf == kGeneric || pf == kGba || pf == kSnes) {
        if (player < 1 || player > 8) return;
        keybinds_ini_defaults(player);
        keybinds_ini_save();
        // On the SNES one reset covers both the keys and the gamepad map, whichever source the
        // player uses.
        if (pf == kSnes) controls_snes_reset_gamepad_map(player - 1);
        return controls_fill_rows(m, player);
    }
    if (player < 1 || player > 8) return;
    if (console_controls_for(m)->reset_player(m, player)) controls_fill_all_rows(m);
    else controls_fill_rows(m, player);
}

void controls_psx_save_keys(LauncherModel* m, int player) {
    if (m && platform_of(m) == kPsx && player >= 1 && player <= 8) platform_files_psx_save_keys(m, player);
}

// There is no model argument and so no platform check; the caller must make sure that the NES is
// the running platform.
void controls_nes_set_zapper(int mouse, int crosshair) { platform_files_nes_set_zapper(mouse, crosshair); }

// Does nothing on other platforms, which lets controls_load_bindings call it for every console.
void controls_fill_nes_camera_rows(LauncherModel* m) {
    if (m && platform_of(m) == kNes) platform_files_fill_nes_camera(m);
}
void controls_nes_set_camera_key(LauncherModel* m, int index, int code) {
    if (m && platform_of(m) == kNes) platform_files_nes_set_camera_key(m, index, code);
}
void controls_nes_reset_camera_keys(LauncherModel* m) {
    if (m && platform_of(m) == kNes) platform_files_nes_reset_camera(m);
}

// The launcher entry's binding loader.
void launcher_controls_load(LauncherModel* m, const char* config_path, const char* binding_path) {
    controls_load_bindings(m, config_path, binding_path);
}

}  // namespace vantor::launcher
