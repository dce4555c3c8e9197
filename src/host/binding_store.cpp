// The gamepad binding store: load, repair and rewrite of the binding file.
#include "host/binding_store.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "common/atomic_file.h"
#include "host/input_config.h"

namespace vantor {

namespace {

// Longer values are cut to these sizes, except a line: one over 255 bytes is not parsed at all. A
// section name of 95 leaves room for "mapping." (8) plus a full id (39), so the section cap never
// shortens an id.
constexpr size_t kIdCap = 39, kNameCap = 63, kBindCap = 47, kPathCap = 1023, kLineCap = 255, kSectionCap = 95;

// A slot is free while its `spec` is null. Pointers handed out by hux_pad_binds_open point into
// this array, so the stores must not move.
PadBindStore g_stores[kPadMaxStores];

std::string cut(std::string_view s, size_t cap) { return std::string(s.substr(0, cap)); }
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
std::string_view trim(std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Bounds every loop over the spec's arrays and the fixed bind arrays: a count of 30 gives 24, a
// count of -1 gives 0.
int32_t bind_count(const PadBindSpec& spec) { return std::clamp(spec.count, 0, kPadMaxBinds); }
// An empty string means unbound throughout the store. `i` must be below bind_count, since the
// spec's array is indexed without a check.
std::string spec_default(const PadBindSpec& spec, int i) {
    return spec.defaults && spec.defaults[i] ? cut(spec.defaults[i], kBindCap) : std::string();
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\n\nb\n" gives "a", "" and "b". A carriage return stays on its line until the caller trims it.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Section name of a header line (text after '[' up to ']', lower case), or none.
bool header_name(std::string_view line, std::string* name) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] != '[') return false;
    std::string_view n = line.substr(1);
    // A header without its closing bracket still counts, with the rest of the line as its name.
    if (size_t close = n.find(']'); close != std::string_view::npos) n = n.substr(0, close);
    *name = lower(n.substr(0, kSectionCap));
    return true;
}
// Sections that write() drops from the old file because pad_binds_compose produces them anew. The
// dot matters: "mappings" belongs to someone else and is kept.
bool managed(const std::string& name) {
    return name == "mapping" || name == "gamepads" || name.rfind("mapping.", 0) == 0;
}

// The comparison is exact, and ids read from the file are in lower case, so a caller's id has to
// be in lower case to match them.
PadBindDevice* find_device(PadBindStore& s, std::string_view id) {
    if (id.empty()) return nullptr;
    for (PadBindDevice& d : s.devices)
        if (d.in_use && d.id == id) return &d;
    return nullptr;
}

// An id must come back the same from its "[mapping.<id>]" header and its "<id> = name" line:
// no brackets, '=', blanks or control bytes, no comment mark first (controller GUIDs are hex).
bool usable_id(std::string_view id) {
    if (id.empty() || id[0] == '#' || id[0] == ';') return false;
    for (const char c : id)
        if (c == '[' || c == ']' || c == '=' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

// An existing controller is found even when all slots are taken. Null means the id cannot be
// stored or no slot is free; parse() then keeps a controller section as overflow, and the setters
// give up without writing.
PadBindDevice* get_or_create(PadBindStore& s, std::string_view id) {
    if (PadBindDevice* d = find_device(s, id)) return d;
    if (!usable_id(id)) return nullptr;
    for (PadBindDevice& d : s.devices) {
        if (d.in_use) continue;
        d = PadBindDevice{};
        d.in_use = 1;
        d.deadzone = s.spec->default_deadzone;
        d.id = cut(id, kIdCap);
        // Copies the default mapping as it stands at this moment. While a file is being parsed, a
        // controller met before the [mapping] section therefore starts from the spec's defaults,
        // and later [mapping] lines do not reach it.
        for (int i = 0; i < kPadMaxBinds; ++i) d.binds[i] = s.mapping[i];
        return &d;
    }
    return nullptr;
}

// Unknown keys are ignored. Only the first item of a comma list counts: "A , back" is cut to "A "
// and stored as "a". The trim has to follow the cut at the comma, or the blank before it would
// stay in the bind.
void assign_bind(const PadBindSpec& spec, std::string* binds, std::string_view key, std::string_view value) {
    const std::string k = lower(key.substr(0, 31));
    for (int i = 0; i < bind_count(spec); ++i) {
        if (!spec.names || !spec.names[i] || k != spec.names[i]) continue;
        std::string_view v = value.substr(0, kBindCap);
        if (size_t comma = v.find(','); comma != std::string_view::npos) v = v.substr(0, comma);
        std::string t = lower(trim(v));
        // Both words become the empty string; pad_binds_compose writes that back as "none".
        if (t == "none" || t == "disabled") t.clear();
        binds[i] = t;
        return;
    }
}

// One repair can make another: putting a slot back on its default may leave a second slot
// holding that default twice. The passes go on until nothing changes (each change puts one slot
// on its default, so there are at most as many as slots), so a file read twice reads the same.
bool repair(const PadBindSpec& spec, std::string* binds) {
    // The window is clipped to the binds in use: start 4 with 8 unique binds and a count of 10
    // covers slots 4 to 9.
    const int start = std::max(spec.unique_start, 0);
    const int end = std::min({bind_count(spec), kPadMaxBinds, start + std::max(spec.unique_count, 0)});
    bool changed = false;
    // Example with defaults a, b, c and binds b, c, c: the first pass leaves slot 0, as slot 1
    // does not hold b yet, then puts slot 1 back to b. Only the second pass sees slot 0 clash with
    // it and restores a.
    for (bool pass_changed = true; pass_changed;) {
        pass_changed = false;
        for (int i = start; i < end; ++i) {
            const std::string di = spec_default(spec, i);
            // Unbound slots and slots on their own default are never changed, which is what makes
            // the passes end.
            if (binds[i].empty() || binds[i] == di) continue;
            for (int j = start; j < end; ++j) {
                if (j == i) continue;
                const std::string dj = spec_default(spec, j);
                // A slot gives way only to one that holds that value as its own default. Two slots
                // sharing a value that is the default of neither both keep it.
                if (dj == binds[i] && binds[j] == dj) {
                    binds[i] = di;
                    pass_changed = changed = true;
                    break;
                }
            }
        }
    }
    return changed;
}

// A name as read: cut to its capacity, then without the blanks the cut left at its end (they
// would not read back).
std::string name_of(std::string_view value) { return std::string(trim(value.substr(0, kNameCap))); }

// parse() only adds to what it finds, so this must run before it; otherwise a second load would
// append the overflow sections again and keep controllers the file no longer has.
void clear_for_load(PadBindStore& s) {
    for (int i = 0; i < kPadMaxBinds; ++i) s.mapping[i] = i < bind_count(*s.spec) ? spec_default(*s.spec, i) : "";
    for (PadBindDevice& d : s.devices) d = PadBindDevice{};
    s.overflow.clear();
}

// Walks the lines with three pieces of state set by the last header: the section name, its
// controller if it has one, and whether the section is being kept as overflow. Lines before the
// first header match no section and have no effect here.
void parse(PadBindStore& s, std::string_view text) {
    std::string section;
    PadBindDevice* device = nullptr;
    bool overflowing = false;
    for (std::string_view raw : split_lines(text)) {
        // A text ends at a NUL byte, as it does for every reader of these files.
        if (const size_t nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
        // The length is that of the raw line, with its blanks and any carriage return; exactly 255
        // bytes is still parsed.
        if (raw.size() > kLineCap) {  // over-long: skipped whole, never split
            if (overflowing) s.overflow += std::string(raw) + "\n";
            continue;
        }
        std::string_view line = trim(raw);
        // Comments inside an overflow section are kept with it, but blank lines are not;
        // pad_binds_compose puts one blank line after the whole overflow text.
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            if (overflowing && !line.empty()) s.overflow += std::string(raw) + "\n";
            continue;
        }
        if (line[0] == '[') {
            std::string name;
            header_name(line, &name);
            section = name;
            device = nullptr;
            // Any new header ends the overflow section before it, so sections of other owners
            // never get into that text.
            overflowing = false;
            // More than 8 characters means there is an id after "mapping."; a bare "[mapping.]"
            // gets no controller and its lines are ignored.
            if (section.size() > 8 && section.rfind("mapping.", 0) == 0) {
                const std::string_view id = std::string_view(section).substr(8, kIdCap);
                device = get_or_create(s, id);
                // Reached when the slots are full and also when the id is unusable; both kinds of
                // section survive a rewrite as raw text.
                if (!device) {
                    overflowing = true;
                    s.overflow += std::string(raw) + "\n";
                }
            }
            continue;
        }
        if (overflowing) {
            s.overflow += std::string(raw) + "\n";
            continue;
        }
        // The first '=' splits the line, so a value may contain more of them but a key cannot.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        if (section == "mapping") {
            assign_bind(*s.spec, s.mapping, key, value);
        } else if (device) {
            const std::string k = lower(key.substr(0, 31));
            if (k == "deadzone") {
                device->deadzone = std::clamp(ini_integer(value), 0, 100);
            } else if (k == "name_custom") {
                device->name_custom = ini_integer(value) != 0;
            } else if (k == "name") {
                // Fills the name only if none is set, while a [gamepads] line below always sets
                // it. The [gamepads] name therefore wins whichever comes first, and it is the only
                // place the name is written back to.
                if (device->name.empty()) device->name = name_of(value);
            } else {
                assign_bind(*s.spec, device->binds, key, value);
            }
        } else if (section == "gamepads") {
            const std::string id = lower(key.substr(0, kIdCap));
            // A name line alone is enough to create the controller, which then takes a slot before
            // the controllers whose sections come later.
            if (PadBindDevice* d = get_or_create(s, id)) d->name = name_of(value);
        }
    }
}

// In the loop repair() stands left of the `||`, so it runs for each controller even after an
// earlier one has changed.
bool repair_all(PadBindStore& s) {
    bool changed = repair(*s.spec, s.mapping);
    for (PadBindDevice& d : s.devices)
        if (d.in_use) changed = repair(*s.spec, d.binds) || changed;
    return changed;
}

// Rebuilds the file from two sources: the sections of other owners as they are on disk now, and
// the store's own sections from memory. A failed write is only reported; the change stays in
// memory.
void write(PadBindStore& s) {
    std::vector<uint8_t> old;
    std::string error;
    const ReadStatus st = read_file(s.path, &old, &error);
    // Stopping here protects the rest of the file: without its old text, a rewrite would lose the
    // sections the store does not own.
    if (st == ReadStatus::error) {
        if (!s.unreadable)
            std::fprintf(stderr, "[pad_binds] %s cannot be read (%s); left as it is\n", s.path.c_str(), error.c_str());
        s.unreadable = true;
        return;
    }
    // Kept text goes ahead of the store's sections, so a foreign section that stood after
    // [mapping] moves before it on the first rewrite.
    std::string kept;
    bool kept_text = false;  // a line that is not blank
    if (st == ReadStatus::ok) {
        // Changes only at a header, so text before the first header is kept. Overflow sections are
        // dropped here as well and come back from the store, which keeps them from appearing
        // twice.
        bool drop = false;
        for (std::string_view line : split_lines(std::string_view(reinterpret_cast<const char*>(old.data()), old.size()))) {
            std::string name;
            if (header_name(line, &name)) drop = managed(name);
            // The blank lines of the store's own sections go with them; those of the rest of
            // the file (the header's paragraphs) stay where they are.
            if (drop) continue;
            kept += std::string(line) + "\n";
            kept_text |= !trim(line).empty();
        }
    }
    // The header is used when nothing but blank lines would be kept, as with a new file or one
    // holding only the store's own sections.
    if (!kept_text && s.spec->header && *s.spec->header) kept = s.spec->header;
    const std::string text = kept + pad_binds_compose(s);
    if (!write_file_atomic(s.path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error))
        std::fprintf(stderr, "[pad_binds] cannot write %s: %s\n", s.path.c_str(), error.c_str());
}

// A store is matched by the address of its spec, not its contents, and keeps that pointer: callers
// must pass the same object each time and keep it alive. A null spec would match a free slot, so
// callers refuse it first.
PadBindStore* claim(const PadBindSpec* spec) {
    for (PadBindStore& s : g_stores)
        if (s.spec == spec) return &s;
    for (PadBindStore& s : g_stores) {
        if (s.spec) continue;
        s = PadBindStore{};
        s.spec = spec;
        return &s;
    }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise HUX_PAD_MAX_STORES\n",
                 static_cast<const void*>(spec));
    return nullptr;
}

// `size` counts bytes including the terminator: "abcdef" into 4 bytes gives "abc".
void copy_out(const std::string& text, char* out, int32_t size) {
    if (!out || size < 1) return;
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

std::string pad_binds_compose(const PadBindStore& s) {
    const PadBindSpec& spec = *s.spec;
    const int n = bind_count(spec);
    int width = spec.key_width;
    if (width <= 0) {
        // 11 is the length of "name_custom", the longer of the two fixed keys, so the '=' signs
        // line up even when all bind names are short.
        width = 11;
        for (int i = 0; i < n; ++i)
            if (spec.names && spec.names[i]) width = std::max(width, int(std::strlen(spec.names[i])));
    }
    std::string out;
    char line[256];
    bool named = false;
    // Only named controllers are listed, and their lines come first. On the next load they take
    // the lower slots, so the order seen by hux_pad_binds_device_at can change.
    for (const PadBindDevice& d : s.devices) named |= d.in_use && !d.name.empty();
    if (named) {
        out += "[gamepads]\n";
        for (const PadBindDevice& d : s.devices)
            if (d.in_use && !d.name.empty()) out += d.id + " = " + d.name + "\n";
        out += "\n";
    }
    auto binds = [&](const std::string* b) {
        for (int i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "%-*s = %s\n", width, spec.names && spec.names[i] ? spec.names[i] : "",
                          b[i].empty() ? "none" : b[i].c_str());
            out += line;
        }
    };
    out += "[mapping]\n";
    binds(s.mapping);
    out += "\n";
    for (const PadBindDevice& d : s.devices) {
        if (!d.in_use) continue;
        out += "[mapping." + d.id + "]\n";
        std::snprintf(line, sizeof line, "%-*s = %d\n", width, "deadzone", std::clamp(d.deadzone, 0, 100));
        out += line;
        std::snprintf(line, sizeof line, "%-*s = %d\n", width, "name_custom", d.name_custom ? 1 : 0);
        out += line;
        binds(d.binds);
        out += "\n";
    }
    // If a controller has been forgotten, the next load can give its slot to one of these
    // sections.
    if (!s.overflow.empty()) out += s.overflow + "\n";
    return out;
}

// The store must already have its spec. Its path and loaded flag are left alone.
bool pad_binds_load_text(PadBindStore* store, const std::string& text) {
    clear_for_load(*store);
    parse(*store, text);
    return repair_all(*store);
}

void pad_binds_reset_all_for_tests() {
    for (PadBindStore& s : g_stores) s = PadBindStore{};
}

PadBindStore* hux_pad_binds_open(const PadBindSpec* spec, const char* path) {
    if (!spec) return nullptr;
    PadBindStore* s = claim(spec);
    if (!s) return nullptr;
    // The store holds one file at a time: another path for the same spec replaces its contents. A
    // null path never takes this shortcut, so the file is read again on each such call.
    if (s->loaded && path && !s->path.empty() && s->path == path) return s;
    s->path = cut(path ? path : "input.ini", kPathCap);
    s->loaded = 0;
    clear_for_load(*s);
    std::vector<uint8_t> data;
    std::string error;
    const ReadStatus st = read_file(s->path, &data, &error);
    if (st == ReadStatus::error) {
        if (!s->unreadable)
            std::fprintf(stderr, "[pad_binds] %s cannot be read (%s); default bindings in use, file left as it is\n",
                         s->path.c_str(), error.c_str());
        s->unreadable = true;
        repair_all(*s);
        // Marked as loaded although the read failed, so later calls with the same path work on the
        // defaults instead of trying the file each time.
        s->loaded = 1;
        return s;
    }
    s->unreadable = false;
    const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
    parse(*s, text);
    const bool changed = repair_all(*s);
    // A file is left untouched only if it was read, needed no repair and passes the marker test. A
    // missing file goes on to write(), which creates it.
    if (st == ReadStatus::ok && !changed) {
        // Without markers any file counts as current. Otherwise one line starting with any one
        // marker is enough; the match is case-sensitive and ignores leading blanks.
        bool current = !spec->markers || !spec->markers[0];
        if (!current) {
            for (std::string_view line : split_lines(text)) {
                if (line.size() > kLineCap) continue;
                while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
                for (const char* const* m = spec->markers; *m && !current; ++m)
                    current = line.rfind(*m, 0) == 0;
                if (current) break;
            }
        }
        if (current) {
            s->loaded = 1;
            return s;
        }
    }
    write(*s);
    s->loaded = 1;
    return s;
}

// Clearing the flag defeats the shortcut in hux_pad_binds_open, so memory is replaced by what the
// file holds.
void hux_pad_binds_reload(const PadBindSpec* spec, const char* path) {
    if (!spec) return;
    if (PadBindStore* s = claim(spec)) s->loaded = 0;
    hux_pad_binds_open(spec, path);
}

void hux_pad_binds_set_device(const PadBindSpec* spec, const char* path, const char* id, const char* device_name,
                              int32_t deadzone) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    if (!s || !id || !*id) return;
    PadBindDevice* d = get_or_create(*s, id);
    if (!d) return;
    // The generic name "Gamepad" is never stored, and a detected name replaces a custom one only
    // if that is empty.
    if (device_name && *device_name && std::strcmp(device_name, "Gamepad") != 0 && (!d->name_custom || d->name.empty()))
        d->name = cut(device_name, kNameCap);
    // A negative dead zone keeps the current value; 150 becomes 100.
    if (deadzone >= 0) d->deadzone = std::min(deadzone, 100);
    write(*s);
}

void hux_pad_binds_set_device_name(const PadBindSpec* spec, const char* path, const char* id, const char* name,
                                   int32_t custom, int32_t deadzone) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    if (!s || !id || !*id) return;
    PadBindDevice* d = get_or_create(*s, id);
    if (!d) return;
    if (name && *name) d->name = cut(name, kNameCap);
    d->name_custom = custom != 0;
    // Unlike hux_pad_binds_set_device, a negative value here puts the dead zone back on the spec's
    // default.
    d->deadzone = std::clamp(deadzone < 0 ? spec->default_deadzone : deadzone, 0, 100);
    write(*s);
}

void hux_pad_binds_rename_device(const PadBindSpec* spec, const char* path, const char* id, const char* name) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    if (!s || !id || !*id || !name || !*name) return;
    PadBindDevice* d = get_or_create(*s, id);
    if (!d) return;
    d->name = cut(name, kNameCap);
    // The mark stops hux_pad_binds_set_device from replacing the name when the controller is next
    // reported.
    d->name_custom = 1;
    write(*s);
}

void hux_pad_binds_forget_device(const PadBindSpec* spec, const char* path, const char* id) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    if (!s || !id) return;
    // Looks up without creating, so forgetting an unknown controller neither takes a slot nor
    // rewrites the file.
    PadBindDevice* d = find_device(*s, id);
    if (!d) return;
    *d = PadBindDevice{};
    write(*s);
}

void hux_pad_binds_bind_text(const PadBindSpec* spec, const char* path, const char* id, int32_t index, char* out,
                             int32_t size) {
    if (!out || size < 1) return;
    PadBindStore* s = hux_pad_binds_open(spec, path);
    std::string text;
    if (s && index >= 0 && index < bind_count(*spec)) {
        // An unknown controller shows the default mapping. A known one shows its own bind even
        // when that is empty, which reads "(unbound)".
        const PadBindDevice* d = id && *id ? find_device(*s, id) : nullptr;
        text = d ? d->binds[index] : s->mapping[index];
    }
    copy_out(text.empty() ? "(unbound)" : text, out, size);
}

void hux_pad_binds_bind(const PadBindSpec* spec, const char* path, const char* id, int32_t index, int32_t kind,
                        int32_t code, int32_t sign) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    if (!s || !id || !*id || index < 0 || index >= bind_count(*spec)) return;
    PadBindDevice* d = get_or_create(*s, id);
    if (!d) return;
    // Stays empty for any kind other than 1 or 2, and for a button SDL has no name for, which
    // unbinds the slot.
    std::string text;
    if (kind == 1) {
        const char* n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code));
        text = n ? n : "";
    } else if (kind == 2) {
        const char* n = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(code));
        // The direction is part of the text: the left stick's horizontal axis with sign -1 gives
        // "leftx-", and a sign of 0 counts as positive.
        text = std::string(n ? n : "axis") + (sign < 0 ? '-' : '+');
    }
    d->binds[index] = cut(text, kBindCap);
    write(*s);
}

void hux_pad_binds_reset_device(const PadBindSpec* spec, const char* path, const char* id) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    if (!s || !id || !*id) return;
    PadBindDevice* d = get_or_create(*s, id);
    if (!d) return;
    // Goes back to the spec's defaults, not to the player's [mapping] section. The name and dead
    // zone stay.
    for (int i = 0; i < kPadMaxBinds; ++i) d->binds[i] = i < bind_count(*spec) ? spec_default(*spec, i) : "";
    write(*s);
}

// Controllers kept as overflow text are not counted.
int32_t hux_pad_binds_device_count(const PadBindSpec* spec, const char* path) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    if (!s) return 0;
    int32_t n = 0;
    for (const PadBindDevice& d : s->devices) n += d.in_use ? 1 : 0;
    return n;
}

bool hux_pad_binds_device_at(const PadBindSpec* spec, const char* path, int32_t n, char* id, int32_t id_size,
                             char* name, int32_t name_size) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    if (!s || n < 0) return false;
    for (const PadBindDevice& d : s->devices) {
        // `n` goes down only for slots in use, as the first test skips the decrement. With slots 0
        // and 2 in use and n = 1, slot 0 takes it to 0, slot 1 leaves it alone and slot 2 is the
        // match.
        if (!d.in_use || n-- != 0) continue;
        copy_out(d.id, id, id_size);
        // Unnamed controllers are told apart by the last 8 characters of their id, so one ending
        // in 12345678 shows as "Controller …12345678".
        std::string shown;
        if (!d.name.empty() && d.name != "Gamepad")
            shown = d.name;
        else if (d.id.size() >= 8)
            shown = "Controller \xE2\x80\xA6" + d.id.substr(d.id.size() - 8);
        else
            shown = "Controller";
        copy_out(shown, name, name_size);
        return true;
    }
    return false;
}

// Gives the stored name without the "Controller" fallback of hux_pad_binds_device_at; an unknown
// controller gives an empty string.
void hux_pad_binds_device_name(const PadBindSpec* spec, const char* path, const char* id, char* out, int32_t size) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    const PadBindDevice* d = s && id ? find_device(*s, id) : nullptr;
    copy_out(d ? d->name : std::string(), out, size);
}

bool hux_pad_binds_has_custom_name(const PadBindSpec* spec, const char* path, const char* id) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    const PadBindDevice* d = s && id ? find_device(*s, id) : nullptr;
    return d && d->name_custom;
}

int32_t hux_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* id) {
    PadBindStore* s = hux_pad_binds_open(spec, path);
    const PadBindDevice* d = s && id && *id ? find_device(*s, id) : nullptr;
    // An unknown controller gets the spec's default as it is; only a stored value is clamped.
    if (!d) return spec ? spec->default_deadzone : 0;
    return std::clamp(d->deadzone, 0, 100);
}

void hux_pad_binds_path_beside(const char* settings_path, const char* file_name, char* out, int32_t size) {
    if (!out || size < 1 || !file_name || !*file_name) return;
    std::string dir;
    if (settings_path) {
        const std::string p(settings_path);
        // Either kind of slash ends the directory: "cfg/settings.ini" with "input.ini" gives
        // "cfg/input.ini". Without a slash the result is the bare file name.
        const size_t cut_at = p.find_last_of("/\\");
        if (cut_at != std::string::npos) dir = p.substr(0, cut_at + 1);
    }
    copy_out(dir + file_name, out, size);
}

}  // namespace vantor
