// Smaller content services of the model: the MSU-1 patched copy, the game password record,
// the empty PlayStation memory card and the binding capture state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model/launcher_model.h"
#include "model/patch_formats.h"

namespace vantor::launcher {
namespace {

// Sizes the file by seeking to its end, so anything that cannot seek fails, as does a file above
// kPatchOutputCap. An empty file succeeds with an empty buffer. After a failure out may hold a
// partial read and must not be used.
bool read_whole(const char* path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long long n = ok ? std::ftell(f) : -1;
    ok = ok && n >= 0 && uint64_t(n) <= kPatchOutputCap && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(size_t(n));
        ok = n == 0 || std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    return ok;
}

// write may take fewer bytes than asked, so it loops until all are gone. An interrupted call is
// repeated; a result of 0 counts as failure, or the loop could spin forever.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

// ---- MSU-1 ------------------------------------------------------------------------------------

void launcher_toggle_msu1(LauncherModel* m) {
    if (m && m->host.msu1_supported) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}
void launcher_set_msu1_folder(LauncherModel* m, const char* path) {
    if (m) launcher_copy_text(m->settings.msu1_dir, 512, path ? path : "");
}
// Closes the offer and marks it done without writing anything; it does nothing when no offer is
// open.
void launcher_skip_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_offer_open) return;
    m->msu1_offer_open = 0;
    m->msu1_offer_done = 1;
}

// Patches the ROM in memory and writes the result beside it under another name, so the ROM file
// itself is only read. Each failure returns with the offer still open and not marked done. On
// success the new file goes to launcher_identify_rom.
void launcher_write_patched_rom(LauncherModel* m) {
    if (!m || !m->msu1_offer_open || !m->rom_loaded || !m->host.msu1_patch_path || !*m->host.msu1_patch_path) return;
    std::vector<uint8_t> image, patch;
    if (!read_whole(m->rom_path, &image) || !read_whole(m->host.msu1_patch_path, &patch)) return;
    uint8_t* out = nullptr;
    uint64_t out_len = 0;
    int ok = ips_apply(image.data(), image.size(), patch.data(), patch.size(), &out, &out_len);
    // Swapping with an empty vector gives the memory back at once, where clear would keep it; out
    // is a separate buffer that each later path must free.
    std::vector<uint8_t>().swap(image);
    std::vector<uint8_t>().swap(patch);
    if (!ok) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->host.msu1_patch_path);
        return;
    }
    // "<folder>/<name>.msu1<ext>"
    std::string path = m->rom_path;
    size_t base = path.find_last_of("/\\");
    base = base == std::string::npos ? 0 : base + 1;
    // A dot counts only in the last path component: "game.sfc" becomes "game.msu1.sfc", while
    // "roms.v1/game" becomes "roms.v1/game.msu1".
    size_t dot = path.rfind('.');
    std::string name = (dot != std::string::npos && dot >= base) ? path.substr(0, dot) + ".msu1" + path.substr(dot)
                                                                  : path + ".msu1";
    if (name.size() > 599) {
        std::free(out);
        return;
    }
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) {
        std::free(out);
        std::fprintf(stderr, "launcher: cannot write %s\n", name.c_str());
        return;
    }
    bool written = std::fwrite(out, 1, out_len, f) == out_len;
    // Buffered bytes may fail only when the file is closed. fclose stands first so that it runs
    // even after a short write.
    written = std::fclose(f) == 0 && written;
    std::free(out);
    if (!written) {
        // A half-written copy would later pass for the patched image: it goes.
        ::unlink(name.c_str());
        std::fprintf(stderr, "launcher: short write to %s\n", name.c_str());
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", name.c_str());
    m->msu1_offer_done = 1;
    launcher_identify_rom(m, name.c_str());
}

// ---- Game password record ---------------------------------------------------------------------
namespace {
// An 8-byte tag with its NUL, a byte fixed at 1, 12 digits and a check byte: 8 + 1 + 12 + 1 = 22.
constexpr size_t kRecordSize = 22;
// Folds the digits into one byte, order included. Two leading 1s give 0x9A ^ 1 = 0x9B, then (0x9B
// * 33) ^ 1 cut to 8 bits = 0xFA. Load and store share it, so changing it would make records
// already saved unreadable.
uint8_t password_check(const uint8_t digits[12]) {
    unsigned h = 0x9Au ^ digits[0];
    for (int i = 1; i < 12; ++i) h = ((h * 33u) ^ digits[i]) & 0xFFu;
    return uint8_t(h);
}
}  // namespace

// Clears the text first, so a missing, short or damaged record shows as empty. A set record path
// settles the matter: the text file is not tried after it, even when the record is bad.
void launcher_password_load(LauncherModel* m) {
    if (!m) return;
    m->password_text[0] = 0;
    const CorvaneLauncherCHost& h = m->host;
    if (h.password_record_path && *h.password_record_path) {
        FILE* f = std::fopen(h.password_record_path, "rb");
        if (!f) return;
        // A negative offset reads from the start, which matches the 0 that launcher_password_store
        // uses for it.
        if (h.password_record_offset > 0) std::fseek(f, h.password_record_offset, SEEK_SET);
        uint8_t r[kRecordSize];
        size_t n = std::fread(r, 1, sizeof r, f);
        std::fclose(f);
        // Comparing 8 bytes takes in the NUL after the seven letters.
        if (n != kRecordSize || std::memcmp(r, "ZKWPASS", 8) != 0 || r[8] != 1) return;
        for (int i = 0; i < 12; ++i) {
            if (r[9 + i] < 1 || r[9 + i] > 8) return;
        }
        if (password_check(r + 9) != r[21]) return;
        const uint8_t* d = r + 9;
        // The digits come out in dashed groups of four, a form launcher_password_store accepts
        // back because it skips dashes.
        std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                      d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
        return;
    }
    if (h.password_text_path && *h.password_text_path) {
        FILE* f = std::fopen(h.password_text_path, "r");
        if (!f) return;
        if (std::fgets(m->password_text, sizeof m->password_text, f)) {
            size_t n = std::strlen(m->password_text);
            while (n && (m->password_text[n - 1] == '\n' || m->password_text[n - 1] == '\r')) m->password_text[--n] = 0;
        } else {
            m->password_text[0] = 0;
        }
        std::fclose(f);
    }
}

// For a record the whole text is parsed before the file is opened, so bad input leaves the file
// untouched. Returns 1 only when the writing succeeded, and 0 when neither path is set.
int launcher_password_store(LauncherModel* m, const char* text) {
    if (!m) return 0;
    const CorvaneLauncherCHost& h = m->host;
    if (h.password_record_path && *h.password_record_path) {
        if (!text || !*text) return 0;
        uint8_t digits[12];
        int count = 0;
        for (const char* p = text; *p; ++p) {
            char c = *p;
            if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
            // Also turns down a thirteenth digit, which would run past the array.
            if (c < '1' || c > '8' || count == 12) return 0;
            digits[count++] = uint8_t(c - '0');
        }
        if (count != 12) return 0;
        const long offset = h.password_record_offset < 0 ? 0 : h.password_record_offset;
        const long padded = h.password_file_size <= 0 ? 2048 : h.password_file_size;
        // The file is at least the padded size, or longer if the record would not fit. Offset 0
        // with no size set gives 2048; offset 2040 gives 2040 + 22 = 2062.
        const long target = offset + long(kRecordSize) <= padded ? padded : offset + long(kRecordSize);
        // Opened for update, created when missing, never truncated: the save file around the
        // record keeps every byte.
        int fd = ::open(h.password_record_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return 0;
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0) end = 0;
        static const uint8_t zeros[256] = {};
        bool ok = true;
        // Only a file that is too short grows. The seek above left the position at the end, so the
        // zeros are appended: from 300 bytes to 2048 takes six chunks of 256 and one of 212.
        while (ok && end < target) {
            size_t chunk = size_t(std::min<long>(256, target - long(end)));
            ok = write_all(fd, zeros, chunk);
            end += off_t(chunk);
        }
        uint8_t r[kRecordSize];
        std::memcpy(r, "ZKWPASS", 8);
        r[8] = 1;
        std::memcpy(r + 9, digits, 12);
        r[21] = password_check(digits);
        // pwrite goes by its own offset, so the position the padding left at the end does not
        // matter.
        ok = ok && ::pwrite(fd, r, sizeof r, offset) == ssize_t(sizeof r);
        // fsync stands before ok so that it runs even when an earlier write failed.
        ok = ::fsync(fd) == 0 && ok;
        ::close(fd);
        // Reads the record back, so the text shown is what the file now holds, also after a
        // failure.
        launcher_password_load(m);
        return ok ? 1 : 0;
    }
    if (h.password_text_path && *h.password_text_path) {
        FILE* f = std::fopen(h.password_text_path, "w");
        if (!f) return 0;
        // This form takes the text as it is, with no check of digits; null writes an empty line.
        const bool ok = std::fprintf(f, "%s\n", text ? text : "") >= 0;
        const bool closed = std::fclose(f) == 0;
        launcher_password_load(m);
        return ok && closed ? 1 : 0;
    }
    return 0;
}

// ---- Memory card ------------------------------------------------------------------------------

int memcard_create_empty(const char* path) {
    if (!path || !*path) return -1;
    // 131072 bytes are 1024 frames of 128. Only the first 64 are laid out below; the rest stay
    // 0xFF.
    std::vector<uint8_t> img(131072, 0xFF);
    auto frame = [&img](int i) { return img.data() + i * 128; };
    for (int i = 0; i < 64; ++i) std::memset(frame(i), 0, 128);
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    // One directory frame for each of the 15 save blocks: 0xA0 marks it free, and 0xFFFF at bytes
    // 8 and 9 says that no block follows.
    for (int i = 1; i <= 15; ++i) {
        frame(i)[0] = 0xA0;
        frame(i)[8] = 0xFF;
        frame(i)[9] = 0xFF;
    }
    // The list of replaced sectors, where all ones in the first four bytes mean an unused entry.
    for (int i = 16; i <= 35; ++i) {
        std::memset(frame(i), 0xFF, 4);
        frame(i)[8] = 0xFF;
        frame(i)[9] = 0xFF;
    }
    // The last byte of a frame is the XOR of the 127 before it: 'M' ^ 'C' = 0x0E for frame 0, and
    // 0xA0 for a directory frame, as its two 0xFF bytes cancel out.
    for (int i = 0; i < 63; ++i) {
        uint8_t x = 0;
        for (int b = 0; b < 127; ++b) x ^= frame(i)[b];
        frame(i)[127] = x;
    }
    // Copied after the loop above so that the duplicate carries the finished check byte too.
    std::memcpy(frame(63), frame(0), 128);
    // O_EXCL makes this fail when the path already exists, so an existing card is never
    // overwritten.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    bool ok = write_all(fd, img.data(), img.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path);  // a card cut short would read as a damaged card: it goes
        return -1;
    }
    return 0;
}

// ---- Binding capture ----------------------------------------------------------------------------
namespace {
// The lengths of these three tables are repeated as bounds in the name functions at the end;
// change both together.
const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
const char* const kHotkeyNames[20] = {"Fullscreen",     "Reset",           "Pause",          "Pause (dimmed)",
                                      "Fast-forward",   "Window bigger",   "Window smaller", "Volume up",
                                      "Volume down",    "FPS readout",     "Toggle renderer", "Solar level up",
                                      "Solar level down", "Resume live solar", "Rewind",     "Save states menu",
                                      "Open launcher",  "Fast-forward toggle", "Quick save", "Quick load"};
const char* const kNavNames[8] = {"Dashboard", "Settings", "Controller", "Netplay",
                                  "Mods",      "Assist Tools", "Credits", "Lobby"};
// The order in which map-all visits the buttons, with each index from 0 to 23 once: step 4 asks
// for button 16, step 8 for button 6. Entry 0 must stay 0, because launcher_map_all_bindings
// starts there without reading the table.
constexpr int kMapAllOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

// Falls back to 12 buttons without a profile and stops at 24 with one.
int starter_count(const LauncherModel* m) {
    if (!m->platform_profile) return 12;
    return m->platform_profile->button_count > 24 ? 24 : m->platform_profile->button_count;
}
int player_index(const LauncherModel* m) { return m->controller_player < 0 ? 0 : (m->controller_player > 7 ? 7 : m->controller_player); }
// Needs both source 2 and a stored guid; with the guid empty, map-all captures keys instead.
bool gamepad_player(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && m->settings.player_guid[p][0];
}
// Sets every capture field, so nothing from an earlier capture carries over, and closes the two
// other capture windows so that only one kind is live.
void start_capture(LauncherModel* m, int button, int from_pad, int alternate) {
    m->capture_active = 1;
    m->capture_button_binding = 1;
    m->capture_shortcut = 0;
    m->capture_index = button;
    m->capture_alternate = alternate;
    m->capture_from_pad = from_pad;
    m->button_capture_open = 0;
    m->hotkey_capture_open = 0;
}
}  // namespace

// The selected controller type may override the profile's button count. Types are looked up for
// two players only, so a player past the second goes by the second one's type.
int launcher_bindable_count(const LauncherModel* m, int player) {
    if (!m || !m->platform_profile) return 12;
    const LauncherPlatformProfile* p = m->platform_profile;
    int idx = player < 0 ? 0 : (player > 1 ? 1 : player);
    int count = p->button_count;
    for (int i = 0; i < p->controller_type_count; ++i) {
        if (p->controller_types[i].id == m->settings.controller_type[idx]) count = p->controller_types[i].buttons;
    }
    return count < 0 ? 0 : (count > 24 ? 24 : count);
}

// Returns 1 once the capture has begun. A button out of range changes nothing and returns the
// button count instead.
int launcher_capture_key(LauncherModel* m, int button) {
    if (!m) return 0;
    int n = starter_count(m);
    if (button < 0 || button >= n) return n;
    start_capture(m, button, 0, 0);
    return 1;
}
int launcher_capture_pad_button(LauncherModel* m, int button, int slot) {
    if (!m) return 0;
    int n = starter_count(m);
    if (button < 0 || button >= n) return n;
    start_capture(m, button, 0, slot == 1 ? 1 : 0);
    return 1;
}
int launcher_capture_binding(LauncherModel* m, int button) {
    if (!m) return 0;
    int n = starter_count(m);
    if (button < 0 || button >= n) {
        // With a button out of range, a capture already running keeps its target and merely
        // switches to listening to the pad.
        if (m->capture_active) m->capture_from_pad = 1;
        return n;
    }
    start_capture(m, button, 1, 0);
    return 1;
}
// Applies to the "psx" profile only. It starts the first button itself; launcher_map_all_next then
// walks the rest.
void launcher_map_all_bindings(LauncherModel* m) {
    if (!m || !m->platform_profile || std::strcmp(m->platform_profile->short_id, "psx") != 0) return;
    m->map_all_step = 0;
    m->map_all_active = 1;
    m->map_all_pad = 0;
    int p = player_index(m);
    if (gamepad_player(m, p)) {
        if (starter_count(m) > 0) start_capture(m, 0, 1, 0);
        else if (m->capture_active) m->capture_from_pad = 1;
    } else if (starter_count(m) > 0) {
        start_capture(m, 0, 0, 0);
    }
}
void launcher_map_all_next(LauncherModel* m) {
    if (!m || !m->map_all_active) return;
    // The step goes up before it is used, so step 0 is left to the start function. Passing 23 ends
    // the run and clears the capture with it.
    if (++m->map_all_step > 23) {
        m->map_all_pad = m->map_all_step = m->capture_active = m->capture_from_pad = m->map_all_active = 0;
        return;
    }
    int button = kMapAllOrder[m->map_all_step];
    if (gamepad_player(m, player_index(m))) {
        m->map_all_pad = 1;
        launcher_capture_binding(m, button);
    } else {
        m->map_all_pad = 0;
        launcher_capture_key(m, button);
    }
}
// Unlike a button, a shortcut is not tied to a player, so its index is checked against
// shortcut_count alone.
void launcher_capture_shortcut(LauncherModel* m, int shortcut, int from_pad) {
    if (!m || shortcut < 0 || shortcut >= m->shortcut_count) return;
    m->capture_active = 1;
    m->capture_shortcut = 1;
    m->capture_button_binding = 0;
    m->capture_index = shortcut;
    m->capture_alternate = 0;
    m->capture_from_pad = from_pad ? 1 : 0;
}
// A key is ignored while the capture waits for a pad. Storing does not end the capture:
// capture_active stays set until another call clears it. The index is checked again here because
// the controller type may allow fewer buttons than the capture accepted.
void launcher_store_captured_key(LauncherModel* m, int code) {
    if (!m || !m->capture_active || m->capture_from_pad) return;
    if (m->capture_shortcut) {
        if (m->capture_index >= 0 && m->capture_index < m->shortcut_count) m->settings.shortcut_keys[m->capture_index] = code;
    } else if (m->capture_index >= 0 && m->capture_index < launcher_bindable_count(m, player_index(m))) {
        m->settings.key_map[player_index(m)][m->capture_index] = code;
    }
}
// The pad half of launcher_store_captured_key: it acts only when the capture waits for a pad.
void launcher_store_captured_pad_button(LauncherModel* m, int code) {
    if (!m || !m->capture_active || !m->capture_from_pad) return;
    if (m->capture_shortcut) {
        if (m->capture_index >= 0 && m->capture_index < m->shortcut_count) m->settings.shortcut_pads[m->capture_index] = code;
    } else if (m->capture_index >= 0 && m->capture_index < launcher_bindable_count(m, player_index(m))) {
        m->settings.pad_map[player_index(m)][m->capture_index] = code;
    }
}
// 0 means no button, so plain codes start at 1. The one shortcut the host names, counted from 1,
// takes a bit mask plus 1000 instead: button 3 gives 8 + 1000 = 1008 there and 4 elsewhere.
int launcher_pad_binding_code(const LauncherModel* m, int binding, int button) {
    if (button < 0 || button > 31) return 0;
    int mask_index = -1;
    if (m && m->host.mask_binding_number >= 1 && m->host.mask_binding_number <= m->shortcut_count)
        mask_index = m->host.mask_binding_number - 1;
    if (binding == mask_index) return (1 << button) + 1000;
    return button + 1;
}
// Needs loaded defaults, or the copy would overwrite the player's bindings with unset values. Only
// this player's key and pad rows change.
void launcher_reset_player_bindings(LauncherModel* m, int player) {
    if (!m || !m->host.bindings_in_settings || !m->defaults_valid) return;
    int p = player < 0 ? 0 : (player > 7 ? 7 : player);
    std::memcpy(m->settings.key_map[p], m->defaults.key_map[p], sizeof m->settings.key_map[p]);
    std::memcpy(m->settings.pad_map[p], m->defaults.pad_map[p], sizeof m->settings.pad_map[p]);
}
void launcher_reset_shortcuts(LauncherModel* m) {
    if (!m) return;
    std::memcpy(m->settings.shortcut_keys, m->default_shortcut_keys, sizeof m->settings.shortcut_keys);
    std::memcpy(m->settings.shortcut_pads, m->default_shortcut_pads, sizeof m->settings.shortcut_pads);
}
// Ends a map-all run as well. Bindings stored by its earlier steps stay.
void launcher_cancel_capture(LauncherModel* m) {
    if (!m) return;
    m->capture_active = m->capture_shortcut = m->capture_from_pad = 0;
    m->map_all_active = m->map_all_pad = m->map_all_step = 0;
}
// Drops any running capture, so the next key is not stored as a button or shortcut binding too.
void launcher_capture_hotkey(LauncherModel* m, int action) {
    if (!m || action < 0 || action > 19) return;
    m->capture_active = 0;
    m->button_capture_open = 0;
    m->hotkey_capture_open = 1;
    m->hotkey_capture_index = action;
}
void launcher_close_hotkey_capture(LauncherModel* m) {
    if (m) m->hotkey_capture_open = 0;
}
void launcher_capture_button(LauncherModel* m, int button) {
    if (!m || button < 0 || button > 11) return;
    m->capture_active = 0;
    m->capture_from_pad = 0;
    m->hotkey_capture_open = 0;
    m->button_capture_open = 1;
    m->button_capture_index = button;
}
void launcher_close_button_capture(LauncherModel* m) {
    if (m) m->button_capture_open = 0;
}
// An index out of range gives "?", so the result can be printed without a null check. The names
// are static text and must not be freed.
const char* launcher_button_name(int i) { return (i >= 0 && i < 12) ? kButtonNames[i] : "?"; }
const char* launcher_hotkey_name(int i) { return (i >= 0 && i < 20) ? kHotkeyNames[i] : "?"; }
const char* launcher_nav_tab_name(int i) { return (i >= 0 && i < 8) ? kNavNames[i] : "?"; }

}  // namespace vantor::launcher
