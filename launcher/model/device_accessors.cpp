/*
 * Reads and changes the device, save and display settings held in a LauncherModel. Setters
 * generally test a host capability or platform profile, bring the value into range and store it in
 * m->settings, which the getters then interpret. Memory card and transfer pak paths are also
 * passed to host callbacks as they are set, and the results are cached in the model for later
 * queries. Importing or clearing a save works on disk and first asks whether a game is running. No
 * function here takes a lock, so calls on one model must not overlap.
 */
#include "model/device_accessors.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/atomic_file.h"

#include "model/launcher_shell.h"

namespace vantor::launcher {
namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
bool is_psx(const LauncherModel* m) { return m->platform_profile && std::strcmp(m->platform_profile->short_id, "psx") == 0; }
// Both host flags are needed before a player's controller type may be changed here.
bool type_flags(const LauncherModel* m) { return m->host.controller_type_enabled && m->host.controller_type_selectable; }
// True when the profile brings its own list of type ids. The built-in values 1 and 2 then do not
// apply, so the source setters leave the type alone.
bool profile_types(const LauncherModel* m) {
    return m->platform_profile && m->platform_profile->controller_types && m->platform_profile->controller_type_count > 0;
}
// Resets the live pad fields and the saved ones together. In settings, player_pad holds the index
// plus one, so 0 there means no pad, whereas player_pad_index 0 can also be a real pad.
void clear_pad(LauncherModel* m, int p) {
    m->player_pad_index[p] = 0;
    m->settings.player_pad[p] = 0;
    m->player_pad_name[p][0] = 0;
    m->settings.player_guid[p][0] = 0;
}
// The host struct's callback is cast to this signature before the call, so the host's function
// must really have it and must keep within the 24-byte result.
typedef int (*CardCheckFn)(const char* path, uint8_t result[24]);
typedef int (*PakCheckFn)(const char* rom, const char* save, uint8_t info[152], LauncherModel* model);

// Asks the host about the card and caches the answer. With no callback, an empty path or a zero
// return, nothing is stored, so callers must clear the old state first, as
// launcher_set_memory_card_path does.
void check_card(LauncherModel* m, int slot) {
    const char* path = m->settings.memory_card_path[slot];
    if (!m->host.memory_card_check || !*path) return;
    uint8_t r[24] = {};
    if (!reinterpret_cast<CardCheckFn>(m->host.memory_card_check)(path, r)) return;
    uint16_t bits = 0;
    // Bytes 8 to 22 of the result hold one flag per block, packed here into bits 0 to 14. If bytes
    // 8 and 10 are nonzero, bits becomes 1 + 4 = 5.
    for (int i = 0; i < 15; ++i) {
        if (r[8 + i]) bits = uint16_t(bits | (1u << i));
    }
    uint32_t status;
    // The first four bytes are a status in native byte order; memcpy avoids an unaligned or
    // aliased read. A nonzero status marks a problem, but the block bits are kept as well.
    std::memcpy(&status, r, 4);
    m->memory_card_blocks[slot] = bits;
    m->memory_card_known[slot] = 1;
    m->memory_card_problem[slot] = status != 0;
}

}  // namespace

// ---- Memory cards ----
int launcher_memory_card_flags(LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot > 1) return 0;
    // A checked card takes priority, even one that was just created. A created card without a
    // check result, or one the host's check gave no answer for, reports no used blocks.
    if (m->memory_card_known[slot]) return m->memory_card_blocks[slot];
    if (m->memory_card_created[slot] || m->host.memory_card_check) return 0;
    return slot == 0 ? 37 : 9;  // no built-in profile reads cards itself
}
void launcher_set_memory_card_path(LauncherModel* m, int slot, const char* path) {
    if (!m || slot < 0 || slot > 1) return;
    launcher_copy_text(m->settings.memory_card_path[slot], 512, path ? path : "");
    // The old card's results must go before the new check, because a check that gives no answer
    // stores nothing and the previous card's blocks would stay visible.
    m->memory_card_created[slot] = m->memory_card_known[slot] = m->memory_card_problem[slot] = 0;
    check_card(m, slot);
}
void launcher_create_memory_card(LauncherModel* m, int slot, const char* path) {
    if (!m || slot < 0 || slot > 1 || !path || !*path) return;
    if (memcard_create_empty(path) != 0) return;
    launcher_set_memory_card_path(m, slot, path);
    // Set last because launcher_set_memory_card_path resets the created flag. If the file could
    // not be made, the function has already returned and the slot keeps its old card.
    m->memory_card_created[slot] = 1;
}
// A host maximum below 1 means no limit. With a maximum of 1, a count of 2 becomes 1; with 0 it
// stays 2.
int launcher_clamp_memory_card_count(const LauncherModel* m, int count) {
    return (m && m->host.memory_card_max >= 1 && count >= m->host.memory_card_max) ? m->host.memory_card_max : count;
}
void launcher_toggle_memory_card_slot(LauncherModel* m, int slot) {
    if (m && slot >= 0 && slot <= 1) m->settings.memory_card_enabled[slot] = m->settings.memory_card_enabled[slot] ? 0 : 1;
}

// ---- Players, multitap and stylus ----
int launcher_player_count(const LauncherModel* m) {
    if (!m) return 1;
    int n = clampi(m->player_count, 1, 8);
    if (n > 2 && is_psx(m) && !m->settings.multitap) n = 2;
    return n;
}
// Prefers the netplay back-end's answer when it is above 1, capped at 8. Otherwise the model's own
// count is used, raised to at least 2: a one-player game yields 2.
int launcher_netplay_player_count(const LauncherModel* m, int flag) {
    if (!m) return 2;
    if (m->netplay_available && m->host.netplay_ops && m->host.netplay_ops->player_count) {
        int a = m->host.netplay_ops->player_count(m->host.netplay_ops->ctx, flag ? 1 : 0, m->player_count);
        if (a > 1) return a > 8 ? 8 : a;
    }
    int n = m->player_count > 8 ? 8 : m->player_count;
    return n <= 1 ? 2 : n;
}
int launcher_has_multitap(const LauncherModel* m) { return m && is_psx(m) && m->player_count > 2; }
int launcher_multitap_enabled(const LauncherModel* m) { return launcher_has_multitap(m) && m->settings.multitap; }
void launcher_toggle_multitap(LauncherModel* m) {
    if (!m || !is_psx(m) || m->player_count < 3) return;
    m->settings.multitap = m->settings.multitap ? 0 : 1;
    // Turning the multitap off shrinks the player list to two, so a selected controller page
    // beyond it moves to the last one left: index 4 becomes 1.
    int count = m->settings.multitap ? (m->player_count > 8 ? 8 : m->player_count) : 2;
    if (m->controller_player >= count) m->controller_player = count - 1;
}
int launcher_has_multitap_analog(const LauncherModel* m) {
    // Unavailable only when the host fixes the controller type and its mode is 2; if the type can
    // be selected, the mode does not matter.
    return m && is_psx(m) && m->player_count > 2 && !(!m->host.controller_type_selectable && m->host.controller_mode == 2);
}
int launcher_multitap_analog_enabled(const LauncherModel* m) {
    return launcher_has_multitap_analog(m) && m->settings.multitap_analog;
}
void launcher_toggle_multitap_analog(LauncherModel* m) {
    if (launcher_has_multitap_analog(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}
int launcher_has_virtual_stylus(const LauncherModel* m) { return m && m->host.virtual_stylus_available ? 1 : 0; }
int launcher_virtual_stylus_enabled(const LauncherModel* m) {
    // Zero counts as on, so an untouched setting enables the stylus. Off is stored as -1, and a
    // toggle from 0 therefore goes to -1.
    return launcher_has_virtual_stylus(m) && m->settings.virtual_stylus >= 0;
}
void launcher_toggle_virtual_stylus(LauncherModel* m) {
    if (launcher_has_virtual_stylus(m)) m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

// ---- Controller paks ----
int launcher_controller_pak_count(const LauncherModel* m) {
    if (!m) return 0;
    int n = launcher_player_count(m);
    bool per_player = m->platform_profile && m->platform_profile->transfer_pak;
    if (!per_player && n > m->host.controller_pak_max) n = m->host.controller_pak_max;
    return clampi(n, 0, 4);
}
int launcher_controller_pak_kind(const LauncherModel* m, int p) {
    if (!m || p < 0 || p >= launcher_controller_pak_count(m)) return 0;
    // The stored kind has three states: positive is on, negative is off even when a ROM is set,
    // and 0 follows the ROM path, on if there is one.
    int k = m->settings.controller_pak_kind[p];
    return (k > 0 || (k == 0 && m->settings.transfer_pak_rom[p][0])) ? 1 : 0;
}
void launcher_toggle_controller_pak(LauncherModel* m, int p) {
    if (!m || p < 0 || p >= launcher_controller_pak_count(m)) return;
    // Stores an explicit 1 or -1 and never 0, so the player's choice outranks the rule that a ROM
    // path implies a pak.
    m->settings.controller_pak_kind[p] = launcher_controller_pak_kind(m, p) ? -1 : 1;
}
// Runs the host's check on the slot's ROM and optional save and returns its result unchanged. The
// cached info is cleared first, so a missing ROM or failed check leaves the slot marked invalid
// instead of showing the previous cartridge.
int launcher_probe_transfer_pak(LauncherModel* m, int p) {
    if (!m || p < 0 || p > 3) return 0;
    std::memset(m->transfer_pak_info[p], 0, 152);
    m->transfer_pak_info_valid[p] = 0;
    const char* rom = m->settings.transfer_pak_rom[p];
    if (!m->host.transfer_pak_check || !*rom) return 0;
    const char* save = m->settings.transfer_pak_save[p][0] ? m->settings.transfer_pak_save[p] : nullptr;
    // The callback fills a local buffer, so anything it writes before failing does not reach the
    // model.
    uint8_t info[152] = {};
    int r = reinterpret_cast<PakCheckFn>(m->host.transfer_pak_check)(rom, save, info, m);
    if (r) {
        std::memcpy(m->transfer_pak_info[p], info, 152);
        m->transfer_pak_info_valid[p] = 1;
    }
    return r;
}
void launcher_set_transfer_pak_rom(LauncherModel* m, int p, const char* path) {
    if (!m || p < 0 || p >= launcher_controller_pak_count(m)) return;
    launcher_copy_text(m->settings.transfer_pak_rom[p], 512, path ? path : "");
    // Choosing a ROM switches the pak on, even if it had been turned off. Clearing the path leaves
    // the kind alone, and the probe then just drops the cached info.
    if (m->settings.transfer_pak_rom[p][0]) m->settings.controller_pak_kind[p] = 1;
    launcher_probe_transfer_pak(m, p);
}
void launcher_set_transfer_pak_save(LauncherModel* m, int p, const char* path) {
    if (!m || p < 0 || p >= launcher_controller_pak_count(m)) return;
    launcher_copy_text(m->settings.transfer_pak_save[p], 512, path ? path : "");
    // The save is an input to the host's check, so a new one makes the cached info stale and calls
    // for another probe.
    launcher_probe_transfer_pak(m, p);
}
void launcher_remove_transfer_pak_rom(LauncherModel* m, int p) {
    if (!m || p < 0 || p >= launcher_controller_pak_count(m)) return;
    m->settings.transfer_pak_rom[p][0] = 0;
    m->settings.transfer_pak_save[p][0] = 0;
    // Back to 0 rather than -1: with no ROM it reads as off, yet the kind can follow a ROM path
    // again.
    m->settings.controller_pak_kind[p] = 0;
    launcher_probe_transfer_pak(m, p);
}

// ---- Input devices ----
void launcher_set_player_device(LauncherModel* m, int player, int source, int pad, const char* name, const char* guid) {
    if (!m) return;
    int p = clampi(player, 0, 7);
    if (source < 0) {
        m->settings.player_source[p] = 0;
        clear_pad(m, p);
        return;
    }
    source = source > 2 ? 2 : source;
    m->settings.player_source[p] = source;
    if (source == 2) {
        m->player_pad_index[p] = pad;
        // Stored one higher than the live index, so pad 0 is saved as 1 and stays distinct from
        // the 0 that clear_pad writes.
        m->settings.player_pad[p] = pad + 1;
        launcher_copy_text(m->player_pad_name[p], 64, name ? name : "Gamepad");
        launcher_copy_text(m->settings.player_guid[p], 40, guid ? guid : "");
    } else {
        clear_pad(m, p);
    }
    // Without a profile list, the type follows the source: 2 for keyboard and 1 for gamepad.
    // Source 0 leaves the last type in place.
    if (type_flags(m) && !profile_types(m) && p < 8) {
        if (source == 1) m->settings.controller_type[p] = 2;
        else if (source == 2) m->settings.controller_type[p] = 1;
    }
}
void launcher_use_keyboard_for_player1(LauncherModel* m, int mouse) {
    if (!m || !m->host.keyboard_mouse_available) return;
    m->settings.player_source[0] = 1;
    clear_pad(m, 0);
    if (type_flags(m) && !profile_types(m)) m->settings.controller_type[0] = 2;
    m->settings.keyboard_mouse = mouse ? 1 : 0;
}
// The model must not be null. The result may point into the model's own buffers, so it can change
// when the player's device is set again.
const char* launcher_player_device_name(const LauncherModel* m, int player) {
    int p = clampi(player, 0, 7);
    int s = m->settings.player_source[p];
    if (s <= 0) return "None";
    if (s == 1) return (p == 0 && m->host.keyboard_mouse_available && m->settings.keyboard_mouse) ? "Keyboard + Mouse" : "Keyboard";
    // The literal "Gamepad" is the placeholder launcher_set_player_device stores when it gets no
    // name, so it is passed over in favour of the GUID, which at least tells two pads apart.
    if (m->player_pad_name[p][0] && std::strcmp(m->player_pad_name[p], "Gamepad") != 0) return m->player_pad_name[p];
    if (m->settings.player_guid[p][0]) return m->settings.player_guid[p];
    return "Gamepad";
}
int launcher_cycle_player_source(LauncherModel* m, int player) {
    int p = clampi(player, 0, 7);
    int& s = m->settings.player_source[p];
    // Steps 0, 1, 2 and back to 0; a negative source is treated as 0 and so moves to 1.
    s = ((s < 0 ? 0 : s) + 1) % 3;
    if (type_flags(m) && !profile_types(m)) {
        if (s == 1) m->settings.controller_type[p] = 2;
        else if (s == 2) m->settings.controller_type[p] = 1;
    }
    return s;
}
void launcher_set_controller_type(LauncherModel* m, int player, int type) {
    if (!m || !type_flags(m)) return;
    int p = clampi(player, 0, 1);
    if (profile_types(m)) {
        // Only an id on the profile's list is accepted; an unknown one leaves the current type as
        // it was.
        for (int i = 0; i < m->platform_profile->controller_type_count; ++i) {
            if (m->platform_profile->controller_types[i].id == type) m->settings.controller_type[p] = type;
        }
        return;
    }
    // A keyboard player can only have type 2, which matches what the source setters store; a
    // request for another type is dropped.
    if (m->settings.player_source[p] == 1) {
        if (type == 2) m->settings.controller_type[p] = 2;
        return;
    }
    // Here 0 and negative values become 1, and anything above 2 becomes 2.
    m->settings.controller_type[p] = type < 0 ? 1 : clampi(type, 1, 2);
}
int launcher_controller_button_count(const LauncherModel* m, int player) { return launcher_bindable_count(m, player); }
void launcher_set_deadzone(LauncherModel* m, int player, int percent) {
    m->settings.deadzone[clampi(player, 0, 7)] = clampi(percent, 0, 100);
}
void launcher_adjust_deadzone(LauncherModel* m, int player, int step) {
    int p = clampi(player, 0, 7);
    m->settings.deadzone[p] = clampi(m->settings.deadzone[p] + step, 0, 100);
}
int launcher_cycle_deadzone(LauncherModel* m) {
    int d = clampi(m->settings.deadzone[0], 0, 50);
    // Rounds down to a multiple of 5 and then adds 5, so 12 goes to 15 and 47 to 50. From 50 the
    // sum is 55, which wraps to 0. Both of the first two players receive the result.
    d = d - d % 5 + 5;
    if (d > 50) d = 0;
    m->settings.deadzone[0] = m->settings.deadzone[1] = d;
    return d;
}
const char* launcher_deadzone_text(const LauncherModel* m) {
    // One static buffer serves each call, so the text must be used or copied before the next call.
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%d%%", clampi(m->settings.deadzone[0], 0, 50));
    return buf;
}
void launcher_set_mouse_sensitivity(LauncherModel* m, float v) {
    // The negated comparison also catches NaN, which fails every ordered comparison and so ends up
    // at the minimum of 0.01.
    m->settings.mouse_sensitivity = !(v >= 0.01f) ? 0.01f : (v > 0.5f ? 0.5f : v);
}
void launcher_toggle_mouse_invert_x(LauncherModel* m) { m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1; }
void launcher_toggle_mouse_invert_y(LauncherModel* m) { m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1; }
void launcher_set_mouse_button_binding(LauncherModel* m, int button, int pad) {
    if (button < 0 || button > 2) return;
    // Any negative pad value is folded into -1, giving unbound buttons a single stored form.
    m->settings.mouse_buttons[button] = pad < 0 ? -1 : pad;
}
void launcher_set_gyro_sensitivity(LauncherModel* m, float v) {
    if (!m->host.gyro_available) return;
    // Limits the value to 0.25..4.0, and NaN falls to 0.25 because of the negated test.
    m->settings.gyro_sensitivity = !(v >= 0.25f) ? 0.25f : (v > 4.0f ? 4.0f : v);
}

// ---- Zapper ----
__attribute__((weak)) void controls_nes_set_zapper(int, int) {}
void launcher_toggle_zapper_mouse(LauncherModel* m) {
    if (!m->host.zapper_available) return;
    m->zapper_mouse = m->zapper_mouse ? 0 : 1;
    // Off is saved as -1, not 0, so the setting can tell a deliberate off from a value that was
    // never set. Hosts that keep bindings elsewhere are handed both current flags at once.
    if (m->host.bindings_in_settings) m->settings.zapper_mouse_setting = m->zapper_mouse ? 1 : -1;
    else controls_nes_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}
void launcher_toggle_zapper_option(LauncherModel* m) {
    if (!m->host.zapper_available) return;
    m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
    if (m->host.bindings_in_settings) m->settings.zapper_crosshair_setting = m->zapper_crosshair ? 1 : -1;
    else controls_nes_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

// ---- Audio device, saves and files ----
void launcher_set_audio_device(LauncherModel* m, const char* name) { launcher_copy_text(m->settings.audio_device, 128, name ? name : ""); }
const char* launcher_audio_device_name(const LauncherModel* m) {
    return m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}
// Returns -1 when the path is empty or the file cannot be opened or measured, which keeps failure
// apart from an empty file's 0.
int64_t launcher_file_size(const char* path) {
    if (!path || !*path) return -1;
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    int64_t n = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) n = std::ftell(f);
    std::fclose(f);
    return n;
}
const char* launcher_save_path(const LauncherModel* m) {
    if (!m) return nullptr;
    // A host callback takes priority over the fixed path because it can answer for the current
    // ROM. Either way the result may be null, which the save functions below check.
    if (m->host.save_path_callback) return m->host.save_path_callback(m->host.save_path_context, m->rom_path);
    return m->host.save_path;
}
namespace {
// Always returns 0 so that a caller can report and fail in one statement. The reason is cut to fit
// the buffer, and a null or zero-sized buffer is allowed.
int save_refused(char* why, size_t size, const char* text) {
    if (why && size) std::snprintf(why, size, "%s", text);
    return 0;
}
}  // namespace
// Null means the save may be changed. Import and clear both ask here first, so a running game
// cannot have its save replaced beneath it.
const char* launcher_save_change_refusal(const LauncherModel* m) {
    return m && m->host.game_running ? "Close the game before changing its save." : nullptr;
}
int launcher_import_save(LauncherModel* m, const char* chosen, char* why, size_t why_size) {
    if (const char* refusal = launcher_save_change_refusal(m)) return save_refused(why, why_size, refusal);
    const char* save = launcher_save_path(m);
    if (!save || !*save) return save_refused(why, why_size, "This game has no save file.");
    if (!chosen || !*chosen) return save_refused(why, why_size, "No save file was chosen.");
    // Compares the path text only, so the same file spelled in another way is not recognised here.
    if (std::strcmp(chosen, save) == 0) return save_refused(why, why_size, "That file is already the game's save.");
    // The save's folder may not exist yet (no game has run): it is made for the import.
    const std::filesystem::path folder = std::filesystem::path(save).parent_path();
    std::error_code made;
    // The error_code overload reports failure without throwing, and a folder that already exists
    // is not an error. A bare file name has no parent, so nothing is created.
    if (!folder.empty()) std::filesystem::create_directories(folder, made);
    if (made) {
        const std::string text = "The save's folder could not be made: " + made.message();
        return save_refused(why, why_size, text.c_str());
    }
    // Cleared so that a nonzero value after a failed import comes from that attempt. If it stays
    // 0, the message simply ends with a full stop and names no cause.
    errno = 0;
    if (launcher_import_content(chosen, save)) return 1;
    std::string text = std::string("The save could not be imported") + (errno ? ": " : ".") + (errno ? std::strerror(errno) : "");
    return save_refused(why, why_size, text.c_str());
}
// Moves the save out of the way in a fixed order: read it, write the .bak copy, then delete the
// original. Any failure before the delete leaves the save in place.
int launcher_clear_save(LauncherModel* m, char* why, size_t why_size) {
    if (const char* refusal = launcher_save_change_refusal(m)) return save_refused(why, why_size, refusal);
    const char* save = launcher_save_path(m);
    if (!save || !*save) return save_refused(why, why_size, "This game has no save file.");
    std::string bak = std::string(save) + ".bak";
    // Four characters go to the suffix, so a save path of up to 595 characters is accepted.
    if (bak.size() > 599) return save_refused(why, why_size, "The save's path is too long.");
    std::vector<uint8_t> bytes;
    std::string error;
    // The last argument caps the read at 1 GiB. A missing file gets its own message, separate from
    // one that exists but cannot be read.
    const ReadStatus read = read_file(save, &bytes, &error, uint64_t(1) << 30);
    if (read == ReadStatus::missing) return save_refused(why, why_size, "There is no save to clear.");
    if (read != ReadStatus::ok) return save_refused(why, why_size, ("The save could not be read: " + error).c_str());
    // The copy is on disk (flushed and renamed into place) before the save goes.
    if (!write_file_atomic(bak, bytes, &error))
        return save_refused(why, why_size, ("The save was kept: its backup could not be written: " + error).c_str());
    // A save that vanished between the read and the delete counts as removed, since the wanted
    // result is already there.
    if (::unlink(save) != 0 && errno != ENOENT)
        return save_refused(why, why_size, (std::string("The save could not be removed: ") + std::strerror(errno)).c_str());
    fsync_parent(save);
    return 1;
}

// ---- Solar ----
namespace {
// Strips spaces and tabs from both ends but keeps inner ones; null empties the field. The
// std::string supplies a terminator right after the trimmed part, which the copy needs because the
// source text runs on.
void trimmed_copy(char* dst, int cap, const char* text) {
    if (!text) {
        dst[0] = 0;
        return;
    }
    const char* b = text;
    while (*b == ' ' || *b == '\t') ++b;
    const char* e = b + std::strlen(b);
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
    std::string s(b, size_t(e - b));
    launcher_copy_text(dst, cap, s.c_str());
}
}  // namespace
// Like the other solar setters, this does nothing on a host without a solar sensor.
void launcher_set_solar_postal_code(LauncherModel* m, const char* text) {
    if (m->host.solar_sensor) trimmed_copy(m->settings.solar_zip, 16, text);
}
void launcher_set_solar_country(LauncherModel* m, const char* text) {
    if (m->host.solar_sensor) trimmed_copy(m->settings.solar_country, 8, text);
}
void launcher_set_solar_fixed(LauncherModel* m, int fixed) {
    if (m->host.solar_sensor) m->settings.solar_source = fixed ? 1 : 0;
}
void launcher_set_solar_level(LauncherModel* m, int level) {
    if (m->host.solar_sensor) m->settings.solar_manual_step = clampi(level, 0, 8);
}
void launcher_set_solar_full_sun(LauncherModel* m, int value) {
    if (m->host.solar_sensor) m->settings.solar_full_sun = clampi(value, 300, 1200);
}

// ---- Display extras and switches ----
void launcher_toggle_integer_scale(LauncherModel* m) {
    if (m->host.integer_scale_available) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}
void launcher_toggle_hd_textures(LauncherModel* m) {
    if (m->host.hd_textures_available) m->settings.hd_textures = m->settings.hd_textures ? 0 : 1;
}
void launcher_set_hd_texture_folder(LauncherModel* m, const char* path) {
    launcher_copy_text(m->settings.hd_texture_dir, 512, path ? path : "");
}
// Switching the option off takes effect at once, but switching it on only raises a prompt. The
// setting changes when launcher_confirm_skip_launcher is called, while cancelling just lowers the
// prompt.
void launcher_toggle_skip_launcher(LauncherModel* m) {
    if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
    else m->skip_launcher_prompt = 1;
}
void launcher_confirm_skip_launcher(LauncherModel* m) {
    m->settings.skip_launcher = 1;
    m->skip_launcher_prompt = 0;
}
void launcher_cancel_skip_launcher(LauncherModel* m) { m->skip_launcher_prompt = 0; }
// Maps a netplay error code to text for the player. Null is returned for an empty code and for an
// unknown one alike, so the caller must handle a code without text. The flag matters only for
// relay_unavailable, where it selects between two explanations.
const char* launcher_netplay_start_error_text(const char* code, int flag) {
    if (!code || !*code) return nullptr;
    if (!std::strcmp(code, "ice_not_connected"))
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the host.";
    if (!std::strcmp(code, "host_relay_unproven"))
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
               "connected, then press Play again.";
    if (!std::strcmp(code, "host_relay_spectators"))
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    if (!std::strcmp(code, "relay_unavailable"))
        return flag ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
                      "connected and remove any spectators."
                    : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
                      "Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}
// The sense is inverted: asking to quit SDL on close means not keeping it afterwards, so a nonzero
// flag passes 0.
void launcher_set_quit_sdl_on_close(int flag) { launcher_keep_sdl_after_close(flag ? 0 : 1); }

}  // namespace vantor::launcher
