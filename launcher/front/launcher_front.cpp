// The game's gate between the program entry and the run driver: decides whether the launcher
// opens, keeps the launcher profile and the remembered images, runs the launcher and rewrites
// the argument list for the run driver.
#include "driver/launcher_front.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/env.h"
#include "driver/game_config.h"
#include "driver/image_resolve.h"
#include "front/launcher_front_api.h"
#include "front/text_files.h"
#include "model/launcher_shell.h"
#if VANTOR_LAUNCHER_HAS_PLATFORM
#include "platform/platform_window.h"
#endif

namespace fs = std::filesystem;

namespace vantor::launcher {
namespace {

// One buffer for the whole process; longer texts are cut to 127 characters plus the terminator.
char g_version_text[128];

bool has_root(const fs::path& p) { return p.is_absolute(); }

}  // namespace

void launcher_set_version_text(const char* text) {
    if (!text || !*text) {
        g_version_text[0] = 0;
        return;
    }
    std::snprintf(g_version_text, sizeof g_version_text, "%s", text);
}
const char* launcher_version_text() { return g_version_text; }

// A non-empty override name replaces the default name. An absolute name is returned as it stands,
// a relative one is joined to base: "/games/x" and "rom.cfg" give "/games/x/rom.cfg".
std::string resolve_settings_file(const std::string& base, const char* override_name, const char* default_name) {
    std::string name = (override_name && *override_name) ? override_name : (default_name ? default_name : "");
    fs::path n(name);
    if (has_root(n)) return name;
    return (fs::path(base) / n).string();
}

// Works on the text alone and does not ask whether the target exists. "../a.gba" in
// "/g/cfg/game.toml" gives "/g/a.gba".
std::string resolve_cfg_path(const std::string& file, const std::string& value) {
    if (value.empty()) return "";
    fs::path v(value);
    if (has_root(v)) return v.lexically_normal().string();
    return (fs::path(file).parent_path() / v).lexically_normal().string();
}

// Unlike resolve_cfg_path this one checks the disk: a remembered file that is gone, or cannot be
// queried, comes back empty, which lets the caller fall back to another source.
std::string resolve_path_beside_file(const std::string& value, const std::string& file) {
    if (value.empty()) return "";
    fs::path v(value);
    if (!v.is_absolute()) v = fs::path(file).parent_path() / v;
    std::error_code ec;
    if (!fs::exists(v, ec) || ec) return "";
    fs::path c = fs::weakly_canonical(v, ec);
    // The file exists but its canonical form could not be worked out, so the cleaned-up path is
    // used.
    if (ec) return v.lexically_normal().string();
    return c.string();
}

std::string path_to_file_url(const std::string& path) {
    // Looks at the original text because normalizing may fold the two leading slashes of a network
    // path into one.
    bool network = path.size() >= 2 && (path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\');
    std::string p = fs::path(path).lexically_normal().string();
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    if (p.empty()) return "file:///";
    // Puts back the lost slash: "//server/share" may arrive here as "/server/share" and must
    // regain its "//" so that the server becomes the URL's host.
    if (network && p.rfind("//", 0) != 0) p = (p[0] == '/' ? "/" : "//") + p;
    std::string out = p.rfind("//", 0) == 0 ? "file:" : (p[0] == '/' ? "file://" : "file:///");
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < p.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        // isalnum depends on the locale, so bytes from 0x80 up are forced into escapes; each byte
        // of a UTF-8 character becomes its own %XX.
        if (c >= 0x80) keep = false;
        // Keeps the colon of a drive letter, as in "C:/"; any other colon is escaped.
        if (c == ':' && i == 1 && p.size() > 2 && p[2] == '/') keep = true;
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            // The high four bits come first: a space is 0x20, so it gives 2, then 0, which is
            // "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A bare program name has no folder part, so the result is the working folder.
std::string launcher_base_folder(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return ".";
    fs::path parent = fs::path(args[0]).parent_path();
    if (parent.empty()) return ".";
    return parent.string();
}

// Finds a quoted value and treats it as a path: a relative one is joined to the folder of the ini
// file. Returns an empty string when the file, section, key or value is missing. Section and key
// must match exactly, including case.
std::string read_ini_value(const std::string& path, const std::string& section, const std::string& key) {
    std::string text;
    if (read_text_file(path, &text) != ReadStatus::ok) return "";
    std::string current;
    bool in_section = false;
    std::string value;
    bool found = false;
    for (std::string line : split_lines(text)) {
        // Files with Windows line ends leave a carriage return at the end of each line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        char first = line[b];
        if (first == '#' || first == ';') continue;
        if (first == '[') {
            size_t close = line.find(']', b + 1);
            // A header without its closing bracket is skipped, and the section before it stays in
            // force.
            if (close != std::string::npos) {
                current = line.substr(b + 1, close - b - 1);
                in_section = true;
            }
            continue;
        }
        // Drops keys that stand before the first section header too.
        if (!in_section || current != section) continue;
        size_t eq = line.find('=', b);
        if (eq == std::string::npos) continue;
        std::string k = line.substr(b, eq - b);
        while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
        if (k != key) continue;
        std::string part = line.substr(eq + 1);
        size_t q1 = part.find('"'), q2 = part.rfind('"');
        // The value needs an opening and a closing quote. With one quote both searches find the
        // same position, and the scan goes on to later lines.
        if (q1 == std::string::npos || q2 == q1) continue;
        value = part.substr(q1 + 1, q2 - q1 - 1);
        found = true;
        // The first usable line wins over later duplicates.
        break;
    }
    if (!found || value.empty()) return "";
    fs::path v(value);
    if (v.is_absolute()) return value;
    fs::path joined = fs::path(path).parent_path() / v;
    std::error_code ec;
    fs::path c = fs::weakly_canonical(joined, ec);
    return ec ? joined.string() : c.string();
}

// ---- Arguments --------------------------------------------------------------------------------

void append_display_args(std::vector<std::string>& args, const LauncherProfile& p, const vantor::RunOptions& g) {
    // Any nonzero value becomes "1", a negative one included, so load_front_profile has to replace
    // the negative "game default" marks before this runs.
    auto flag = [](int v) { return std::string(v ? "1" : "0"); };
    args.insert(args.end(), {"--scale", std::to_string(p.scale), "--volume", std::to_string(p.volume),
                             "--linear-filter", flag(p.linear_filter), "--integer-scale", flag(p.integer_scale),
                             "--scanlines", flag(p.scanlines), "--scanline-strength",
                             std::to_string(p.scanline_strength)});
    if (g.sharp_filter_offered) args.insert(args.end(), {"--sharp-filter", flag(p.sharp_filter)});
    if (g.affine_filter_offered) args.insert(args.end(), {"--affine-filter", flag(p.affine_filter)});
    // An index outside 0 to 4 falls back to the first screen model instead of reading past the
    // table.
    args.insert(args.end(), {"--screen", kScreenModelNames[(p.screen >= 0 && p.screen <= 4) ? p.screen : 0]});
    // One joined argument, unlike the name and value pairs above, and left out entirely for
    // windowed mode.
    if (p.fullscreen != 0) args.push_back("--fullscreen=" + std::to_string(p.fullscreen));
    if (g.gyro_present) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%f", double(p.gyro_sensitivity));
        args.insert(args.end(), {"--gyro-sensitivity", buf});
    }
    // 240 is the lower bound in all the width tests here: a wider view counts as available just
    // above it.
    const bool resizable = g.extended_view_opt_in && g.max_view_width > 240;
    const bool presets = g.fixed_view_choices && g.fixed_view_choice_count > 0;
    // Appends the width of the chosen preset, or of the first preset when the index is out of
    // range. A width below 240 appends nothing and returns false, so the callers also leave out
    // "--no-resize-view".
    auto preset_step = [&]() {
        uint16_t w = (p.aspect_index >= 0 && p.aspect_index < g.fixed_view_choice_count)
                         ? g.fixed_view_choices[p.aspect_index]
                         : g.fixed_view_choices[0];
        if (w < 240) return false;
        args.insert(args.end(), {"--view-width", std::to_string(w)});
        return true;
    };
    auto fixed_step = [&]() {
        if (g.fixed_view_choice_width > 240)
            args.insert(args.end(), {"--view-width", std::to_string(g.fixed_view_choice_width)});
    };
    // The player's adaptive choice counts if the game offers it and can resize. In fullscreen
    // "--resize-view" stands alone; in a window a width may follow it as well.
    if (p.adaptive_view && g.resize_view_offered && resizable) {
        args.push_back("--resize-view");
        if (p.fullscreen != 0) return;
        if (presets) preset_step();
        else if (p.widescreen) fixed_step();
    } else if (p.adaptive_view && g.resize_view_offered) {
        // Adaptive was chosen but the game cannot resize freely, so a preset pins the view. With
        // index 1 and widths 240 and 320 this appends "--view-width 320 --no-resize-view".
        if (presets) {
            if (preset_step()) args.push_back("--no-resize-view");
        } else if (p.widescreen) {
            fixed_step();
        }
    } else {
        // Adaptive view is off or not offered. Presets behave as above, but plain widescreen turns
        // into a resizable view where the game allows it and into the fixed width elsewhere.
        if (presets) {
            if (preset_step()) args.push_back("--no-resize-view");
        } else if (p.widescreen) {
            if (resizable) args.push_back("--resize-view");
            else fixed_step();
        }
    }
}

// Turns the window's outcome into run arguments and also remembers the chosen ROM and BIOS in
// their cfg files. An empty result or BIOS path adds no argument and leaves the matching file as
// it was.
void append_play_args(std::vector<std::string>& args, const char* result, const LauncherOptions& block,
                      const LauncherProfile& profile, const vantor::RunOptions& game, const std::string& rom_cfg,
                      const std::string& bios_cfg) {
    if (result && *result) {
        args.insert(args.end(), {"--rom", result});
        if (block.rom_patch_enabled && block.patched_rom_sha1[0]) {
            // A patched image has its own hashes, which are passed along so the run can check
            // against them. The lengths 40 and 8 are the hex digits of SHA-1 and CRC-32, and
            // strnlen copes with a field that has no terminator.
            args.insert(args.end(), {"--rom-sha1", std::string(block.patched_rom_sha1, strnlen(block.patched_rom_sha1, 40))});
            if (block.patched_rom_crc32[0])
                args.insert(args.end(), {"--rom-crc32", std::string(block.patched_rom_crc32, strnlen(block.patched_rom_crc32, 8))});
        }
        std::string source(block.patch_source_rom_path, strnlen(block.patch_source_rom_path, 511));
        // Remembers the unpatched source rather than the patched output, so the next launcher
        // start begins from the original ROM.
        vantor::write_cfg_path(rom_cfg, source.empty() ? std::string(result) : source);
    }
    std::string bios(block.bios_path, strnlen(block.bios_path, 511));
    if (!bios.empty()) {
        args.insert(args.end(), {"--bios", bios});
        vantor::write_cfg_path(bios_cfg, bios);
    }
    append_display_args(args, profile, game);
}

// ---- Settings block ---------------------------------------------------------------------------

namespace {
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Copies at most limit bytes, and at most cap - 1, then terminates. cap must be at least 1,
// because cap - 1 would wrap around for 0.
void copy_text(char* dst, size_t cap, const std::string& s, size_t limit) {
    size_t n = std::min(s.size(), std::min(limit, cap - 1));
    std::memcpy(dst, s.data(), n);
    dst[n] = 0;
}
// Stops at cap, so a field filled to its last byte is still read within its bounds.
std::string text_of(const char* s, size_t cap) { return std::string(s, strnlen(s, cap)); }
}  // namespace

// Profile to settings block; copy_back_profile is the way back, so a new setting usually needs a
// line in both.
void seed_settings_block(LauncherOptions* b, const LauncherProfile& p, const SolarProfile& solar,
                         const vantor::RunOptions& game) {
    // Fields not set below start at zero, and anything stored in the block earlier is lost. The
    // BIOS path therefore has to be filled in after this call.
    std::memset(b, 0, sizeof *b);
    b->output_method = 2;
    b->window_scale = p.scale;
    b->fullscreen = p.fullscreen;
    b->linear_filtering = p.linear_filter;
    b->integer_scale = p.integer_scale;
    b->scanlines = p.scanlines;
    b->scanline_strength = p.scanline_strength;
    b->widescreen = p.widescreen;
    b->adaptive_view = p.adaptive_view;
    b->audio_enabled = 1;
    b->audio_freq = 32768;
    b->volume = p.volume;
    b->player_source[0] = p.player_source;
    copy_text(b->player_guid[0], sizeof b->player_guid[0], p.player_guid, 39);
    b->skip_launcher = p.skip_launcher;
    b->screen_model = p.screen;
    b->display_aspect = p.aspect_index;
    b->assist_tools = p.assist_tools;
    b->fast_forward_multiplier = p.assist_fast_forward_multiplier;
    // The profile stores an unassigned shortcut as 0 and the block as -1. copy_back_profile turns
    // negative values into 0 again. Index 0 is rewind and 1 is fast-forward, in the order of
    // kShortcutNames.
    b->shortcut_keys[0] = p.assist_rewind_key == 0 ? -1 : p.assist_rewind_key;
    b->shortcut_keys[1] = p.assist_fast_key == 0 ? -1 : p.assist_fast_key;
    b->shortcut_pads[0] = p.assist_rewind_pad == 0 ? -1 : p.assist_rewind_pad;
    b->shortcut_pads[1] = p.assist_fast_pad == 0 ? -1 : p.assist_fast_pad;
    b->rom_patch_enabled = p.rom_patch_enabled;
    copy_text(b->rom_patch_path, sizeof b->rom_patch_path, p.rom_patch_path, 511);
    b->gyro_sensitivity = p.gyro_sensitivity;
    b->sharp_filter = p.sharp_filter ? 1 : 0;
    b->affine_filter = p.affine_filter ? 1 : 0;
    // Without the sensor the solar fields stay zero, and copy_back_profile does not read them.
    if (game.solar_sensor) {
        copy_text(b->solar_zip, sizeof b->solar_zip, solar.zip, 15);
        copy_text(b->solar_country, sizeof b->solar_country, solar.country, 7);
        b->solar_source = solar.manual;
        b->solar_manual_step = solar.manual_step;
        b->solar_full_sun = solar.full_sun;
    }
}

// Takes the window's values back into the profile, bringing flags to 0 or 1 and most numbers into
// range before they are saved.
void copy_back_profile(const LauncherOptions& b, LauncherProfile* p, SolarProfile* solar,
                       const vantor::RunOptions& game) {
    // A scale of zero or less keeps the one the profile had.
    if (b.window_scale > 0) p->scale = b.window_scale;
    p->fullscreen = b.fullscreen < 3 ? b.fullscreen : 0;
    auto bit = [](int v) { return v ? 1 : 0; };
    p->linear_filter = bit(b.linear_filtering);
    p->integer_scale = bit(b.integer_scale);
    p->scanlines = bit(b.scanlines);
    p->sharp_filter = bit(b.sharp_filter);
    p->affine_filter = bit(b.affine_filter);
    p->skip_launcher = bit(b.skip_launcher);
    p->widescreen = bit(b.widescreen);
    p->adaptive_view = bit(b.adaptive_view);
    p->assist_tools = bit(b.assist_tools);
    p->rom_patch_enabled = bit(b.rom_patch_enabled);
    p->scanline_strength = clampi(b.scanline_strength, 0, 100);
    p->volume = b.volume;
    p->player_source = clampi(b.player_source[0], 0, 2);
    p->screen = (b.screen_model >= 0 && b.screen_model <= 4) ? b.screen_model : 0;
    // The index is kept just when the game has labelled presets and it lies within them. With
    // three presets, index 2 survives and index 3 becomes 0.
    p->aspect_index = (game.aspect_labels && game.fixed_view_choice_count > 0 && b.display_aspect >= 0 &&
                       b.display_aspect < game.fixed_view_choice_count)
                          ? b.display_aspect
                          : 0;
    float gyro = b.gyro_sensitivity;
    // Written as a negated comparison so that NaN, for which each comparison is false, also ends
    // up at 0.25. Larger values stop at 4.
    p->gyro_sensitivity = !(gyro >= 0.25f) ? 0.25f : (gyro > 4.0f ? 4.0f : gyro);
    // The same 2 to 10 range that the host descriptor offers and load_front_profile enforces.
    p->assist_fast_forward_multiplier = clampi(b.fast_forward_multiplier, 2, 10);
    p->assist_rewind_key = b.shortcut_keys[0] < 0 ? 0 : b.shortcut_keys[0];
    p->assist_fast_key = b.shortcut_keys[1] < 0 ? 0 : b.shortcut_keys[1];
    p->assist_rewind_pad = b.shortcut_pads[0] < 0 ? 0 : b.shortcut_pads[0];
    p->assist_fast_pad = b.shortcut_pads[1] < 0 ? 0 : b.shortcut_pads[1];
    p->player_guid = text_of(b.player_guid[0], sizeof b.player_guid[0]);
    p->rom_patch_path = text_of(b.rom_patch_path, sizeof b.rom_patch_path);
    if (game.solar_sensor && solar) {
        solar->zip = text_of(b.solar_zip, sizeof b.solar_zip);
        solar->country = text_of(b.solar_country, sizeof b.solar_country);
        // An empty country becomes "us", so the saved settings always name one.
        if (solar->country.empty()) solar->country = "us";
        solar->manual = bit(b.solar_source);
        solar->manual_step = b.solar_manual_step;
        // Zero or a negative value falls back to 900.
        solar->full_sun = b.solar_full_sun > 0 ? b.solar_full_sun : 900;
    }
}

}  // namespace vantor::launcher

// ---- The front ------------------------------------------------------------------------------

namespace vantor {

namespace {
namespace L = vantor::launcher;

// Without a line break find returns npos and the whole text is the line. Blanks are trimmed at the
// end alone: "roms/a.gba \r\n" gives "roms/a.gba". An unreadable file gives an empty string, the
// same as an empty line.
std::string first_line_trimmed(const std::string& path) {
    std::string text;
    if (L::read_text_file(path, &text) != ReadStatus::ok) return "";
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string find_game_toml(const std::string& base, const char* name) {
    if (!name || !*name) return "";
    std::error_code ec;
    // Searched in this order: the working folder, the game's folder, then the folder above it. The
    // first one that exists wins.
    fs::path candidates[3] = {fs::path(name), fs::path(base) / name, fs::path(base).parent_path() / name};
    for (const fs::path& c : candidates) {
        if (!c.empty() && fs::exists(c, ec)) return c.string();
    }
    return "";
}

}  // namespace

namespace {

// What one launcher run holds while the window is open: the host descriptor points into it.
struct FrontRun {
    // The descriptor keeps c_str() pointers into these strings, so they must not change once it
    // refers to them, and the FrontRun must outlive the window.
    std::string base, config_path, keybinds_path;
    const CorvaneLauncherCModProvider* mods = nullptr;
    L::LauncherProfile profile;
    L::SolarProfile solar;
    std::string rom_cfg, bios_cfg, rom_path, bios_path, cache_folder, launcher_save;
    std::unique_ptr<LauncherOptions> block = std::make_unique<LauncherOptions>();
    CorvaneLauncherCHost host{};
    // The descriptor expects an array of hashes; this is its storage, with room for one.
    const char* sha1_list[1] = {nullptr};
    L::SavePathContext save_ctx;
};

// The mods folder beside the game, when the game has an identity for its catalog.
const CorvaneLauncherCModProvider* open_front_mods(const std::string& base, const RunOptions& game) {
    if (!game.game_id || !*game.game_id || !game.expected_rom_sha1 || !*game.expected_rom_sha1) return nullptr;
    std::string error;
    const CorvaneLauncherCModProvider* mods =
        L::open_mod_catalog((fs::path(base) / "mods").string(), game.game_id, game.expected_rom_sha1, &error);
    // Failing to open the catalog is not fatal: the null provider lets the launcher run without
    // mods.
    if (!mods) std::fprintf(stderr, "[vantor:launcher] mods unavailable: %s\n", error.c_str());
    return mods;
}

// The launcher profile of config.ini with the game's defaults where it says "game default".
void load_front_profile(FrontRun& run, const RunOptions& game) {
    L::LauncherProfile& profile = run.profile;
    L::load_launcher_profile(run.config_path, &profile);
    // A negative value means that the player has made no choice. It has to be settled here, as
    // later steps treat any nonzero value as on.
    if (profile.sharp_filter < 0) profile.sharp_filter = game.sharp_filter_default;
    if (profile.affine_filter < 0) profile.affine_filter = game.affine_filter_default;
    if (profile.assist_tools < 0) profile.assist_tools = game.assist_enabled_default;
    // A multiplier outside 2 to 10 is replaced by the game's default, which is itself clamped: 0
    // gives 2 and 15 gives 10.
    if (profile.assist_fast_forward_multiplier < 2 || profile.assist_fast_forward_multiplier > 10) {
        int d = game.fast_forward_default;
        profile.assist_fast_forward_multiplier = d < 2 ? 2 : (d > 10 ? 10 : d);
    }
    if (game.solar_sensor) L::read_solar_settings(run.config_path, &run.solar);
}

// The remembered ROM and BIOS (rom.cfg and bios.cfg, else the game's TOML file), the settings
// block seeded from the profile, and the patch cache folder.
void prepare_front_settings(FrontRun& run, const RunOptions& game) {
    run.rom_cfg = L::resolve_settings_file(run.base, game.rom_path_file_name, "rom.cfg");
    run.bios_cfg = L::resolve_settings_file(run.base, game.bios_path_file_name, "bios.cfg");
    // The cfg file holds the path on its first line, relative to the folder of that cfg file. A
    // target that no longer exists leaves this empty.
    run.rom_path = L::resolve_path_beside_file(first_line_trimmed(run.rom_cfg), run.rom_cfg);
    run.bios_path = L::resolve_path_beside_file(first_line_trimmed(run.bios_cfg), run.bios_cfg);
    // The TOML file fills just the gaps, so a remembered ROM stays even when the BIOS has to come
    // from there.
    if ((run.rom_path.empty() || run.bios_path.empty()) && game.config_file_name && *game.config_file_name) {
        std::string toml = find_game_toml(run.base, game.config_file_name);
        if (!toml.empty()) {
            if (run.rom_path.empty()) run.rom_path = L::resolve_cfg_path(toml, L::read_ini_value(toml, "rom", "path"));
            if (run.bios_path.empty())
                run.bios_path = L::resolve_cfg_path(toml, L::read_ini_value(toml, "bios", "path"));
        }
    }
    L::seed_settings_block(run.block.get(), run.profile, run.solar, game);
    {
        // Must follow the seeding, which zeroes the block. Longer paths are cut to 511 bytes to
        // leave room for the terminator.
        size_t n = std::min<size_t>(run.bios_path.size(), 511);
        std::memcpy(run.block->bios_path, run.bios_path.data(), n);
        run.block->bios_path[n] = 0;
    }
    if (game.rom_patch_supported) {
        std::error_code ec;
        fs::path cache = fs::path(run.base) / "mods" / "rom-patches";
        fs::create_directories(cache, ec);
        // On failure cache_folder stays empty, which makes describe_front_host switch ROM patching
        // off.
        if (ec) std::fprintf(stderr, "[vantor:launcher] patch cache unavailable: %s\n", ec.message().c_str());
        else run.cache_folder = cache.string();
    }
}

// The host descriptor of this game for the launcher library.
void describe_front_host(FrontRun& run, const RunOptions& game) {
    CorvaneLauncherCHost& host = run.host;
    // Clears the whole descriptor, so the save path must be attached after this function and not
    // before.
    std::memset(&host, 0, sizeof host);
    L::fill_gba_host_descriptor(&host);
    // Gives a title even when the game has none; the window title is built from this pointer and
    // must not receive null.
    host.title = (game.title && *game.title) ? game.title : "GBA cartridge";
    host.region = game.region;
    // The known dump's hash takes precedence over the expected one. With neither, the list stays
    // out of the descriptor and its count is 0.
    const char* sha1_entry = (game.known_dump_sha1 && *game.known_dump_sha1) ? game.known_dump_sha1 : game.expected_rom_sha1;
    run.sha1_list[0] = sha1_entry;
    if (sha1_entry && *sha1_entry) {
        host.rom_sha1 = run.sha1_list;
        host.rom_sha1_count = 1;
    }
    host.fixed_wide_view_available = game.fixed_view_offered && game.fixed_view_choice_width > 240;
    host.resizable_view_available = game.resize_view_offered && game.extended_view_opt_in && game.max_view_width > 240;
    if (game.fixed_view_offered && game.fixed_view_choice_count > 0 && game.aspect_labels) {
        host.aspect_presets = game.aspect_labels;
        host.aspect_preset_count = game.fixed_view_choice_count;
        host.aspect_badge = 1;
        // Presets take the place of the single wide view, so the flag set above is taken back.
        host.fixed_wide_view_available = 0;
    }
    host.config_path = run.config_path.c_str();
    host.keybinds_path = run.keybinds_path.c_str();
    host.solar_sensor = game.solar_sensor;
    host.check_bios = L::verify_bios_file;
    host.mod_provider = run.mods;
    host.gyro_available = game.gyro_present;
    host.sharp_filter_available = game.sharp_filter_offered;
    host.affine_filter_available = game.affine_filter_offered;
    host.boxart_path = game.boxart_path;
    host.assist_tools_available = game.assist_tools_menu;
    host.assist_help_text =
        "Rewind returns to a recent point kept in memory. Fast-forward runs without the normal frame limiter. "
        "Keyboard and controller controls can be changed below.";
    // Static because the descriptor keeps the pointers after this function has returned.
    static const char* const kShortcutNames[2] = {"Rewind", "Fast-forward"};
    // Entries 0 and 1 belong to the two names above; the other fourteen are zero.
    static const int32_t kShortcutKeys[16] = {30, 31};
    static const int32_t kShortcutPads[16] = {109, 111};
    host.shortcut_names = kShortcutNames;
    // With a count of 0 the names and defaults are still set, but no shortcut is announced.
    host.shortcut_count = game.assist_tools_menu ? 2 : 0;
    host.default_shortcut_keys = kShortcutKeys;
    host.default_shortcut_pads = kShortcutPads;
    host.fast_forward_min = 2;
    host.fast_forward_max = 10;
    // Needs the cache folder, so prepare_front_settings has to run first.
    host.rom_patch_supported = game.rom_patch_supported && !run.cache_folder.empty();
    host.rom_patch_help_text = game.rom_patch_help;
    host.rom_patch_cache_folder = run.cache_folder.c_str();
    host.rom_patch_expected_sha1 = game.patched_rom_sha1;
    host.passthrough = game.launcher_extra;
}

// The save path from the run configuration (false with the reason for a rejected command line
// or game TOML file), with the mods' save-name callback where the game has one.
bool attach_front_save_path(FrontRun& run, std::vector<std::string>& args, const RunOptions& game, std::string* error) {
    // Builds a C-style argv over the strings in args. The pointers hold just as long as args is
    // not changed, and the closing null is not part of the count passed on.
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    std::string save_path;
    if (!peek_run_config(int(args.size()), pointers.data(), game, &save_path, error)) return false;
    run.save_ctx.game = &game;
    run.save_ctx.mods = run.mods;
    // Holds the configured path alone, without the fallback below. Otherwise save_path_for_rom
    // would return the old ROM's save name for any ROM chosen in the window.
    run.save_ctx.configured = save_path;
    run.launcher_save = save_path;
    // With nothing configured the save sits beside the remembered ROM: "roms/a.gba" gives
    // "roms/a.sav".
    if (run.launcher_save.empty() && !run.rom_path.empty())
        run.launcher_save = fs::path(run.rom_path).replace_extension(".sav").string();
    // Taken after the last change to launcher_save, since assigning to the string could move its
    // text.
    if (!run.launcher_save.empty()) run.host.save_path = run.launcher_save.c_str();
    // The callback is attached just when the game has save names for mods and a catalog was
    // opened; otherwise the fixed path above stands.
    if (game.mod_save_name_count > 0 && game.mod_save_names && run.mods) {
        run.host.save_path_callback = L::save_path_for_rom;
        run.host.save_path_context = &run.save_ctx;
    }
    return true;
}

}  // namespace

// Returns 0 to go on to the run with args as they now stand, 1 when the window ended with 1, and 2
// for a rejected save configuration.
int run_launcher_front(std::vector<std::string>& args, const RunOptions& game) {
    int mode = launcher_parse_mode_args(args);
    L::launcher_set_version_text(game.version);
    // The kept list and the direct-run flag ("--" ends the walk).
    static const bool no_launcher_env = env::on("VANTOR_NO_LAUNCHER");
    // A first decision with neutral values in place of the profile. A direct run can thus leave
    // before config.ini is read or the mods folder is opened, and its arguments get no display
    // settings. Mode 1 does not take this exit.
    LauncherDecision early = launcher_decide(mode, args, 0, false, 0, no_launcher_env);
    if (mode != 1 && early.direct_run) return 0;
    // (This game carries no shared run preset, so nothing bypasses the launcher here.)

    FrontRun run;
    run.base = L::launcher_base_folder(args);
    run.config_path = L::resolve_settings_file(run.base, game.settings_file_name, "config.ini");
    run.keybinds_path = L::resolve_settings_file(run.base, game.bindings_file_name, "keybinds.ini");
    run.mods = open_front_mods(run.base, game);
    load_front_profile(run, game);
    // Decides again, now with the player's skip and patch settings from the profile.
    LauncherDecision d = launcher_decide(mode, args, run.profile.skip_launcher, game.rom_patch_supported != 0,
                                         run.profile.rom_patch_enabled, no_launcher_env);
    if (!d.show) {
        // The launcher stays closed, but the saved display settings still reach the run.
        L::append_display_args(args, run.profile, game);
        return 0;
    }
    // The order matters: this step settles the cache folder and paths that the descriptor points
    // to, and the descriptor must be complete before the save path is added to it.
    prepare_front_settings(run, game);
    describe_front_host(run, game);
    // A rejected command line or game TOML file ends the program before any window opens.
    std::string error;
    if (!attach_front_save_path(run, args, game, &error)) {
        std::fprintf(stderr, "[vantor:launcher] invalid save configuration: %s\n", error.c_str());
        return 2;
    }

    // The escaped bytes are a UTF-8 dash.
    const std::string title = std::string(run.host.title) + " \xE2\x80\x94 Launcher";
    char result[1024] = {};
#if VANTOR_LAUNCHER_HAS_PLATFORM
    L::launcher_platform_install();
#endif
    int r = L::hux_run_window(title.c_str(), run.block.get(), &run.host, nullptr, run.rom_path.c_str(), result,
                              sizeof result);
    // Results above 1 discard the edits: neither the profile nor the arguments are changed, and
    // the run goes ahead.
    if (r > 1) return 0;
    // Reached for 0 and 1 alike, so settings changed in the window are saved even when no game is
    // started.
    L::copy_back_profile(*run.block, &run.profile, &run.solar, game);
    L::save_launcher_profile(run.config_path, run.profile);
    if (game.solar_sensor) L::write_solar_settings(run.config_path, run.solar);
    if (r == 1) return 1;
    // Uses the profile as just copied back, so the run gets the values chosen in the window.
    L::append_play_args(args, result, *run.block, run.profile, game, run.rom_cfg, run.bios_cfg);
    return 0;
}

}  // namespace vantor
