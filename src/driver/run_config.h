// The run configuration: every setting of one run, filled from built-in defaults, the game
// profile, the per-game TOML file, the command line and a few environment overrides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gba/cart/save_type.h"

namespace vantor {

// The BIOS digest the program was built against (40 lower-case hex digits, or empty to accept
// any BIOS). Set by the program entry before the run starts.
void set_builtin_bios_sha1(const char* sha1);
const std::string& builtin_bios_sha1();

struct RunConfig {
    std::string config_path = "game.toml";
    std::string short_name;
    std::string bios_path;
    std::string bios_sha1 = builtin_bios_sha1();
    uint32_t bios_crc32 = 0;
    std::string rom_path;
    std::string rom_sha1;
    uint32_t rom_crc32 = 0;
    std::string save_path;
    std::string state_dir;
    std::optional<gba::SaveType> save_type;
    uint64_t save_size = 0;
    int32_t steps = 16;
    int32_t frames = -1;
    int32_t scale = 3;
    int32_t tcp_port = 0;
    bool steps_set = false;
    bool frames_set = false;
    bool window_explicit = false;
    bool quiet = false;
    bool window = false;
    bool uncapped = false;
    std::string dump_bmp_path;
    std::string dump_png_path;
    std::string load_state_path;
    std::string replay_diagnostic_path;
    std::string dump_state_path;
    std::string screen;
    int32_t fullscreen = 0;
    int32_t volume = 100;
    bool linear_filter = false;
    bool integer_scale = false;
    bool scanlines = false;
    int32_t scanline_strength = 35;
    bool sharp_filter = false;
    int32_t internal_resolution = 1;
    bool internal_resolution_set = false;
    bool affine_filter = false;
    float gyro_sensitivity = 0.25f;
    bool audio_shadow = false;
    bool bios_hle = false;
    bool bios_hle_keep_intro = false;
    int32_t bios_skip_intro = -1;
    int32_t view_width = 240;
    bool resize_view = false;
    bool resize_view_set = false;
    bool touch_emulation = false;
    bool view_density = false;
    float view_zoom = 1.0f;
    int32_t tcp_observe_port = 0;
};

struct CliValueFlag {
    uint64_t length;
    const char* text;
};
extern const CliValueFlag kCliValueFlags[31];

// Shared state of one command-line walk.
struct CliContext {
    std::string* error;
    int* index;
    int argc;
    char** argv;
};

void find_config_path(int argc, char** argv, std::string& config_path);
const char* cli_option_value(CliContext& ctx, const char* option);
bool parse_command_line(int argc, char** argv, RunConfig& config, std::string* error);

// Integer literal as the command line reads it: optional leading white space and sign, decimal,
// 0x hexadecimal or leading-0 octal, consumed whole, saturating to the signed 32-bit range.
bool parse_cli_int(const char* text, int32_t& out);
// Hexadecimal digits with an optional 0x prefix; 0 for anything invalid or above 0xFFFFFFFF.
uint32_t parse_hex_u32_or_zero(const std::string& text);
std::string ascii_lower(std::string text);

}  // namespace vantor
