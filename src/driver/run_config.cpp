#include "driver/run_config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vantor {

namespace {
std::string& builtin_bios_storage() {
    static std::string s;
    return s;
}
}  // namespace

void set_builtin_bios_sha1(const char* sha1) { builtin_bios_storage() = ascii_lower(sha1 ? sha1 : ""); }
const std::string& builtin_bios_sha1() { return builtin_bios_storage(); }

#define VANTOR_FLAG(s) CliValueFlag{sizeof(s) - 1, s}
const CliValueFlag kCliValueFlags[31] = {
    VANTOR_FLAG("--config"),       VANTOR_FLAG("--bios"),
    VANTOR_FLAG("--rom"),          VANTOR_FLAG("--bios-sha1"),
    VANTOR_FLAG("--rom-sha1"),     VANTOR_FLAG("--rom-crc32"),
    VANTOR_FLAG("--steps"),        VANTOR_FLAG("--frames"),
    VANTOR_FLAG("--scale"),        VANTOR_FLAG("--tcp"),
    VANTOR_FLAG("--tcp-observe"),  VANTOR_FLAG("--dump-bmp"),
    VANTOR_FLAG("--dump-png"),     VANTOR_FLAG("--load-state"),
    VANTOR_FLAG("--dump-state"),   VANTOR_FLAG("--view-width"),
    VANTOR_FLAG("--widescreen"),   VANTOR_FLAG("--save"),
    VANTOR_FLAG("--save-path"),    VANTOR_FLAG("--gyro-sensitivity"),
    VANTOR_FLAG("--sharp-filter"), VANTOR_FLAG("--linear-filter"),
    VANTOR_FLAG("--affine-filter"), VANTOR_FLAG("--internal-resolution"),
    VANTOR_FLAG("--screen"),       VANTOR_FLAG("--integer-scale"),
    VANTOR_FLAG("--scanlines"),    VANTOR_FLAG("--scanline-strength"),
    VANTOR_FLAG("--volume"),       VANTOR_FLAG("--replay-diagnostic"),
    VANTOR_FLAG("--state-dir"),
};
#undef VANTOR_FLAG

namespace {
bool is_value_flag(const char* arg) {
    size_t n = std::strlen(arg);
    for (const CliValueFlag& f : kCliValueFlags) {
        if (f.length == n && std::memcmp(f.text, arg, n) == 0) return true;
    }
    return false;
}
void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}
}  // namespace

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

bool parse_cli_int(const char* text, int32_t& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 0);
    if (end == text || *end != '\0') return false;
    // Only white space before the number: strtoll accepts it, an all-blank text is no number.
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    out = static_cast<int32_t>(v);
    return true;
}

uint32_t parse_hex_u32_or_zero(const std::string& text) {
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    if (i == text.size()) return 0;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return 0;
        v = v * 16 + uint64_t(d);
        if (v > 0xFFFFFFFFull) return 0;
    }
    return static_cast<uint32_t>(v);
}

void find_config_path(int argc, char** argv, std::string& config_path) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!*a) continue;
        if (std::strcmp(a, "--config") == 0 && i + 1 < argc) {
            config_path = argv[++i];
            continue;
        }
        if (is_value_flag(a)) {
            if (i + 1 < argc) ++i;
            continue;
        }
        if (a[0] != '-') config_path = a;
    }
}

const char* cli_option_value(CliContext& ctx, const char* option) {
    if (!is_value_flag(option)) {
        set_error(ctx.error, std::string("internal: value flag ") + option + " is missing from kCliValueFlags");
        return nullptr;
    }
    if (*ctx.index + 1 < ctx.argc) {
        ++*ctx.index;
        return ctx.argv[*ctx.index];
    }
    set_error(ctx.error, std::string("missing value for ") + option);
    return nullptr;
}

bool parse_command_line(int argc, char** argv, RunConfig& c, std::string* error) {
    if (argc < 2) return true;
    int i = 1;
    CliContext ctx{error, &i, argc, argv};
    auto fail = [&](std::string text) {
        set_error(error, std::move(text));
        return false;
    };
    // An integer option with an inclusive range and its message.
    auto int_in = [&](const char* opt, int32_t lo, int32_t hi, const std::string& msg, int32_t& out) {
        const char* v = cli_option_value(ctx, opt);
        if (!v) return false;
        int32_t n = 0;
        if (!parse_cli_int(v, n) || n < lo || n > hi) return fail(msg);
        out = n;
        return true;
    };
    auto range_msg = [](const char* opt, int max) {
        return std::string("invalid ") + opt + " value (expected 0.." + std::to_string(max) + ")";
    };
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = nullptr;
        int32_t n = 0;
        if (a == "--config") {
            if (!cli_option_value(ctx, "--config")) return false;
        } else if (a == "--bios") {
            if (!(v = cli_option_value(ctx, "--bios"))) return false;
            c.bios_path = v;
        } else if (a == "--rom") {
            if (!(v = cli_option_value(ctx, "--rom"))) return false;
            c.rom_path = v;
        } else if (a == "--bios-sha1") {
            if (!(v = cli_option_value(ctx, "--bios-sha1"))) return false;
            c.bios_sha1 = ascii_lower(v);
        } else if (a == "--rom-sha1") {
            if (!(v = cli_option_value(ctx, "--rom-sha1"))) return false;
            c.rom_sha1 = ascii_lower(v);
        } else if (a == "--rom-crc32") {
            if (!(v = cli_option_value(ctx, "--rom-crc32"))) return false;
            c.rom_crc32 = parse_hex_u32_or_zero(v);
        } else if (a == "--steps") {
            if (!int_in("--steps", INT32_MIN, INT32_MAX, "invalid --steps value", c.steps)) return false;
            c.steps_set = true;
        } else if (a == "--frames") {
            if (!int_in("--frames", INT32_MIN, INT32_MAX, "invalid --frames value", c.frames)) return false;
            c.frames_set = true;
        } else if (a == "--scale") {
            // A window scale outside 1..16 would make a zero-sized or absurdly large window.
            if (!int_in("--scale", 1, 16, "invalid --scale value (expected 1..16)", c.scale)) return false;
        } else if (a == "--tcp") {
            if (!int_in("--tcp", 0, 65535, "invalid --tcp value (expected 0..65535)", c.tcp_port)) return false;
            c.quiet = true;
        } else if (a == "--dump-bmp") {
            if (!(v = cli_option_value(ctx, "--dump-bmp"))) return false;
            c.dump_bmp_path = v;
        } else if (a == "--dump-png") {
            if (!(v = cli_option_value(ctx, "--dump-png"))) return false;
            c.dump_png_path = v;
        } else if (a == "--dump-state") {
            if (!(v = cli_option_value(ctx, "--dump-state"))) return false;
            c.dump_state_path = v;
        } else if (a == "--load-state") {
            if (!(v = cli_option_value(ctx, "--load-state"))) return false;
            c.load_state_path = v;
        } else if (a == "--view-width") {
            if (!int_in("--view-width", 240, INT32_MAX, "invalid --view-width value (expected >= 240)", c.view_width))
                return false;
        } else if (a == "--resize-view") {
            c.resize_view = true;
            c.resize_view_set = true;
        } else if (a == "--no-resize-view") {
            c.resize_view = false;
            c.resize_view_set = true;
        } else if (a == "--touch-emulation") {
            c.touch_emulation = true;
        } else if (a == "--view-density") {
            c.view_density = true;
        } else if (a == "--tcp-observe") {
            if (!int_in("--tcp-observe", 1, 65535, "invalid --tcp-observe port", c.tcp_observe_port)) return false;
        } else if (a == "--widescreen") {
            if (!int_in("--widescreen", 0, 1073741703, "invalid --widescreen value (expected >= 0)", n)) return false;
            c.view_width = 240 + 2 * n;
        } else if (a == "--save" || a == "--save-path") {
            if (!(v = cli_option_value(ctx, a.c_str()))) return false;
            c.save_path = v;
        } else if (a == "--replay-diagnostic") {
            if (!(v = cli_option_value(ctx, "--replay-diagnostic"))) return false;
            c.replay_diagnostic_path = v;
        } else if (a == "--state-dir") {
            if (!(v = cli_option_value(ctx, "--state-dir"))) return false;
            c.state_dir = v;
        } else if (a == "--screen") {
            if (!(v = cli_option_value(ctx, "--screen"))) return false;
            c.screen = v;
        } else if (a == "--fullscreen") {
            c.fullscreen = 1;
        } else if (a.rfind("--fullscreen=", 0) == 0) {
            if (!parse_cli_int(a.c_str() + 13, n)) return fail("invalid --fullscreen value (expected 0..2)");
            c.fullscreen = n < 0 ? 0 : (n > 2 ? 2 : n);
        } else if (a == "--volume") {
            if (!int_in("--volume", 0, 100, "invalid --volume value (expected 0..100)", c.volume)) return false;
        } else if (a == "--integer-scale") {
            if (!int_in("--integer-scale", 0, 1, range_msg("--integer-scale", 1), n)) return false;
            c.integer_scale = n != 0;
        } else if (a == "--scanlines") {
            if (!int_in("--scanlines", 0, 1, range_msg("--scanlines", 1), n)) return false;
            c.scanlines = n != 0;
        } else if (a == "--scanline-strength") {
            if (!int_in("--scanline-strength", 0, 100, range_msg("--scanline-strength", 100), c.scanline_strength))
                return false;
        } else if (a == "--linear-filter") {
            if (!int_in("--linear-filter", INT32_MIN, INT32_MAX, "invalid --linear-filter value (expected 0 or 1)", n))
                return false;
            c.linear_filter = n != 0;
        } else if (a == "--sharp-filter") {
            if (!int_in("--sharp-filter", 0, 1, "invalid --sharp-filter value (expected 0 or 1)", n)) return false;
            c.sharp_filter = n != 0;
        } else if (a == "--internal-resolution") {
            if (!int_in("--internal-resolution", 1, 128, "--internal-resolution must be from 1 through 128",
                        c.internal_resolution))
                return false;
            c.internal_resolution_set = true;
        } else if (a == "--affine-filter") {
            if (!int_in("--affine-filter", 0, 1, "invalid --affine-filter value (expected 0 or 1)", n)) return false;
            c.affine_filter = n != 0;
        } else if (a == "--gyro-sensitivity") {
            if (!(v = cli_option_value(ctx, "--gyro-sensitivity"))) return false;
            char* end = nullptr;
            float f = std::strtof(v, &end);
            if (!*v || end == v || *end != '\0' || !std::isfinite(f) || f < 0.25f || f > 4.0f)
                return fail("invalid --gyro-sensitivity value (expected 0.25..4.00)");
            c.gyro_sensitivity = f;
        } else if (a == "--quiet") {
            c.quiet = true;
        } else if (a == "--bios-hle") {
            c.bios_hle = true;
        } else if (a == "--no-bios-hle") {
            c.bios_hle = false;
        } else if (a == "--bios-hle-keep-intro") {
            c.bios_hle_keep_intro = true;
        } else if (a == "--bios-skip-intro") {
            c.bios_skip_intro = 1;
        } else if (a == "--no-bios-skip-intro") {
            c.bios_skip_intro = 0;
        } else if (a == "--uncapped") {
            c.uncapped = true;
        } else if (a == "--window") {
            c.window = true;
            c.window_explicit = true;
            c.quiet = true;
        } else if (a == "--no-window") {
            c.window = false;
            c.window_explicit = true;
        } else if (a == "--help" || a == "-h") {
            // answered by the program entry
        } else if (!a.empty() && a[0] != '-') {
            // the config path
        } else {
            return fail("unknown argument " + a);
        }
    }
    return true;
}

}  // namespace vantor
