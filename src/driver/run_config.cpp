/*
 * Turns the command line into a RunConfig in two separate walks over the same arguments.
 * find_config_path looks only for the config file, while parse_command_line applies the options
 * through a table of small functions and stops at the first bad one. Both rely on kCliValueFlags
 * to know which options take the next argument as their value, so they step over the same words.
 * The built-in BIOS digest is kept here too, as process-wide state set apart from any RunConfig.
 */
#include "driver/run_config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vantor {

namespace {
// A function-local static is built on first use, so the digest can be set or read at any point of
// start-up without depending on the order of global constructors.
std::string& builtin_bios_storage() {
    static std::string s;
    return s;
}
}  // namespace

// Null clears the digest to an empty string. The getter returns a reference to the same string, so
// a later set shows through references already held.
void set_builtin_bios_sha1(const char* sha1) { builtin_bios_storage() = ascii_lower(sha1 ? sha1 : ""); }
const std::string& builtin_bios_sha1() { return builtin_bios_storage(); }

// sizeof counts the terminating zero, so 1 is taken off: "--rom" gets length 5. This works on
// string literals only, not on pointers.
#define VANTOR_FLAG(s) CliValueFlag{sizeof(s) - 1, s}
// Each option that reads a value must be listed here. Without its entry cli_option_value refuses
// the option, and find_config_path would take its value for the config path. The bound has to grow
// with the list, as more than 31 entries do not compile.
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
// The lengths are compared first, so "--save" does not match "--save-path" and memcmp stays within
// both texts.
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

// Changes A to Z only and ignores the locale, which is enough for hex digests and gives the same
// result on every system.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

// Reads a whole text as one integer and writes out only on success. Base 0 lets the prefix choose
// the base: "0x10" gives 16 and "010" gives 8. Numbers too large for 32 bits are clamped rather
// than refused, so range checks are left to the caller.
bool parse_cli_int(const char* text, int32_t& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 0);
    // The number must reach the end of the text: "12abc" stops at 'a' and is refused.
    if (end == text || *end != '\0') return false;
    // Only white space before the number: strtoll accepts it, an all-blank text is no number.
    if (v > INT32_MAX) v = INT32_MAX;
    // With the clamp, "99999999999" becomes 2147483647, which --volume still refuses as above 100
    // but --frames accepts.
    if (v < INT32_MIN) v = INT32_MIN;
    out = static_cast<int32_t>(v);
    return true;
}

// Zero stands for a malformed, empty or too large text as well as for a real zero, and the caller
// cannot tell them apart. The prefix is optional: "0x1F" starts at index 2 and gives 1, then 1 *
// 16 + 15 = 31.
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
        // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // the 64-bit value cannot wrap. Leading zeros do no harm, however many there are.
        if (v > 0xFFFFFFFFull) return 0;
    }
    return static_cast<uint32_t>(v);
}

// Leaves config_path as it was when no path is found; when several are given, the last one wins,
// whether it came with --config or as a bare word. Nothing is reported here, since errors are left
// to parse_command_line.
void find_config_path(int argc, char** argv, std::string& config_path) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!*a) continue;
        if (std::strcmp(a, "--config") == 0 && i + 1 < argc) {
            config_path = argv[++i];
            continue;
        }
        // Steps over the value, so in "--frames 100 game.toml" the word 100 is not taken for the
        // config path. A value is skipped even when it begins with '-', just as cli_option_value
        // would consume it.
        if (is_value_flag(a)) {
            if (i + 1 < argc) ++i;
            continue;
        }
        if (a[0] != '-') config_path = a;
    }
}

// Returns the argument after the option and moves the shared index onto it, so the caller's loop
// goes on behind the value. The result points into argv and is null on failure, with the error
// already set.
const char* cli_option_value(CliContext& ctx, const char* option) {
    if (!is_value_flag(option)) {
        set_error(ctx.error, std::string("internal: value flag ") + option + " is missing from kCliValueFlags");
        return nullptr;
    }
    // Any next argument counts as the value, even one that looks like an option: "--rom --quiet"
    // sets the ROM path to "--quiet".
    if (*ctx.index + 1 < ctx.argc) {
        ++*ctx.index;
        return ctx.argv[*ctx.index];
    }
    set_error(ctx.error, std::string("missing value for ") + option);
    return nullptr;
}

namespace {

// Reads the values of one option, with the message of a rejected one.
struct CliReader {
    CliContext& ctx;

    // Always returns false, so a rejection can be written as one return statement.
    bool fail(std::string text) {
        set_error(ctx.error, std::move(text));
        return false;
    }
    bool text(const char* opt, std::string& out) {
        const char* v = cli_option_value(ctx, opt);
        if (!v) return false;
        out = v;
        return true;
    }
    // An integer option with an inclusive range and its message.
    bool int_in(const char* opt, int32_t lo, int32_t hi, const std::string& msg, int32_t& out) {
        const char* v = cli_option_value(ctx, opt);
        if (!v) return false;
        int32_t n = 0;
        // The parsed number goes to a local first, so a refused value leaves the field in
        // RunConfig as it was.
        if (!parse_cli_int(v, n) || n < lo || n > hi) return fail(msg);
        out = n;
        return true;
    }
    // An integer option that switches something on when it is not 0.
    bool on_off(const char* opt, int32_t lo, int32_t hi, const std::string& msg, bool& out) {
        int32_t n = 0;
        if (!int_in(opt, lo, hi, msg, n)) return false;
        out = n != 0;
        return true;
    }
};

std::string range_msg(const char* opt, int max) {
    return std::string("invalid ") + opt + " value (expected 0.." + std::to_string(max) + ")";
}

// The lambdas capture nothing, which lets them convert to plain function pointers. Each one
// repeats its own name when it reads a value, and that text must match both the name here and the
// entry in kCliValueFlags.
struct CliOption {
    const char* name;
    bool (*apply)(CliReader& in, RunConfig& c);  // false: the command line is rejected
};

// Every option of the command line but "--fullscreen=N" (a prefix) and "--help".
const CliOption kCliOptions[] = {
    {"--config", [](CliReader& in, RunConfig&) { return cli_option_value(in.ctx, "--config") != nullptr; }},
    {"--bios", [](CliReader& in, RunConfig& c) { return in.text("--bios", c.bios_path); }},
    {"--rom", [](CliReader& in, RunConfig& c) { return in.text("--rom", c.rom_path); }},
    {"--bios-sha1", [](CliReader& in, RunConfig& c) {
         std::string v;
         if (!in.text("--bios-sha1", v)) return false;
         // Lower case is the form in which the built-in digest is kept as well, so upper-case
         // input does not make equal digests differ.
         c.bios_sha1 = ascii_lower(v);
         return true;
     }},
    {"--rom-sha1", [](CliReader& in, RunConfig& c) {
         std::string v;
         if (!in.text("--rom-sha1", v)) return false;
         c.rom_sha1 = ascii_lower(v);
         return true;
     }},
    {"--rom-crc32", [](CliReader& in, RunConfig& c) {
         std::string v;
         if (!in.text("--rom-crc32", v)) return false;
         // A malformed checksum does not reject the command line; it is stored as 0.
         c.rom_crc32 = parse_hex_u32_or_zero(v);
         return true;
     }},
    {"--steps", [](CliReader& in, RunConfig& c) {
         // The whole 32-bit range is allowed, so no number is left over to mean "not given"; the
         // separate flag records that.
         if (!in.int_in("--steps", INT32_MIN, INT32_MAX, "invalid --steps value", c.steps)) return false;
         c.steps_set = true;
         return true;
     }},
    {"--frames", [](CliReader& in, RunConfig& c) {
         if (!in.int_in("--frames", INT32_MIN, INT32_MAX, "invalid --frames value", c.frames)) return false;
         c.frames_set = true;
         return true;
     }},
    // A window scale outside 1..16 would make a zero-sized or absurdly large window.
    {"--scale", [](CliReader& in, RunConfig& c) {
         return in.int_in("--scale", 1, 16, "invalid --scale value (expected 1..16)", c.scale);
     }},
    {"--tcp", [](CliReader& in, RunConfig& c) {
         if (!in.int_in("--tcp", 0, 65535, "invalid --tcp value (expected 0..65535)", c.tcp_port)) return false;
         // Quiet is also switched on by --window and --quiet, and no option switches it off again.
         c.quiet = true;
         return true;
     }},
    {"--dump-bmp", [](CliReader& in, RunConfig& c) { return in.text("--dump-bmp", c.dump_bmp_path); }},
    {"--dump-png", [](CliReader& in, RunConfig& c) { return in.text("--dump-png", c.dump_png_path); }},
    {"--dump-state", [](CliReader& in, RunConfig& c) { return in.text("--dump-state", c.dump_state_path); }},
    {"--load-state", [](CliReader& in, RunConfig& c) { return in.text("--load-state", c.load_state_path); }},
    {"--view-width", [](CliReader& in, RunConfig& c) {
         return in.int_in("--view-width", 240, INT32_MAX, "invalid --view-width value (expected >= 240)", c.view_width);
     }},
    {"--resize-view", [](CliReader&, RunConfig& c) {
         c.resize_view = true;
         c.resize_view_set = true;
         return true;
     }},
    {"--no-resize-view", [](CliReader&, RunConfig& c) {
         c.resize_view = false;
         c.resize_view_set = true;
         return true;
     }},
    {"--touch-emulation", [](CliReader&, RunConfig& c) { return c.touch_emulation = true; }},
    {"--view-density", [](CliReader&, RunConfig& c) { return c.view_density = true; }},
    {"--tcp-observe", [](CliReader& in, RunConfig& c) {
         return in.int_in("--tcp-observe", 1, 65535, "invalid --tcp-observe port", c.tcp_observe_port);
     }},
    {"--widescreen", [](CliReader& in, RunConfig& c) {
         int32_t n = 0;
         // The upper limit keeps the sum below in range: 240 + 2 * 1073741703 = 2147483646, while
         // one more would overflow int32_t.
         if (!in.int_in("--widescreen", 0, 1073741703, "invalid --widescreen value (expected >= 0)", n)) return false;
         // Shares the field with --view-width, so the later of the two wins. For example,
         // --widescreen 24 gives 240 + 48 = 288.
         c.view_width = 240 + 2 * n;
         return true;
     }},
    {"--save", [](CliReader& in, RunConfig& c) { return in.text("--save", c.save_path); }},
    {"--save-path", [](CliReader& in, RunConfig& c) { return in.text("--save-path", c.save_path); }},
    {"--replay-diagnostic",
     [](CliReader& in, RunConfig& c) { return in.text("--replay-diagnostic", c.replay_diagnostic_path); }},
    {"--state-dir", [](CliReader& in, RunConfig& c) { return in.text("--state-dir", c.state_dir); }},
    {"--screen", [](CliReader& in, RunConfig& c) { return in.text("--screen", c.screen); }},
    {"--fullscreen", [](CliReader&, RunConfig& c) {
         c.fullscreen = 1;
         return true;
     }},
    {"--volume", [](CliReader& in, RunConfig& c) {
         return in.int_in("--volume", 0, 100, "invalid --volume value (expected 0..100)", c.volume);
     }},
    {"--integer-scale", [](CliReader& in, RunConfig& c) {
         return in.on_off("--integer-scale", 0, 1, range_msg("--integer-scale", 1), c.integer_scale);
     }},
    {"--scanlines", [](CliReader& in, RunConfig& c) {
         return in.on_off("--scanlines", 0, 1, range_msg("--scanlines", 1), c.scanlines);
     }},
    {"--scanline-strength", [](CliReader& in, RunConfig& c) {
         return in.int_in("--scanline-strength", 0, 100, range_msg("--scanline-strength", 100), c.scanline_strength);
     }},
    {"--linear-filter", [](CliReader& in, RunConfig& c) {
         return in.on_off("--linear-filter", INT32_MIN, INT32_MAX, "invalid --linear-filter value (expected 0 or 1)",
                          c.linear_filter);
     }},
    {"--sharp-filter", [](CliReader& in, RunConfig& c) {
         return in.on_off("--sharp-filter", 0, 1, "invalid --sharp-filter value (expected 0 or 1)", c.sharp_filter);
     }},
    {"--internal-resolution", [](CliReader& in, RunConfig& c) {
         if (!in.int_in("--internal-resolution", 1, 128, "--internal-resolution must be from 1 through 128",
                        c.internal_resolution))
             return false;
         c.internal_resolution_set = true;
         return true;
     }},
    {"--affine-filter", [](CliReader& in, RunConfig& c) {
         return in.on_off("--affine-filter", 0, 1, "invalid --affine-filter value (expected 0 or 1)", c.affine_filter);
     }},
    {"--gyro-sensitivity", [](CliReader& in, RunConfig& c) {
         const char* v = cli_option_value(in.ctx, "--gyro-sensitivity");
         if (!v) return false;
         char* end = nullptr;
         float f = std::strtof(v, &end);
         // The finite test is needed because strtof accepts "nan", and both range comparisons are
         // false for it, which would let it through.
         if (!*v || end == v || *end != '\0' || !std::isfinite(f) || f < 0.25f || f > 4.0f)
             return in.fail("invalid --gyro-sensitivity value (expected 0.25..4.00)");
         c.gyro_sensitivity = f;
         return true;
     }},
    {"--quiet", [](CliReader&, RunConfig& c) { return c.quiet = true; }},
    {"--bios-hle", [](CliReader&, RunConfig& c) { return c.bios_hle = true; }},
    {"--no-bios-hle", [](CliReader&, RunConfig& c) {
         // Written as two statements because returning the assignment, as the options that set
         // true do, would return false and reject the command line.
         c.bios_hle = false;
         return true;
     }},
    {"--bios-hle-keep-intro", [](CliReader&, RunConfig& c) { return c.bios_hle_keep_intro = true; }},
    {"--bios-skip-intro", [](CliReader&, RunConfig& c) {
         c.bios_skip_intro = 1;
         return true;
     }},
    {"--no-bios-skip-intro", [](CliReader&, RunConfig& c) {
         c.bios_skip_intro = 0;
         return true;
     }},
    {"--uncapped", [](CliReader&, RunConfig& c) { return c.uncapped = true; }},
    {"--window", [](CliReader&, RunConfig& c) {
         // The explicit flag is set by both window options, so a given choice can be told from a
         // default.
         c.window = true;
         c.window_explicit = true;
         c.quiet = true;
         return true;
     }},
    {"--no-window", [](CliReader&, RunConfig& c) {
         c.window = false;
         c.window_explicit = true;
         return true;
     }},
};

// Matches the whole name, so "--fullscreen=2" is not found here and reaches the prefix test in
// parse_command_line. The pointer refers to the static table and stays valid.
const CliOption* find_cli_option(const std::string& arg) {
    for (const CliOption& o : kCliOptions) {
        if (arg == o.name) return &o;
    }
    return nullptr;
}

}  // namespace

// Applies options from left to right, so a later one overrides an earlier one that writes the same
// field. On failure the options before the bad one have already been applied to c.
bool parse_command_line(int argc, char** argv, RunConfig& c, std::string* error) {
    if (argc < 2) return true;
    int i = 1;
    // The context holds the address of i, which is how reading a value advances the loop below.
    CliContext ctx{error, &i, argc, argv};
    CliReader in{ctx};
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (const CliOption* option = find_cli_option(a)) {
            if (!option->apply(in, c)) return false;
        } else if (a.rfind("--fullscreen=", 0) == 0) {
            int32_t n = 0;
            // 13 is the length of "--fullscreen=". An empty or non-numeric rest is refused, while
            // a number outside the range is clamped, so 5 becomes 2.
            if (!parse_cli_int(a.c_str() + 13, n)) return in.fail("invalid --fullscreen value (expected 0..2)");
            c.fullscreen = n < 0 ? 0 : (n > 2 ? 2 : n);
        } else if (a == "--help" || a == "-h") {
            // answered by the program entry
        } else if (!a.empty() && a[0] != '-') {
            // the config path
        } else {
            // Reached by unknown words starting with '-', and by an empty argument, which
            // find_config_path passes over silently.
            return in.fail("unknown argument " + a);
        }
    }
    return true;
}

}  // namespace vantor
