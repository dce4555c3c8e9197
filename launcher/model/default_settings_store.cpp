// The launcher's own settings store for hosts that keep none (SUPER NINTENDO hosts): a table of
// config.ini keys read into the launch options before the model is built, and every key the
// player changed written back through the INI key writer afterwards.
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "model/launcher_shell.h"

namespace vantor::launcher {
namespace {

// The kind picks how a value is parsed and spelled. A kText row is copied as raw characters into a
// fixed buffer, while the other kinds share one int32 slot and differ in the words they accept.
enum Kind { kInt, kBool, kOutput, kAspect, kVsync, kText };
// One setting: where it sits in the INI file, how to parse it, which values are allowed and where
// it lives in the options. Load and save both walk these rows, so a new setting normally needs
// just a new row.
struct Row {
    const char* section;
    const char* key;
    Kind kind;
    // Both ends are inclusive. Text rows leave them at 0 because they are bounded by size instead.
    int lo, hi;
    size_t offset;
    size_t size;  // text rows: the field's size
    // Host flag that must be nonzero for the row to take part, or null for a row that applies on
    // each supported host.
    int32_t CorvaneLauncherCHost::*needs;
};

// Offsets are measured in LauncherOptionsFields but applied to a LauncherOptions pointer, so the
// fields must sit at the same offsets in both types.
#define FIELD(f) offsetof(LauncherOptionsFields, f)
// Row order is also the order in which changed keys are written. Player two's rows address the
// second array element by hand: + 4 skips one int32 and + 40 skips one 40-byte GUID, so these must
// change if the element sizes do. A text row's size must match its buffer, since it is the bound
// that load and save rely on.
const Row kRows[] = {
    {"Graphics", "WindowScale", kInt, 1, 8, FIELD(window_scale), 0, nullptr},
    {"Graphics", "Fullscreen", kInt, 0, 2, FIELD(fullscreen), 0, nullptr},
    {"Graphics", "IgnoreAspectRatio", kBool, 0, 1, FIELD(ignore_aspect), 0, nullptr},
    {"Graphics", "LinearFiltering", kBool, 0, 1, FIELD(linear_filtering), 0, nullptr},
    {"Graphics", "OutputMethod", kOutput, 0, 2, FIELD(output_method), 0, nullptr},
    {"Graphics", "Shader", kText, 0, 0, FIELD(shader), 512, &CorvaneLauncherCHost::shader_available},
    {"Graphics", "DisplayAspect", kAspect, 0, 2, FIELD(display_aspect), 0, &CorvaneLauncherCHost::display_aspect_available},
    {"Graphics", "FrameBlend", kBool, 0, 1, FIELD(frame_blend), 0, &CorvaneLauncherCHost::frame_blend_available},
    {"Graphics", "VSync", kVsync, 1, 3, FIELD(vsync), 0, &CorvaneLauncherCHost::vsync_available},
    {"Graphics", "Renderer", kText, 0, 0, FIELD(renderer), 64, &CorvaneLauncherCHost::renderer_choice_available},
    {"Sound", "EnableAudio", kBool, 0, 1, FIELD(audio_enabled), 0, nullptr},
    {"Sound", "AudioFreq", kInt, 8000, 96000, FIELD(audio_freq), 0, nullptr},
    {"Sound", "Volume", kInt, 0, 100, FIELD(volume), 0, nullptr},
    {"Sound", "Msu1Enabled", kBool, 0, 1, FIELD(msu1_enabled), 0, &CorvaneLauncherCHost::msu1_supported},
    {"Sound", "Msu1Dir", kText, 0, 0, FIELD(msu1_dir), 512, &CorvaneLauncherCHost::msu1_supported},
    {"General", "SkipLauncher", kBool, 0, 1, FIELD(skip_launcher), 0, nullptr},
    {"General", "RunAhead", kInt, 0, 4, FIELD(run_ahead), 0, &CorvaneLauncherCHost::run_ahead_available},
    {"Rewind", "Enabled", kBool, 0, 1, FIELD(rewind_enabled), 0, &CorvaneLauncherCHost::rewind_available},
    {"Rewind", "Depth", kInt, 1, 600, FIELD(rewind_depth), 0, &CorvaneLauncherCHost::rewind_available},
    {"Rewind", "Interval", kInt, 1, 60, FIELD(rewind_interval), 0, &CorvaneLauncherCHost::rewind_available},
    {"Controller", "SourceP1", kInt, 0, 2, FIELD(player_source), 0, nullptr},
    {"Controller", "SourceP2", kInt, 0, 2, FIELD(player_source) + 4, 0, nullptr},
    {"GamepadMap", "Deadzone", kInt, 0, 100, FIELD(deadzone), 0, nullptr},
    {"GamepadMap", "DeadzoneP2", kInt, 0, 100, FIELD(deadzone) + 4, 0, nullptr},
    {"Controller", "GuidP1", kText, 0, 0, FIELD(player_guid), 40, nullptr},
    {"Controller", "GuidP2", kText, 0, 0, FIELD(player_guid) + 40, 40, nullptr},
};
#undef FIELD

// A row whose host flag is off is ignored when loading and when saving, so a key the host does not
// support stays untouched in the file.
bool enabled(const Row& r, const CorvaneLauncherCHost* h) { return !r.needs || (h->*r.needs) != 0; }
// Valid for non-text rows, whose field must be an int32_t; the row's kind is what tells the caller
// to use this or text_at.
int32_t* int_at(LauncherOptions* o, const Row& r) { return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(o) + r.offset); }
const int32_t* int_at(const LauncherOptions* o, const Row& r) {
    return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(o) + r.offset);
}
char* text_at(LauncherOptions* o, const Row& r) { return reinterpret_cast<char*>(o) + r.offset; }
const char* text_at(const LauncherOptions* o, const Row& r) { return reinterpret_cast<const char*>(o) + r.offset; }

// Text made up of whitespace alone gives an empty string, because b reaches e. The cast to
// unsigned char is needed since std::isspace is undefined for negative char values.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Accepts a decimal number only if it fills the whole string and lies within lo..hi. On failure
// out is left alone, so the caller's setting survives a bad value.
bool read_int(const std::string& v, int lo, int hi, int* out) {
    if (v.empty()) return false;
    // strtol reports overflow through errno but does not reset it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long x = std::strtol(v.c_str(), &end, 10);
    // The range is tested while x is still a long, before it is narrowed to int. For Volume (0 to
    // 100), "75" passes, while "75x" stops at the x and "101" is above hi.
    if (errno || *end || end == v.c_str() || x < lo || x > hi) return false;
    *out = int(x);
    return true;
}

// Turns the file's spelling into the number kept in the options, ignoring ASCII case for words.
// False means the text was not recognised and out was not written.
bool read_value(const Row& r, const std::string& v, int* out) {
    auto is = [&v](const char* w) { return launcher_ascii_ieq(v.c_str(), w) != 0; };
    switch (r.kind) {
        case kBool:
            // The comma operator stores the value and then returns true. Words are tried first,
            // and other text falls through to the 0 or 1 check.
            if (is("true")) return *out = 1, true;
            if (is("false")) return *out = 0, true;
            return read_int(v, r.lo, r.hi, out);
        // Names are the only accepted spelling here; a bare digit is refused, unlike in the aspect
        // and boolean cases.
        case kOutput:
            if (is("SDL")) return *out = 0, true;
            if (is("SDL-Software")) return *out = 1, true;
            if (is("OpenGL")) return *out = 2, true;
            return false;
        case kAspect:
            if (is("4:3") || is("CRT") || is("0")) return *out = 0, true;
            if (is("8:7") || is("SquarePixels") || is("1")) return *out = 1, true;
            if (is("1:1") || is("SquareFrame") || is("2")) return *out = 2, true;
            return false;
        // The file's numbers are not the stored numbers: "1" is stored as 1, but "0" is stored as
        // 2 and "adaptive" as 3. A literal "2" or "3" in the file is refused.
        case kVsync:
            if (is("adaptive")) return *out = 3, true;
            if (is("0") || is("false")) return *out = 2, true;
            if (is("1") || is("true")) return *out = 1, true;
            return false;
        default:
            return read_int(v, r.lo, r.hi, out);
    }
}

// Inverse of read_value: each in-range value gets a spelling that read_value maps back to the same
// number. VSync 2, for example, is written as "0" and read again as 2. Booleans go out as the
// digits 0 and 1.
std::string write_value(const Row& r, int v) {
    switch (r.kind) {
        case kOutput: return v == 0 ? "SDL" : v == 1 ? "SDL-Software" : "OpenGL";
        case kAspect: return v == 0 ? "4:3" : v == 1 ? "8:7" : "1:1";
        case kVsync: return v == 2 ? "0" : v == 3 ? "adaptive" : "1";
        default: return std::to_string(v);
    }
}

bool snes_host(const CorvaneLauncherCHost* h) { return h && launcher_ascii_ieq(h->platform_name, "SUPER NINTENDO"); }
// A null or empty configured path falls back to config.ini, relative to the working directory. The
// host must not be null, which callers ensure by testing snes_host first.
const char* store_path(const CorvaneLauncherCHost* h) {
    return (h->config_path && *h->config_path) ? h->config_path : "config.ini";
}

// Guards g_writer, which launcher_set_ini_writer may replace while a save is picking it up.
std::mutex g_writer_lock;
IniKeyWriter g_writer = ini_write_key;

}  // namespace

// The INI key writer belongs to the controls back-end; a build without it gets this one, which
// changes nothing (a store on a SUPER NINTENDO host then keeps nothing).
__attribute__((weak)) void ini_write_key(const char*, const char*, const char*, const char*) {}
// Likewise the binding loader: without the back-end the launcher starts without bindings.
__attribute__((weak)) void controls_load_bindings(LauncherModel*, const char*, const char*) {}

// Passing null restores the default writer, so g_writer is not left null and a save can call it
// without a check.
void launcher_set_ini_writer(IniKeyWriter writer) {
    std::lock_guard<std::mutex> lock(g_writer_lock);
    g_writer = writer ? writer : ini_write_key;
}

int launcher_str_ieq(const char* a, const char* b) { return launcher_ascii_ieq(a, b); }

// Overwrites only options that have a valid entry in the file; a missing file, unknown key or
// refused value leaves the caller's default in place. If a key appears twice, the later valid
// entry wins.
void load_default_settings_store(LauncherOptions* o, const CorvaneLauncherCHost* h) {
    if (!o || !snes_host(h)) return;
    FILE* f = std::fopen(store_path(h), "r");
    if (!f) return;
    std::string section;
    bool section_valid = false;
    char buf[2048];
    while (std::fgets(buf, sizeof buf, f)) {
        size_t n = std::strlen(buf);
        // A full buffer without a newline means the line goes on. A last line that merely lacks
        // its newline has already set end-of-file and is still parsed.
        if (n && buf[n - 1] != '\n' && !std::feof(f)) {
            // Longer than a line may be: skip it whole.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        // Trimming also removes the newline and any carriage return, so files with Windows line
        // endings parse alike.
        std::string line = trim(buf);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // A header without its closing bracket makes the section invalid, and its keys are
            // dropped until the next good header rather than being credited to the previous
            // section.
            section_valid = close != std::string::npos;
            section = section_valid ? trim(line.substr(1, close - 1)).substr(0, 63) : "";
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || !section_valid) continue;
        // Splitting at the first equals sign lets the value itself contain further ones.
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        for (const Row& r : kRows) {
            if (!launcher_ascii_ieq(r.section, section.c_str()) || !launcher_ascii_ieq(r.key, key.c_str()) ||
                !enabled(r, h))
                continue;
            if (r.kind == kText) {
                // The strict comparison leaves room for the terminator, which the + 1 copies. A
                // 40-byte GUID field takes up to 39 characters; longer text is ignored, not cut.
                // Comment characters stay part of the text.
                if (value.size() < r.size) std::memcpy(text_at(o, r), value.c_str(), value.size() + 1);
            } else {
                // Numeric and keyword values may carry a trailing comment: "2 ; note" becomes "2".
                // With no comment mark, substr receives npos and keeps the whole value.
                std::string v = trim(value.substr(0, value.find_first_of("#;")));
                int x;
                if (read_value(r, v, &x)) *int_at(o, r) = x;
            }
            break;
        }
    }
    std::fclose(f);
}

// Compares the current options with the snapshot and writes just the keys that differ, so
// unchanged keys in the file are left as they are.
void save_default_settings_store(const LauncherOptions* cur, const LauncherOptions* snap, const CorvaneLauncherCHost* h) {
    if (!cur || !snap || !snes_host(h)) return;
    IniKeyWriter writer;
    {
        std::lock_guard<std::mutex> lock(g_writer_lock);
        // The pointer is copied so that the writer runs without the lock held; a writer that
        // itself calls launcher_set_ini_writer would otherwise deadlock.
        writer = g_writer;
    }
    const char* path = store_path(h);
    for (const Row& r : kRows) {
        if (!enabled(r, h)) continue;
        if (r.kind == kText) {
            const char* a = text_at(cur, r);
            const char* b = text_at(snap, r);
            size_t la = strnlen(a, r.size), lb = strnlen(b, r.size);
            // A length equal to the field size means no terminator was found. Skipping such a
            // field keeps the strcmp and strpbrk below inside the buffer.
            if (la == r.size || lb == r.size) continue;
            // A line break in the value would split the entry and could add a stray line to the
            // INI file.
            if (std::strcmp(a, b) == 0 || std::strpbrk(a, "\r\n")) continue;
            writer(path, r.section, r.key, a);
        } else {
            int a = *int_at(cur, r), b = *int_at(snap, r);
            if (a == b) continue;
            bool in_range = r.kind == kVsync ? (a >= 1 && a <= 3) : (a >= r.lo && a <= r.hi);
            // An out-of-range value is not written, so the file keeps its earlier entry: a Volume
            // of 120 leaves the old line alone.
            if (!in_range) continue;
            writer(path, r.section, r.key, write_value(r, a).c_str());
        }
    }
    // A changed player source also updates a matching on/off key, which is "true" only for source
    // 2. The table has no row for these keys, so loading takes the source from SourceP1 and
    // SourceP2 instead.
    for (int p = 0; p < 2; ++p) {
        if (cur->player_source[p] != snap->player_source[p])
            writer(path, "GamepadMap", p == 0 ? "EnableGamepad1" : "EnableGamepad2",
                   cur->player_source[p] == 2 ? "true" : "false");
    }
}

}  // namespace vantor::launcher
