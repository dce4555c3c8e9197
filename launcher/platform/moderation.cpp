/*
 * Holds the list in one static table and mirrors it to an ini text. Loading splits the file into
 * lines, each of which may switch the section or append an entry; a change edits the table and
 * then rewrites the whole file through moderation_save. The loaded flag guards that file: saving
 * is refused until a load has succeeded or found no file. Lookups scan the table from the start,
 * and there is no lock, so calls must not overlap.
 */
#include "platform/moderation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/atomic_file.h"

namespace vantor::launcher {
namespace {

struct Table {
    ModerationEntry entries[kModerationMaxEntries];
    int count = 0;
    std::string path;
    bool loaded = false;
};
Table g_table;

// Each line starts with '#', so parse_line skips it, including the section names it mentions. The
// file is rebuilt from this text and the table, so comments added by hand do not outlast a save.
constexpr const char* kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

void trim(std::string& s) {
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    // Stripping '\r' as well lets files with Windows line ends parse the same way.
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    s = s.substr(b, e - b);
}

// cap must be at least 1, since cap - 1 would wrap at 0. Longer text is cut to cap - 1 bytes.
void copy_cut(char* dst, size_t cap, const char* src) {
    size_t n = std::strlen(src);
    if (n > cap - 1) n = cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

int find(const char* id) {
    for (int i = 0; i < g_table.count; ++i) {
        if (std::strcmp(g_table.entries[i].account_id, id) == 0) return i;
    }
    return -1;
}

// An id the file can hold: reading it back must give the same id. Control bytes end a line or
// vanish in the trim, '=' splits it, and a leading '#', ';' or '[' makes it a comment or header.
bool id_writable(const char* id) {
    if (!id || !*id) return false;
    if (id[0] == '#' || id[0] == ';' || id[0] == '[') return false;
    // Read as unsigned so that UTF-8 bytes from 0x80 up are not mistaken for control bytes.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(id); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F || *p == '=') return false;
    }
    // Trimming on read would change an id with edge blanks.
    const size_t n = std::strlen(id);
    return id[0] != ' ' && id[n - 1] != ' ';
}

// dst must have room for 64 bytes. A null label is stored as an empty one.
void store_label(char* dst, const char* label) {
    copy_cut(dst, 64, label ? label : "");
    for (char* p = dst; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) *p = ' ';
    }
    // Blanks at the ends would not survive the read's trim: the stored label matches the file.
    std::string t = dst;
    trim(t);
    copy_cut(dst, 64, t.c_str());
}

void parse_line(std::string line, int* section) {
    // A line reader stops at a NUL byte like any C text.
    if (size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    // The section number doubles as the entry's state. An unknown header sets 0, which drops the
    // lines after it until a known one appears.
    if (line[0] == '[') {
        *section = line == "[ignored]" ? 1 : line == "[blocked]" ? 2 : 0;
        return;
    }
    if (*section == 0 || g_table.count >= kModerationMaxEntries) return;
    std::string id = line, label;
    // Only the first '=' splits, so "42 = Ann=B" gives the id 42 and the label Ann=B. A line
    // without one is an id with an empty label.
    if (size_t eq = line.find('='); eq != std::string::npos) {
        id = line.substr(0, eq);
        label = line.substr(eq + 1);
    }
    trim(id);
    trim(label);
    // A longer id is skipped and not cut, since the cut text would name a different account.
    if (id.empty() || id.size() > 39) return;
    ModerationEntry& e = g_table.entries[g_table.count++];
    std::memset(&e, 0, sizeof e);
    copy_cut(e.account_id, sizeof e.account_id, id.c_str());
    copy_cut(e.label, sizeof e.label, label.c_str());
    e.state = *section;
}

std::string file_text() {
    std::string s = kHeader;
    // Entries are grouped by state because the section is the only place where the file records
    // it. A state with no entries gets no header.
    for (int state : {1, 2}) {
        bool any = false;
        for (int i = 0; i < g_table.count; ++i) {
            const ModerationEntry& e = g_table.entries[i];
            if (e.state != state) continue;
            if (!any) s += state == 1 ? "\n[ignored]\n" : "\n[blocked]\n";
            any = true;
            s += e.account_id;
            s += " = ";
            s += e.label;
            s += '\n';
        }
    }
    return s;
}

}  // namespace

const char* moderation_file_header() { return kHeader; }

void moderation_load_text(const char* text, size_t size) {
    g_table.count = 0;
    int section = 0;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && text[end] != '\n') ++end;
        // Lines are read in pieces of at most 511 characters, as a line reader would.
        for (size_t p = start;; p += 511) {
            // A line of 1200 characters gives pieces of 511, 511 and 178, each parsed as a line of
            // its own; an empty line gives one piece of length 0.
            const size_t n = end - p < 511 ? end - p : 511;
            parse_line(std::string(text + p, n), &section);
            if (p + 511 >= end) break;
        }
        start = end + 1;
    }
}

void moderation_load(const char* folder) {
    g_table.count = 0;
    // Stays false on a read error, which makes later saves fail instead of replacing the file.
    g_table.loaded = false;
    g_table.path = std::string((folder && *folder) ? folder : ".") + "/moderation.ini";
    std::vector<uint8_t> bytes;
    std::string why;
    switch (read_file(g_table.path, &bytes, &why, 16u << 20)) {
    case ReadStatus::missing:
        // With no file yet, saving is allowed, so the first change creates it.
        g_table.loaded = true;
        return;
    case ReadStatus::error:
        // Taking an unreadable file as empty would overwrite the player's list on the next change.
        std::fprintf(stderr, "[launcher] moderation list not read: %s\n", why.c_str());
        return;
    case ReadStatus::ok: break;
    }
    g_table.loaded = true;
    moderation_load_text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

int moderation_save() {
    if (!g_table.loaded) return -1;
    const std::string text = file_text();
    std::string why;
    if (!write_file_atomic(g_table.path,
                           std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &why))
        return -1;
    return 0;
}

int moderation_state(const char* id) {
    if (!id || !*id) return 0;
    const int i = find(id);
    return i < 0 ? 0 : g_table.entries[i].state;
}
int moderation_is_hidden(const char* id) { return moderation_state(id) != 0 ? 1 : 0; }
int moderation_is_blocked(const char* id) { return moderation_state(id) == 2 ? 1 : 0; }

// Changes the table first and then saves; a failed save does not undo the change. Setting the
// state an id already has still writes the file and reports a change.
int moderation_set(const char* id_in, const char* label, int state) {
    if (!id_in || !*id_in) return kModerationUnchanged;
    char id[40];
    copy_cut(id, sizeof id, id_in);
    if (!id_writable(id)) return kModerationRefused;
    if (state != 0 && state != 1 && state != 2) return kModerationRefused;
    const int i = find(id);
    if (i >= 0) {
        if (state == 0) {
            // The last entry fills the gap, so indexes used with moderation_get can shift after a
            // removal.
            g_table.entries[i] = g_table.entries[g_table.count - 1];
            --g_table.count;
        } else {
            g_table.entries[i].state = state;
            // A null or empty label keeps the stored one.
            if (label && *label) store_label(g_table.entries[i].label, label);
        }
    } else {
        if (state == 0) return kModerationUnchanged;
        if (g_table.count >= kModerationMaxEntries) return kModerationFull;
        ModerationEntry& e = g_table.entries[g_table.count++];
        std::memset(&e, 0, sizeof e);
        copy_cut(e.account_id, sizeof e.account_id, id);
        store_label(e.label, label);
        e.state = state;
    }
    return moderation_save() == 0 ? kModerationChanged : kModerationNotSaved;
}

int moderation_count() { return g_table.count; }

int moderation_get(int index, char* id, size_t id_cap, char* label, size_t label_cap, int* state) {
    if (index < 0 || index >= g_table.count) return 0;
    const ModerationEntry& e = g_table.entries[index];
    if (id && id_cap) copy_cut(id, id_cap, e.account_id);
    if (label && label_cap) copy_cut(label, label_cap, e.label);
    if (state) *state = e.state;
    return 1;
}

// The first pass measures the list without its terminator, so a caller can pass a null buffer,
// allocate the result plus 1 and call again.
int moderation_blocked_list(char* buffer, size_t capacity) {
    size_t full = 0;
    bool first = true;
    for (int i = 0; i < g_table.count; ++i) {
        if (g_table.entries[i].state != 2) continue;
        full += (first ? 0 : 1) + std::strlen(g_table.entries[i].account_id);
        first = false;
    }
    if (!buffer) return int(full);
    if (capacity >= 1) buffer[0] = 0;
    size_t used = 0;
    first = true;
    for (int i = 0; i < g_table.count; ++i) {
        if (g_table.entries[i].state != 2) continue;
        const char* id = g_table.entries[i].account_id;
        const size_t need = (first ? 0 : 1) + std::strlen(id);
        // Stops at the first id that does not fit. For "abc" and "de" the full length is 6:
        // capacity 7 holds both, while with 6 the second id needs 3 + 3 + 1 = 7, so only "abc" is
        // written.
        if (used + need + 1 > capacity) break;
        if (!first) buffer[used++] = ';';
        std::memcpy(buffer + used, id, std::strlen(id));
        used += std::strlen(id);
        buffer[used] = 0;
        first = false;
    }
    return int(full);
}

}  // namespace vantor::launcher
