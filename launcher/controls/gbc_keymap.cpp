// The Game Boy key map: sixteen flat "keyboard.<action>.<slot>" keys of the runtime's
// "runtime_prefs.ini", among its other preferences, which a write keeps. A key binds one place
// only: the loader settles keys the file binds twice, the setters move a key to its new place.
#include <cstring>
#include <string>
#include <vector>

#include "controls/console_files.h"
#include "controls/file_text.h"

namespace vantor::launcher {
namespace {

using namespace controls;

const char* const kActions[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Rows follow kActions; column 0 is the primary slot, and 0 means unbound. No scancode appears
// twice, so the defaults need no settling.
const int32_t kDefaults[8][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

// The one table behind all the functions here. It holds the defaults from construction on, and
// loaded tells whether a load has run since.
struct State {
    int32_t map[8][2];
    bool loaded = false;
    State() { std::memcpy(map, kDefaults, sizeof map); }
};
State& st() {
    static State s;
    return s;
}
std::string file_of(const char* path) { return (path && *path) ? path : "runtime_prefs.ini"; }
// Only the first use reads the file. Later calls keep the table, whatever path they pass, until
// gbc_keymap_load is called directly.
void ensure(const char* path) {
    if (!st().loaded) gbc_keymap_load(path);
}
std::string key_name(int a, int s) { return "keyboard." + std::string(kActions[a]) + "." + std::to_string(s); }

}  // namespace

// Lays the text over the current table: a place the text does not name keeps its value, and the
// last line for a place wins. Doubles are left for gbc_keymap_resolve_doubles.
void gbc_keymap_apply_text(std::string_view text) {
    for (const std::string& raw : split_lines(text)) {
        std::string_view line = skip_blanks(cut(raw, 255));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = trim_space_end(line.substr(0, eq));
        const std::string_view value = trim_space_end(skip_blanks(line.substr(eq + 1)));
        for (int a = 0; a < 8; ++a)
            for (int s = 0; s < 2; ++s) {
                if (name != key_name(a, s)) continue;
                // A value that is neither "key:" nor "none" leaves the place as it was, while
                // "key:" without digits gives 0, unbound.
                if (value.substr(0, 4) == "key:") st().map[a][s] = leading_int(value.substr(4));
                else if (value == "none") st().map[a][s] = 0;
            }
    }
}

// Leaves each nonzero scancode in one place and sets its other places to 0. It must run after the
// whole text is applied, since a later line can still move a key.
void gbc_keymap_resolve_doubles() {
    auto& m = st().map;
    for (int place = 0; place < 16; ++place) {
        const int32_t code = m[place / 2][place % 2];
        if (!code) continue;
        int best = -1;
        auto rank = [&](int q) {  // lower is better: own choice, then primary, then action order
            const bool is_default = kDefaults[q / 2][q % 2] == code;
            // The weights cannot mix: action adds at most 7, slot 50, default 100. If the file
            // puts 82 on the second slot of "a", that place ranks 50 + 4 = 54 and the default on
            // "up" ranks 100, so "up" loses it. No two places share a rank.
            return (is_default ? 100 : 0) + (q % 2) * 50 + q / 2;
        };
        for (int q = 0; q < 16; ++q)
            if (m[q / 2][q % 2] == code && (best < 0 || rank(q) < rank(best))) best = q;
        for (int q = 0; q < 16; ++q)
            if (q != best && m[q / 2][q % 2] == code) m[q / 2][q % 2] = 0;
    }
}

int gbc_keymap_read(const char* path) {
    std::string text;
    if (read_text(file_of(path), &text) != TextRead::ok) return 0;
    gbc_keymap_apply_text(text);
    return 1;
}

void gbc_keymap_load(const char* path) {
    // Defaults come first because the file may name only some places. A failed read leaves them
    // standing and still counts as loaded.
    std::memcpy(st().map, kDefaults, sizeof kDefaults);
    // A null path means defaults without a file, whereas an empty one reads the default file name.
    if (path) gbc_keymap_read(path);
    gbc_keymap_resolve_doubles();
    st().loaded = true;
}

// Writes all sixteen places, each over its first existing line or else at the end; other lines
// keep their order.
std::string gbc_keymap_merge(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    for (int a = 0; a < 8; ++a)
        for (int s = 0; s < 2; ++s) {
            const std::string name = key_name(a, s);
            const int32_t code = st().map[a][s];
            // An unbound place is written as "none", not left out: a load starts from the
            // defaults, so a missing line would bring the default key back.
            const std::string line = code ? name + "=key:" + std::to_string(code) : name + "=none";
            bool done = false;
            for (std::string& l : lines) {
                std::string_view v = skip_blanks(l);
                if (v.substr(0, name.size()) != name) continue;
                v = skip_blanks(v.substr(name.size()));
                // The name must be followed by '=', or a longer key that merely starts with it
                // would be overwritten.
                if (v.empty() || v[0] != '=') continue;
                l = line;
                done = true;
                break;
            }
            if (!done) lines.push_back(line);
        }
    return join_lines(lines);
}

void gbc_keymap_write(const char* path) {
    std::string text;
    // A missing file is no obstacle: the text is empty and the merge yields just the sixteen
    // lines.
    if (read_text(file_of(path), &text) == TextRead::error) return;  // the runtime's preferences stay
    write_text(file_of(path), gbc_keymap_merge(text));
}

int32_t gbc_keymap_get(const char* path, int action, int slot) {
    ensure(path);
    // An action or slot out of range reads as 0, the same as an unbound place.
    return (action >= 0 && action < 8 && slot >= 0 && slot < 2) ? st().map[action][slot] : 0;
}
int32_t gbc_keymap_get_primary(const char* path, int action) { return gbc_keymap_get(path, action, 0); }
void gbc_keymap_set(const char* path, int action, int slot, int32_t scancode) {
    // Loading comes first, or the write below would put defaults over the bindings in the file.
    ensure(path);
    if (scancode >= 512 || scancode < 0 || action < 0 || action >= 8 || slot < 0 || slot > 1) return;
    // The key leaves its old place before it takes the new one. With the defaults, setting "up"
    // slot 0 to 4 clears "left" slot 1 and then stores 4. Scancode 0 only unbinds the given place.
    if (scancode)
        for (auto& row : st().map)
            for (int32_t& c : row)
                if (c == scancode) c = 0;
    st().map[action][slot] = scancode;
    if (path) gbc_keymap_write(path);
}
void gbc_keymap_set_primary(const char* path, int action, int32_t scancode) { gbc_keymap_set(path, action, 0, scancode); }
void gbc_keymap_reset(const char* path) {
    ensure(path);
    std::memcpy(st().map, kDefaults, sizeof kDefaults);
    // With a null path the change stays in memory.
    if (path) gbc_keymap_write(path);
}

void gbc_keymap_reset_tables_for_tests() {
    std::memcpy(st().map, kDefaults, sizeof kDefaults);
    // The next getter or setter will read its file again.
    st().loaded = false;
}

}  // namespace vantor::launcher
