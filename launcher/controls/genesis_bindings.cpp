// The Genesis bindings inside the game's own "settings.ini" (sections "input.p1".."input.p4"):
// a scancode and a pad source per button. The file holds the game's other settings too, so a
// write merges one player's 24 lines into it and keeps every other line.
#include <cstring>
#include <string>
#include <vector>

#include "controls/console_files.h"
#include "controls/file_text.h"

namespace vantor::launcher {
namespace {

using namespace controls;

const char* const kButtons[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
// These tables are indexed like kButtons, so the orders must change together.
const int32_t kKeysP1[12] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int32_t kKeysP2[12] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
const int32_t kPadButtons[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// kind 0 is no source, 1 a button and 2 an axis. direction is -1 or 1 for an axis and 0 otherwise.
struct Pad {
    int32_t kind, index, direction;
};
// Keys and pad sources of the four players, shared by all the functions here; players and buttons
// count from 0.
struct State {
    int32_t keys[4][12];
    Pad pads[4][12];
    bool loaded = false;
    void default_player(int p) {
        if (p == 0) std::memcpy(keys[0], kKeysP1, sizeof kKeysP1);
        else if (p == 1) std::memcpy(keys[1], kKeysP2, sizeof kKeysP2);
        else std::memset(keys[p], 0, sizeof keys[p]);
        for (int b = 0; b < 12; ++b) pads[p][b] = {1, kPadButtons[b], 0};
    }
    void defaults() {
        for (int p = 0; p < 4; ++p) default_player(p);
    }
    State() { defaults(); }
};
State& st() {
    static State s;
    return s;
}
std::string file_of(const char* path) { return (path && *path) ? path : "settings.ini"; }
// The file is read at the first use only; a different path in a later call does not reload the
// table.
void ensure(const char* path) {
    if (!st().loaded) genesis_bindings_load(path);
}
bool in_range(int p, int b) { return p >= 0 && p < 4 && b >= 0 && b < 12; }
std::string_view strip(std::string_view s) {
    auto junk = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && junk(s.front())) s.remove_prefix(1);
    while (!s.empty() && junk(s.back())) s.remove_suffix(1);
    return s;
}
// After leading blanks, `prefix` and then only blanks or tabs before '='.
bool keyed(std::string_view line, std::string_view prefix) {
    line = skip_blanks(line);
    if (line.substr(0, prefix.size()) != prefix) return false;
    line = skip_blanks(line.substr(prefix.size()));
    return !line.empty() && line[0] == '=';
}
bool blank(std::string_view s) { return skip_blanks(s).empty(); }

}  // namespace

// Lays the text over the current table, so buttons it does not name keep their values. A later
// line for the same button replaces an earlier one.
void genesis_bindings_apply_text(std::string_view text) {
    State& s = st();
    // The player whose section is being read, or -1 outside such a section, where keys are
    // ignored.
    int p = -1;
    for (const std::string& raw : split_lines(text)) {
        std::string_view line = skip_blanks(cut(raw, 511));
        while (!line.empty() && (line.back() == '\t' || line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            const std::string_view name = line.substr(1, close - 1);
            // "[input.p3]" gives player 2. Any other name, "[input.p5]" included, gives -1, so the
            // keys of the game's other sections are not taken for bindings.
            p = (name.size() == 8 && name.substr(0, 7) == "input.p" && name[7] >= '1' && name[7] <= '4') ? name[7] - '1'
                                                                                                        : -1;
            continue;
        }
        const size_t eq = line.find('=');
        if (p < 0 || eq == std::string_view::npos) continue;
        const std::string_view name = strip(line.substr(0, eq)), value = strip(line.substr(eq + 1));
        for (int b = 0; b < 12; ++b) {
            if (name == "key." + std::string(kButtons[b])) {
                s.keys[p][b] = leading_int(value);
            } else if (name == "pad." + std::string(kButtons[b])) {
                Pad& pad = s.pads[p][b];
                // Cleared before the value is looked at, so "none" or an unknown form leaves the
                // button without a pad source.
                pad = {0, 0, 0};
                if (value.substr(0, 7) == "button:") {
                    pad = {1, leading_int(value.substr(7)), 0};
                } else if (value.substr(0, 5) == "axis:") {
                    // The sign is looked for after the last colon. In "axis:3:-" that colon is at
                    // 6 and the '-' at 7, while leading_int stops at the colon after 3, giving {2,
                    // 3, -1}. Without a '-' there the direction is 1.
                    const size_t last = value.rfind(':');
                    const bool minus = last + 1 < value.size() && value[last + 1] == '-';
                    pad = {2, leading_int(value.substr(5)), minus ? -1 : 1};
                }
            }
        }
    }
}

int genesis_bindings_read(const char* path) {
    std::string text;
    if (read_text(file_of(path), &text) != TextRead::ok) return 0;
    genesis_bindings_apply_text(text);
    return 1;
}

void genesis_bindings_load(const char* path) {
    // Starting from the defaults fills in what the file does not name. The result of the read is
    // not checked: without a readable file the defaults stay, and the table still counts as
    // loaded.
    st().defaults();
    genesis_bindings_read(path);
    st().loaded = true;
}

// Puts one player's rows from the table into the text. A line already in the section is replaced
// where it stands, a missing one is added to the section, and a missing section goes to the end of
// the file.
std::string genesis_bindings_merge(const std::string& text, int player) {
    const State& s = st();
    std::vector<std::string> lines;
    for (const std::string& l : split_lines(text)) lines.emplace_back(cut(l, 511));
    const std::string header = "[input.p" + std::to_string(player + 1) + "]";
    // The prefix finds the old line; the second string is what gets written. Keys come before
    // pads, which is also their order in a new section.
    std::vector<std::pair<std::string, std::string>> entries;  // (prefix, line)
    for (int b = 0; b < 12; ++b)
        entries.push_back({"key." + std::string(kButtons[b]),
                           "key." + std::string(kButtons[b]) + " = " + std::to_string(s.keys[player][b])});
    for (int b = 0; b < 12; ++b) {
        const Pad& pad = s.pads[player][b];
        // Written out even when there is no source, because leaving the line out would bring the
        // default pad button back at the next load.
        std::string field = "none";
        if (pad.kind == 1) field = "button:" + std::to_string(pad.index);
        else if (pad.kind == 2) field = "axis:" + std::to_string(pad.index) + ":" + (pad.direction < 0 ? "-" : "+");
        entries.push_back({"pad." + std::string(kButtons[b]), "pad." + std::string(kButtons[b]) + " = " + field});
    }
    // Stays at lines.size() when the section has no header yet.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (skip_blanks(lines[i]).substr(0, header.size()) == header) {
            head = i;
            break;
        }
    }
    if (head == lines.size()) {
        // One empty line sets the new section apart, unless the text is empty or already ends with
        // one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        for (const auto& e : entries) lines.push_back(e.second);
        return join_lines(lines);
    }
    // One past the section's last line: the next line that starts with '[', or the end of the
    // file. Searching beyond it would change the same key names in another player's section.
    size_t end = head + 1;
    while (end < lines.size() && !(skip_blanks(lines[end]).substr(0, 1) == "[")) ++end;
    for (const auto& e : entries) {
        bool done = false;
        for (size_t i = head + 1; i < end && !done; ++i) {
            if (keyed(lines[i], e.first)) {
                lines[i] = e.second;
                done = true;
            }
        }
        if (done) continue;
        // A new line goes after the last line of the section that is not blank, so the blank lines
        // before the next header stay there. With the header at 0, a key at 1, a blank at 2 and
        // the next header at 3, it is inserted at 2. A section with nothing but blanks takes it
        // right below the header.
        size_t at = head + 1;
        for (size_t i = end; i > head + 1; --i) {
            if (!blank(lines[i - 1])) {
                at = i;
                break;
            }
        }
        lines.insert(lines.begin() + long(at), e.second);
        // The insertion moved the next header down by one, so the bound moves with it.
        ++end;
    }
    return join_lines(lines);
}

void genesis_bindings_write(const char* path, int player) {
    if (player < 0 || player > 3) return;
    std::string text;
    // A missing file gives empty text, and the merge then creates the file with this player's
    // section alone.
    if (read_text(file_of(path), &text) == TextRead::error) return;  // the game's settings are not ours to lose
    write_text(file_of(path), genesis_bindings_merge(text, player));
}

int32_t genesis_bindings_get_key(const char* path, int player, int button) {
    ensure(path);
    return in_range(player, button) ? st().keys[player][button] : 0;
}
// Returns the direction as well as storing it. Each out pointer may be null, and a player or
// button out of range gives zeros, like a button without a source.
int32_t genesis_bindings_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                                 int32_t* direction) {
    ensure(path);
    Pad pad = in_range(player, button) ? st().pads[player][button] : Pad{0, 0, 0};
    if (kind) *kind = pad.kind;
    if (index) *index = pad.index;
    if (direction) *direction = pad.direction;
    return pad.direction;
}
void genesis_bindings_set_key(const char* path, int player, int button, int32_t scancode) {
    // The load must come before the change, or the write would store defaults for this player's
    // other buttons.
    ensure(path);
    if (!in_range(player, button)) return;
    // Other buttons are not searched: one that already has this scancode keeps it.
    st().keys[player][button] = scancode;
    genesis_bindings_write(path, player);
}
void genesis_bindings_set_pad(const char* path, int player, int button, int32_t kind, int32_t index, int32_t sign) {
    ensure(path);
    if (!in_range(player, button)) return;
    // The sign is reduced to what the file can express: for an axis -5 becomes -1 and 0 becomes 1,
    // and for any other kind it is 0. The table then holds what a later load would read back.
    st().pads[player][button] = {kind, index, kind == 2 ? (sign < 0 ? -1 : 1) : 0};
    genesis_bindings_write(path, player);
}
void genesis_bindings_reset_player(const char* path, int player) {
    ensure(path);
    if (player < 0 || player > 3) return;
    // Only this player's rows change, in memory and in the file.
    st().default_player(player);
    genesis_bindings_write(path, player);
}

void genesis_bindings_reset_tables_for_tests() {
    st().defaults();
    // Makes the next getter or setter load its file again.
    st().loaded = false;
}

}  // namespace vantor::launcher
