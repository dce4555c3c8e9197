// The settings menu's model: sections and pages from the items' section paths, navigation,
// value changes through the descriptor's callbacks, toast, confirmation and text editing.
#include "host/menu/settings_menu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace vantor {

namespace {

constexpr float kDefaultDim = 150.0f / 255.0f;

// The item's section path: "Settings" for null or empty, null for a path that puts it nowhere.
const char* item_section(const SettingsMenuItem& item) {
    if (!item.section || !*item.section) return "Settings";
    // A leading slash would give the section an empty name.
    if (item.section[0] == '/') return nullptr;
    return item.section;
}

// Guards the reads of sections[section]. It is also false for a null menu and for a menu without
// sections.
bool section_valid(const SettingsMenu* m) { return m && m->section < m->section_count; }

// Builds the full path that items on the current page carry: section "Video" with page path
// "Advanced" gives "Video/Advanced". The section must be valid.
std::string page_base(const SettingsMenu* m) {
    std::string base = m->sections[m->section];
    if (m->page_path[0]) {
        base += '/';
        base += m->page_path;
    }
    return base;
}

// Truncates to fit and terminates; null text is written as an empty string.
void copy_text(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    std::snprintf(out, size, "%s", text ? text : "");
}

// Empty or null text clears the current toast, since its frame count becomes 0.
void set_toast(SettingsMenu* m, const char* text, uint32_t frames) {
    copy_text(m->toast, sizeof m->toast, text);
    m->toast_frames = m->toast[0] ? frames : 0;
    m->toast_carry = 0.0f;
}

// The shared end of a successful change, for values and for text. `changed` runs last, so a toast
// it shows itself replaces the one set here.
void stored(SettingsMenu* m, const SettingsMenuItem* item) {
    const char* text = m->desc.stored_text ? m->desc.stored_text(m->desc.user, item) : nullptr;
    set_toast(m, text ? text : "Saved", kSettingsMenuToastFrames);
    m->pending_confirm = nullptr;
    if (m->desc.changed) m->desc.changed(m->desc.user);
}

// Items are the same when their id texts match, whatever their addresses. A null item or a missing
// id counts as an empty id.
bool same_id(const SettingsMenuItem* a, const SettingsMenuItem* b) {
    const char* x = a && a->id ? a->id : "";
    const char* y = b && b->id ? b->id : "";
    return std::strcmp(x, y) == 0;
}

// The row is an item that is not enabled (sub-pages never are).
bool row_disabled(const SettingsMenu* m, uint64_t row) {
    const SettingsMenuItem* item = nullptr;
    const char* sub = nullptr;
    size_t len = 0;
    settings_menu_page_rows(m, row, &item, &sub, &len);
    return item && !settings_menu_item_enabled(m, item);
}

// Moves one row with wrap-around, stepping over disabled rows if the flag asks for it. After n
// steps it is back at the start, so with every row disabled the selection stays where it was.
void move_row(SettingsMenu* m, int direction) {
    const uint64_t n = settings_menu_page_rows(m, kSettingsMenuAllRows, nullptr, nullptr, nullptr);
    if (n == 0) return;
    const bool skip = (m->desc.menu_flags & kSettingsMenuSkipDisabled) != 0;
    // A selection past the end of the page restarts from row 0.
    uint64_t idx = m->row >= n ? 0 : m->row;
    for (uint64_t step = 0; step < n; ++step) {
        // Adding n before subtracting keeps the unsigned index from wrapping below zero: going up
        // from row 0 of 3 gives (0 + 3 - 1) % 3 = 2.
        idx = direction > 0 ? (idx + 1) % n : (idx + n - 1) % n;
        if (!skip || !row_disabled(m, idx)) {
            m->row = idx;
            return;
        }
    }
}

// m->section is left alone, so the list comes back with the same section highlighted.
void go_to_section_list(SettingsMenu* m) {
    m->focus_rows = 0;
    m->row = 0;
    m->page_path[0] = 0;
    m->page_depth = 0;
}

// The % operator keeps the sign of the dividend, so -1 % 4 is -1; the second step turns it into 3.
int64_t positive_mod(int64_t a, int64_t n) { return ((a % n) + n) % n; }

// An action with a confirmation text takes two accepts: the first shows the text, and the second
// runs the action if it comes for the same item while the toast still has frames left. Left, Right
// and key repeat do nothing.
void run_action(SettingsMenu* m, const SettingsMenuItem* item, uint64_t index, bool accept, bool repeat) {
    if (!accept || repeat || !m->desc.activate) return;
    // confirm_texts runs parallel to desc.items, so `index` must be the item's position in that
    // array.
    const char* confirm = m->confirm_texts && m->owned_items ? m->confirm_texts[index] : nullptr;
    if (confirm) {
        if (!m->pending_confirm || m->toast_frames == 0 || !same_id(m->pending_confirm, item)) {
            set_toast(m, confirm, kSettingsMenuConfirmFrames);
            m->pending_confirm = item;
            return;
        }
        m->pending_confirm = nullptr;
    }
    // On false, the toast and the pending confirmation stay as they are after the callback, so a
    // callback can ask its own question through settings_menu_confirm and return false.
    if (m->desc.activate(m->desc.user, item)) {
        set_toast(m, "Done", kSettingsMenuToastFrames);
        m->pending_confirm = nullptr;
    }
}

// Reads the current value, works out the next by item kind and stores it if it differs. The sums
// use 64 bits, so values near the int32 limits do not overflow before they are wrapped or clamped.
void change_value(SettingsMenu* m, const SettingsMenuItem* item, int32_t direction, bool repeat) {
    if (!m->desc.set || !m->desc.get) return;
    int32_t value = 0;
    if (!m->desc.get(m->desc.user, item, &value)) return;
    int64_t next = value;
    switch (item->kind) {
        case kSettingsToggle:
            // Key repeat is ignored, or a held key would flip the toggle back and forth.
            if (repeat) return;
            next = value == 0 ? 1 : 0;
            break;
        case kSettingsChoice: {
            // Without an explicit count the choices are the integers from min to max: 0 to 3 makes
            // 4.
            const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
            if (n < 1) return;
            if (item->choice_values) {
                // A current value missing from the list is treated as the first choice, so a step
                // forward leads to the second.
                int64_t k = 0;
                for (int64_t i = 0; i < n; ++i)
                    if (item->choice_values[i] == value) {
                        k = i;
                        break;
                    }
                // Wraps at both ends: going back from index 0 of 3 gives (0 - 1 + 3) % 3 = 2.
                next = item->choice_values[direction >= 0 ? (k + 1) % n : (k - 1 + n) % n];
            } else {
                // Works on the offset from min. With min 1 and 3 choices, going forward from 3
                // gives 1 + (3 + 3 - 1 + 1) % 3 = 1.
                next = item->min + positive_mod(n + int64_t(value) - item->min + (direction >= 0 ? 1 : -1), n);
            }
            break;
        }
        case kSettingsRange: {
            const int64_t s = item->step < 1 ? 1 : item->step;
            // Ranges stop at their ends and do not wrap: 95 with step 10 and max 100 goes to 105
            // and is cut to 100. A step below 1 counts as 1.
            next = direction < 0 ? int64_t(value) - s : int64_t(value) + s;
            if (next < item->min) next = item->min;
            if (next > item->max) next = item->max;
            break;
        }
        default: return;
    }
    // At the end of a range or with a single choice nothing changes, so there is no store and no
    // toast.
    if (next == value) return;
    if (m->desc.set(m->desc.user, item, int32_t(next))) stored(m, item);
}

}  // namespace

// Copies the descriptor but not the item array it points to, so the items must outlive the menu.
// Returns null for an empty descriptor or when memory runs out.
SettingsMenu* settings_menu_new(const SettingsMenuDescriptor* desc) {
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    auto* m = static_cast<SettingsMenu*>(std::calloc(1, sizeof(SettingsMenu)));
    if (!m) return nullptr;
    m->desc = *desc;
    // An item adds at most one section, so item_count slots are enough.
    m->sections = static_cast<char**>(std::calloc(size_t(desc->item_count), sizeof(char*)));
    if (!m->sections) {
        std::free(m);
        return nullptr;
    }
    for (uint64_t i = 0; i < desc->item_count; ++i) {
        const char* sec = item_section(desc->items[i]);
        if (!sec) continue;
        // The section is the path up to the first slash: "Video/Advanced" gives the 5 characters
        // of "Video". Sections are listed in the order of their first item.
        const size_t len = std::strcspn(sec, "/");
        bool seen = false;
        for (uint64_t s = 0; s < m->section_count && !seen; ++s)
            seen = std::strlen(m->sections[s]) == len && std::memcmp(m->sections[s], sec, len) == 0;
        if (seen) continue;
        char* copy = static_cast<char*>(std::malloc(len + 1));
        if (!copy) {
            // Undoes the partial build, freeing the names copied so far before the array that
            // holds them.
            for (uint64_t s = 0; s < m->section_count; ++s) std::free(m->sections[s]);
            std::free(m->sections);
            std::free(m);
            return nullptr;
        }
        std::memcpy(copy, sec, len);
        copy[len] = 0;
        m->sections[m->section_count++] = copy;
    }
    m->dim = kDefaultDim;
    m->opacity = 1.0f;
    return m;
}

void settings_menu_free(SettingsMenu* m) {
    if (!m) return;
    // A menu freed while open still reports its closing, and does so before anything is released,
    // so the callback runs with the menu intact.
    if (m->open && m->desc.open_changed) m->desc.open_changed(m->desc.user, false);
    for (uint64_t s = 0; s < m->section_count; ++s) std::free(m->sections[s]);
    std::free(m->sections);
    // These arrays are released with std::free, so whoever fills them must allocate with the
    // malloc family. Unused ones are null from calloc.
    std::free(m->owned_items);
    std::free(m->view_mode_labels);
    std::free(m->view_mode_values);
    std::free(m->confirm_texts);
    std::free(m);
}

bool settings_menu_is_open(const SettingsMenu* m) { return m && m->open; }

// On a menu that is already open this goes back to the section list without a second open_changed
// call.
void settings_menu_open(SettingsMenu* m) {
    if (!m) return;
    go_to_section_list(m);
    if (!m->open) {
        m->open = 1;
        if (m->desc.open_changed) m->desc.open_changed(m->desc.user, true);
    }
}

void settings_menu_close(SettingsMenu* m) {
    if (!m) return;
    m->text_editing = 0;
    // A confirmation prompt must not outlive the menu, so it is cleared with its toast. Other
    // toasts keep their remaining frames.
    if (m->pending_confirm) {
        m->toast[0] = 0;
        m->toast_frames = 0;
        m->toast_carry = 0.0f;
        m->pending_confirm = nullptr;
    }
    if (m->open) {
        // Cleared before the callback, so settings_menu_is_open already answers false inside it.
        m->open = 0;
        go_to_section_list(m);
        if (m->desc.open_changed) m->desc.open_changed(m->desc.user, false);
    }
}

bool settings_menu_text_editing(const SettingsMenu* m) { return m && m->open && m->text_editing; }

// Returns whether the menu consumed the input. Closed, it takes just a fresh press of the toggle;
// open, it takes everything, including releases and unknown inputs, so nothing leaks through to
// the host.
bool settings_menu_handle_input(SettingsMenu* m, int32_t input, bool pressed, bool repeat) {
    if (!m) return false;
    if (!m->open) {
        if (input != kMenuToggle || !pressed || repeat) return false;
        settings_menu_open(m);
        return true;
    }
    if (!pressed || input < 0 || input > kMenuAccept) return true;
    switch (input) {
        case kMenuToggle:
            if (!repeat) settings_menu_close(m);
            break;
        case kMenuBack:
            // A held Back key acts once, so it cannot run through the pages and close the menu.
            // Each press goes up one level: sub-page, section rows, section list, closed.
            if (repeat) break;
            if (!m->focus_rows) {
                settings_menu_close(m);
            } else if (m->page_path[0]) {
                settings_menu_leave_page(m);
            } else {
                m->focus_rows = 0;
                m->row = 0;
                m->page_depth = 0;
            }
            break;
        case kMenuUp:
        case kMenuDown: {
            const int dir = input == kMenuUp ? -1 : 1;
            if (!m->focus_rows) {
                // With no sections the modulo below would divide by zero.
                if (m->section_count)
                    m->section = dir > 0 ? (m->section + 1) % m->section_count
                                         : (m->section + m->section_count - 1) % m->section_count;
            } else {
                move_row(m, dir);
            }
            break;
        }
        case kMenuLeft:
        case kMenuRight:
            if (m->focus_rows) settings_menu_adjust(m, input == kMenuLeft ? -1 : 1, false, repeat);
            break;
        case kMenuAccept:
            if (m->focus_rows) {
                settings_menu_adjust(m, 1, true, repeat);
            } else if (!repeat && section_valid(m)) {
                // Opens the highlighted section at its top page, the same steps as
                // settings_menu_enter_section.
                m->focus_rows = 1;
                m->page_path[0] = 0;
                m->page_depth = 0;
                settings_menu_select_first_enabled(m);
            }
            break;
        default: break;
    }
    return true;
}

// Acts on the selected row: opens a sub-page, runs an action, starts text editing or changes a
// value. `accept` tells the accept key from Left and Right.
void settings_menu_adjust(SettingsMenu* m, int32_t direction, bool accept, bool repeat) {
    if (!section_valid(m)) return;
    const SettingsMenuItem* item = nullptr;
    const char* sub = nullptr;
    size_t len = 0;
    settings_menu_page_rows(m, m->row, &item, &sub, &len);
    if (sub) {
        // Left and Right do nothing on a sub-page row.
        if (accept && !repeat) settings_menu_enter_page(m, m->row);
        return;
    }
    if (!item || !settings_menu_item_enabled(m, item)) return;
    switch (item->kind) {
        // The subtraction is valid because settings_menu_page_rows returns pointers into
        // desc.items.
        case kSettingsAction: run_action(m, item, uint64_t(item - m->desc.items), accept, repeat); break;
        case kSettingsText:
            if (!accept || repeat) return;
            m->edit_buffer[0] = 0;
            // A failed read may have left part of a text behind, so the buffer is emptied again;
            // the last byte is then forced to zero in case the callback did not terminate it.
            if (!m->desc.get_text || !m->desc.get_text(m->desc.user, item, m->edit_buffer, sizeof m->edit_buffer))
                m->edit_buffer[0] = 0;
            m->edit_buffer[sizeof m->edit_buffer - 1] = 0;
            m->text_editing = 1;
            break;
        default: change_value(m, item, direction, repeat); break;
    }
}

// Walks the items once and numbers the rows of the current page: an item on the page is a row, and
// so is each sub-page, at the place of its first item. If `want` is found, the matching out
// pointer is set; otherwise the return value is the row count, which is why kSettingsMenuAllRows
// serves for counting. Items at "Video", "Video/Advanced" and "Video/Advanced" make two rows on
// page "Video".
uint64_t settings_menu_page_rows(const SettingsMenu* m, uint64_t want, const SettingsMenuItem** out_item,
                                 const char** out_sub, size_t* out_len) {
    if (out_item) *out_item = nullptr;
    if (out_sub) *out_sub = nullptr;
    if (out_len) *out_len = 0;
    if (!section_valid(m)) return 0;
    const std::string base = page_base(m);
    // Sub-page names already yielded on this page; pages are short, so a linear scan will do.
    constexpr size_t kSeenMax = 64;
    std::string_view seen[kSeenMax];
    size_t seen_count = 0;
    uint64_t rows = 0;
    for (uint64_t i = 0; i < m->desc.item_count; ++i) {
        const SettingsMenuItem& item = m->desc.items[i];
        const char* sec = item_section(item);
        if (!sec) continue;
        const std::string_view s(sec);
        if (s == base) {
            if (rows == want) {
                if (out_item) *out_item = &item;
                return rows;
            }
            ++rows;
            continue;
        }
        // The slash check keeps "VideoExtra" off the page "Video", and the size check demands a
        // name after the slash.
        if (s.size() <= base.size() + 1 || s.compare(0, base.size(), base) != 0 || s[base.size()] != '/') continue;
        std::string_view name = s.substr(base.size() + 1);
        // Just the next path component counts: on page "Video", "Video/Advanced/Shadows" shows up
        // as "Advanced".
        name = name.substr(0, name.find('/'));
        bool dup = false;
        for (size_t k = 0; k < seen_count && !dup; ++k) dup = seen[k] == name;
        if (dup) continue;
        if (seen_count < kSeenMax) seen[seen_count++] = name;
        if (rows == want) {
            // The name points into the item's section text and may be followed by more path, so
            // callers must use the length.
            if (out_sub) *out_sub = name.data();
            if (out_len) *out_len = name.size();
            return rows;
        }
        ++rows;
    }
    return rows;
}

// The checks come before the first write, so a false result leaves the menu unchanged. The depth
// limit also bounds the index into saved_rows.
bool settings_menu_enter_page(SettingsMenu* m, uint64_t row) {
    if (!m || m->page_depth >= kSettingsMenuMaxDepth || !section_valid(m)) return false;
    const SettingsMenuItem* item = nullptr;
    const char* sub = nullptr;
    size_t len = 0;
    settings_menu_page_rows(m, row, &item, &sub, &len);
    if (!sub) return false;
    const size_t path_len = std::strlen(m->page_path);
    // Counts the separator, which the first component does not need, and leaves one byte for the
    // terminator.
    if (path_len + (path_len ? 1 : 0) + len > sizeof m->page_path - 1) return false;
    const std::string name(sub, len);  // `sub` points into an item's section text
    // Remembered per level, so settings_menu_leave_page can put the selection back on the row that
    // led here.
    m->saved_rows[m->page_depth] = row;
    if (path_len) m->page_path[path_len] = '/';
    std::memcpy(m->page_path + path_len + (path_len ? 1 : 0), name.data(), len);
    m->page_path[path_len + (path_len ? 1 : 0) + len] = 0;
    ++m->page_depth;
    settings_menu_select_first_enabled(m);
    return true;
}

// Cuts the last component off the path: "Advanced/Shadows" becomes "Advanced", and a single name
// becomes the section's top page.
bool settings_menu_leave_page(SettingsMenu* m) {
    if (!m || !m->page_path[0]) return false;
    char* slash = std::strrchr(m->page_path, '/');
    if (slash)
        *slash = 0;
    else
        m->page_path[0] = 0;
    if (m->page_depth > 0) {
        --m->page_depth;
        m->row = m->saved_rows[m->page_depth];
    } else {
        m->row = 0;
    }
    return true;
}

// Changes the position but not the open state; settings_menu_open_section does both.
void settings_menu_enter_section(SettingsMenu* m, uint64_t section) {
    if (!m || section >= m->section_count) return;
    m->section = section;
    m->focus_rows = 1;
    m->page_path[0] = 0;
    m->page_depth = 0;
    settings_menu_select_first_enabled(m);
}

bool settings_menu_open_section(SettingsMenu* m, const char* name) {
    if (!m || !name) return false;
    // The lookup comes first, so an unknown name neither opens the menu nor moves the selection.
    // The comparison is case-sensitive.
    uint64_t s = 0;
    while (s < m->section_count && std::strcmp(m->sections[s], name) != 0) ++s;
    if (s == m->section_count) return false;
    settings_menu_reset(m);
    if (!m->open) {
        m->open = 1;
        // The callback runs before the section is entered, so it still sees the section list.
        if (m->desc.open_changed) m->desc.open_changed(m->desc.user, true);
    }
    settings_menu_enter_section(m, s);
    return true;
}

void settings_menu_reset(SettingsMenu* m) {
    if (m) go_to_section_list(m);
}

// Without the skip flag the first row is selected even if disabled. With the flag, row 0 is also
// the fallback when every row is disabled; sub-page rows count as enabled.
void settings_menu_select_first_enabled(SettingsMenu* m) {
    if (!m) return;
    m->row = 0;
    if (!section_valid(m) || !(m->desc.menu_flags & kSettingsMenuSkipDisabled)) return;
    const uint64_t n = settings_menu_page_rows(m, kSettingsMenuAllRows, nullptr, nullptr, nullptr);
    for (uint64_t r = 0; r < n; ++r)
        if (!row_disabled(m, r)) {
            m->row = r;
            return;
        }
}

// Text changes end in the same toast and `changed` call as value changes, but a refusal by
// set_text changes nothing in the menu.
bool settings_menu_set_item_text(SettingsMenu* m, const SettingsMenuItem* item, const char* text) {
    if (!m || !item || !text || !m->desc.set_text) return false;
    if (!m->desc.set_text(m->desc.user, item, text)) return false;
    stored(m, item);
    return true;
}

bool settings_menu_item_enabled(const SettingsMenu* m, const SettingsMenuItem* item) {
    if (!m || !item) return false;
    // Without an `enabled` callback all items are enabled.
    return !m->desc.enabled || m->desc.enabled(m->desc.user, item);
}

// ---- The flat interface for hosts that draw the menu themselves ------------------------------

uint64_t settings_menu_list_count(const SettingsMenu* m) {
    if (!m) return 0;
    // focus_rows decides which list the host sees: the sections, or the rows of the current page.
    // The index from settings_menu_list_index follows the same switch.
    if (!m->focus_rows) return m->section_count;
    return settings_menu_page_rows(m, kSettingsMenuAllRows, nullptr, nullptr, nullptr);
}

uint64_t settings_menu_list_index(const SettingsMenu* m) {
    if (!m) return 0;
    return m->focus_rows ? m->row : m->section;
}

bool settings_menu_row_info(const SettingsMenu* m, uint64_t index, SettingsMenuRowInfo* out) {
    if (!m || !out || index >= settings_menu_list_count(m)) return false;
    // Clearing first leaves `item` null for sections and sub-pages, which lets a host tell them
    // from real items.
    std::memset(out, 0, sizeof *out);
    out->enabled = 1;
    if (!m->focus_rows) {
        copy_text(out->label, sizeof out->label, m->sections[index]);
        return true;
    }
    const SettingsMenuItem* item = nullptr;
    const char* sub = nullptr;
    size_t len = 0;
    settings_menu_page_rows(m, index, &item, &sub, &len);
    if (sub) {
        // The precision limits the copy to the name, as `sub` is not terminated there.
        std::snprintf(out->label, sizeof out->label, "%.*s", int(len), sub);
        return true;
    }
    if (!item) return true;
    out->item = item;
    copy_text(out->label, sizeof out->label, item->label);
    out->enabled = settings_menu_item_enabled(m, item) ? 1 : 0;
    if (item->kind == kSettingsText) {
        if (!m->desc.get_text || !m->desc.get_text(m->desc.user, item, out->value, 96)) out->value[0] = 0;
        out->value[95] = 0;
    } else {
        settings_menu_format_value(m, item, out->value);
    }
    return true;
}

void settings_menu_format_value(const SettingsMenu* m, const SettingsMenuItem* item, char out[96]) {
    if (!out) return;
    out[0] = 0;
    if (!m || !item) return;
    if (item->kind == kSettingsAction) {
        copy_text(out, 96, ">");
        return;
    }
    if (item->kind == kSettingsText) {
        if (!m->desc.get_text || !m->desc.get_text(m->desc.user, item, out, 96)) out[0] = 0;
        out[95] = 0;
        return;
    }
    int32_t v = 0;
    if (!m->desc.get || !m->desc.get(m->desc.user, item, &v)) {
        // A value that cannot be read shows as "?", and so does a choice value that has no entry.
        copy_text(out, 96, "?");
        return;
    }
    if (item->kind == kSettingsToggle) {
        copy_text(out, 96, v ? "On" : "Off");
        return;
    }
    // A choice without labels falls through to the plain number at the end.
    if (item->kind == kSettingsChoice && item->choices && item->choice_count) {
        const char* label = nullptr;
        if (item->choice_values) {
            for (uint64_t i = 0; i < item->choice_count && !label; ++i)
                if (item->choice_values[i] == v) label = item->choices[i] ? item->choices[i] : "";
        } else {
            // Labels are indexed from min: with min 1, the value 3 picks index 2.
            const int64_t k = int64_t(v) - item->min;
            if (k >= 0 && uint64_t(k) < item->choice_count) label = item->choices[k] ? item->choices[k] : "";
        }
        copy_text(out, 96, label ? label : "?");
        return;
    }
    std::snprintf(out, 96, "%d", int(v));
}

uint64_t settings_menu_row_count(const SettingsMenu* m) {
    return settings_menu_page_rows(m, kSettingsMenuAllRows, nullptr, nullptr, nullptr);
}

// A sub-page gives null and its name, cut to fit the buffer; an item gives the pointer and an
// empty name.
const SettingsMenuItem* settings_menu_row(const SettingsMenu* m, uint64_t row, char* name, uint64_t size) {
    if (name && size) name[0] = 0;
    if (!m) return nullptr;
    const SettingsMenuItem* item = nullptr;
    const char* sub = nullptr;
    size_t len = 0;
    settings_menu_page_rows(m, row, &item, &sub, &len);
    if (sub && name && size) {
        const size_t n = len < size - 1 ? len : size_t(size - 1);
        std::memcpy(name, sub, n);
        name[n] = 0;
    }
    return item;
}

// Compares the whole path, so an item at "Video/Advanced" is not counted for "Video". The result
// does not depend on the page being shown.
uint64_t settings_menu_section_item_count(const SettingsMenu* m, uint64_t section) {
    if (!m || section >= m->section_count) return 0;
    uint64_t n = 0;
    for (uint64_t i = 0; i < m->desc.item_count; ++i)
        if (std::strcmp(m->desc.items[i].section ? m->desc.items[i].section : "", m->sections[section]) == 0) ++n;
    return n;
}

// k counts down on matching items alone, because && skips the decrement for the others: k = 1
// passes over the first match and returns the second.
const SettingsMenuItem* settings_menu_section_item(const SettingsMenu* m, uint64_t section, uint64_t k) {
    if (!m || section >= m->section_count) return nullptr;
    for (uint64_t i = 0; i < m->desc.item_count; ++i)
        if (std::strcmp(m->desc.items[i].section ? m->desc.items[i].section : "", m->sections[section]) == 0 && k-- == 0)
            return &m->desc.items[i];
    return nullptr;
}

void settings_menu_page_title(const SettingsMenu* m, char* out, uint64_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!section_valid(m)) return;
    char joined[256];
    if (m->page_path[0])
        std::snprintf(joined, sizeof joined, "%s/%s", m->sections[m->section], m->page_path);
    else
        std::snprintf(joined, sizeof joined, "%s", m->sections[m->section]);
    uint64_t o = 0;
    // Four free bytes are required before each step, enough for " > " and the terminator.
    // "Video/Advanced" becomes "Video > Advanced", and a buffer smaller than 4 gets an empty
    // title.
    for (const char* p = joined; *p && size - o >= 4; ++p) {
        if (*p == '/') {
            std::memcpy(out + o, " > ", 3);
            o += 3;
        } else {
            out[o++] = *p;
        }
    }
    out[o] = 0;
}

void settings_menu_item_text(const SettingsMenu* m, const SettingsMenuItem* item, char* buffer, uint64_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    // Cleared again on failure so that no partly written text remains.
    if (!m || !item || !m->desc.get_text || !m->desc.get_text(m->desc.user, item, buffer, size)) buffer[0] = 0;
    buffer[size - 1] = 0;
}

void settings_menu_set_style(SettingsMenu* m, float dim, float opacity) {
    if (!m) return;
    // Values outside 0..1 are pulled to the nearer end, so 1.5 becomes 1.
    auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    m->dim = clamp01(dim);
    m->opacity = clamp01(opacity);
}

void settings_menu_show_toast(SettingsMenu* m, const char* text) {
    if (!m) return;
    set_toast(m, text, kSettingsMenuConfirmFrames);
    // The new toast has replaced any prompt, so an accept must not confirm a question that is no
    // longer on screen.
    m->pending_confirm = nullptr;
}

// Call it on every attempt: the first call shows the prompt and returns false, and a second call
// for the same id while the toast lasts returns true. A null item cannot be confirmed, since null
// also means that nothing is pending.
bool settings_menu_confirm(SettingsMenu* m, const SettingsMenuItem* item, const char* text) {
    if (!m) return false;
    if (m->pending_confirm && m->toast_frames > 0 && same_id(m->pending_confirm, item)) {
        m->pending_confirm = nullptr;
        return true;
    }
    set_toast(m, text ? text : "Press again to confirm", kSettingsMenuConfirmFrames);
    m->pending_confirm = item;
    return false;
}

// Null clears a field; with both empty, settings_menu_has_notice returns false.
void settings_menu_set_notice(SettingsMenu* m, const char* title, const char* body) {
    if (!m) return;
    copy_text(m->notice_title, sizeof m->notice_title, title);
    copy_text(m->notice_body, sizeof m->notice_body, body);
}

bool settings_menu_has_notice(const SettingsMenu* m) { return m && (m->notice_title[0] || m->notice_body[0]); }

}  // namespace vantor
