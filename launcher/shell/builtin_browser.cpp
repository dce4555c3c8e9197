/*
 * Lets the user pick a file, a save name or a folder inside the launcher window and hands the path
 * to a callback, or null on Cancel. One global state holds the request and the text being edited;
 * drawing turns presses into changes of that state, and confirming checks the text by kind: 2 for
 * a folder, 1 for saving, otherwise opening. Paths too long for their buffer are refused, not cut.
 * Finishing resets the state before the callback runs, so no function may rely on the old request
 * afterwards. The folder listing is cached between frames.
 */
#include "shell/builtin_browser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <time.h>

#include "shell/widgets.h"

namespace vantor::launcher {

namespace fs = std::filesystem;

// Holds one request at a time. It is rebuilt in place when a request ends, so its address stays
// the same but its contents go back to defaults.
BuiltinBrowserState g_builtin_browser;

namespace {

// Changes ASCII letters and leaves other bytes alone, so UTF-8 text stays intact, but accented
// letters still compare case-sensitively.
std::string lower_bytes(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// For messages, which may be shortened: snprintf cuts at N - 1 bytes, and the second cut keeps a
// split character from being left at the end. Paths go through put_path instead. Null gives an
// empty text.
template <size_t N>
void set_text(char (&buffer)[N], const char* text) {
    std::snprintf(buffer, N, "%s", text ? text : "");
    const size_t n = utf8_fit_prefix(buffer, N - 1);
    buffer[n] = 0;
}

// Path text for a fixed buffer: false (and a message) when it would have to be cut.
template <size_t N>
bool put_path(char (&buffer)[N], const std::string& text) {
    // A path of exactly N - 1 bytes still fits, with the last byte left for the terminator. On
    // refusal the buffer keeps its old text.
    if (text.size() > N - 1) {
        set_text(g_builtin_browser.status, "That path is too long to use here.");
        return false;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return true;
}

// The folder text as a path; false when it is not UTF-8 (never thrown at the frame).
bool directory_path(fs::path* out) {
    if (!utf8_valid(g_builtin_browser.directory)) return false;
    *out = fs::path(g_builtin_browser.directory);
    return true;
}

// A missing folder or a failed query counts as no folder, without throwing.
bool is_directory_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Works on the text alone once the path is absolute: "/a/b/../c" becomes "/a/c", and symbolic
// links are not resolved. If no absolute form can be found, the given path is used.
std::string absolute_text(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) a = p;
    return a.lexically_normal().native();
}

// Last gate before the callback. A refusal leaves the request open with a message; success resets
// the browser state, so text must not live inside g_builtin_browser.
bool deliver(const std::string& text) {
    if (text.size() > kLauncherPathMax || !utf8_valid(text)) {
        set_text(g_builtin_browser.status, "That path is too long to use here.");
        return false;
    }
    builtin_browser_finish(text.c_str());
    return true;
}

}  // namespace

// Understands a leading star and nothing more: "*.bin" accepts "GAME.BIN" because the lower-cased
// name ends in ".bin". Without a leading star the whole name must match. An empty list, an empty
// pattern, "*" and "*.*" accept everything.
bool builtin_browser_matches(const fs::path& path) {
    const auto& patterns = g_builtin_browser.patterns;
    if (patterns.empty()) return true;
    const std::string name = lower_bytes(path.filename().native());
    for (const std::string& raw : patterns) {
        const std::string p = lower_bytes(raw);
        if (p.empty() || p == "*" || p == "*.*") return true;
        if (p[0] == '*') {
            const std::string rest = p.substr(1);
            if (name.size() >= rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0)
                return true;
        } else if (p == name) {
            return true;
        }
    }
    return false;
}

// Folders come before files, then names are compared without regard to ASCII case.
bool browser_entry_less(const BrowserEntry& a, const BrowserEntry& b) {
    if (a.is_directory != b.is_directory) return a.is_directory;
    return lower_bytes(a.path.filename().native()) < lower_bytes(b.path.filename().native());
}

namespace {
bool g_list_failed = false;  // the last listing could not open its folder
}  // namespace

// Reads the folder afresh. An empty result can mean an empty folder or a failure, and
// g_list_failed tells the two apart for the cache.
std::vector<BrowserEntry> builtin_browser_list() {
    std::vector<BrowserEntry> entries;
    g_list_failed = false;
    fs::path dir;
    std::error_code ec;
    fs::directory_iterator it;
    // Folder text that is not UTF-8 is turned into an error code, so it shares the failure path of
    // a folder that cannot be opened.
    if (directory_path(&dir)) it = fs::directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
    else ec = std::make_error_code(std::errc::illegal_byte_sequence);
    if (ec) {
        // A message already showing, such as the one from builtin_browser_enter_directory, is more
        // specific and is kept.
        if (!g_builtin_browser.status[0]) set_text(g_builtin_browser.status, "Unable to open this folder.");
        g_list_failed = true;
        return entries;
    }
    const bool folders_only = g_builtin_browser.kind == 2;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A read error part way through keeps the entries gathered so far.
        if (ec) break;
        // The listing's own record of the kind first (no file-system query); links and
        // unknown kinds are followed with one status query, and left out when that fails.
        std::error_code qe;
        const bool link = it->is_symlink(qe);
        if (qe) continue;
        bool is_dir = false;
        if (link || it->is_other(qe)) {
            qe.clear();
            const fs::file_status st = it->status(qe);
            // Leaves out a link whose target is gone.
            if (qe || !fs::exists(st)) continue;
            is_dir = fs::is_directory(st);
        } else {
            is_dir = it->is_directory(qe);
            if (qe) continue;
        }
        BrowserEntry e;
        e.path = it->path();
        e.is_directory = is_dir;
        // Entries with unreadable names are still listed, but they are drawn muted and
        // builtin_browser_press ignores them.
        e.name_valid = utf8_valid(e.path.native());
        if (folders_only && !e.is_directory) continue;
        if (!e.is_directory && !builtin_browser_matches(e.path)) continue;
        entries.push_back(std::move(e));
    }
    // The order of browser_entry_less, with each key lower-cased once instead of per comparison.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    // The prefix puts folders first: folder "Zed" gets the key "0zed" and sorts before file "abc"
    // with "1abc". The index settles equal keys and leads back to the entry.
    for (size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back((entries[i].is_directory ? "0" : "1") + lower_bytes(entries[i].path.filename().native()), i);
    std::sort(keys.begin(), keys.end());
    std::vector<BrowserEntry> sorted;
    sorted.reserve(entries.size());
    // An index occurs once among the keys, so moving the entries out is sound.
    for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
    return sorted;
}

namespace {

// The listing the browser draws, kept while nothing it depends on has changed: the folder text,
// the kind and patterns of the request, and the folder itself (device, inode, status change time). A
// folder changed within the last tenth of a second is listed again next frame, since the
// file system's time stamps are coarser than that. A folder that cannot be listed is tried again
// every frame (its message stays up).
struct ListingCache {
    bool valid = false;
    std::string directory;
    int kind = 0;
    std::vector<std::string> patterns;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed{};
    std::vector<BrowserEntry> entries;
};
ListingCache g_listing;

bool folder_stamp(const char* dir, struct stat* st) { return ::stat(dir, st) == 0 && S_ISDIR(st->st_mode); }

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Returns a reference into the cache, good until the next call. The folder is stamped before it is
// read, so a change during the reading leaves an older stamp behind and the next call lists again.
const std::vector<BrowserEntry>& builtin_browser_listing() {
    const BuiltinBrowserState& b = g_builtin_browser;
    struct stat st{};
    const bool stamped = utf8_valid(b.directory) && folder_stamp(b.directory, &st);
    if (stamped && g_listing.valid && g_listing.directory == b.directory && g_listing.kind == b.kind &&
        g_listing.patterns == b.patterns && g_listing.device == st.st_dev && g_listing.inode == st.st_ino &&
        same_time(g_listing.changed, st.st_ctim))
        return g_listing.entries;
    g_listing.entries = builtin_browser_list();
    // Stays false on the early returns below, so those results are shown for this frame and not
    // reused.
    g_listing.valid = false;
    if (!stamped || g_list_failed) return g_listing.entries;
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds and nanoseconds are subtracted separately: a change at 99.98 s seen at 100.05 s
    // gives 1 - 0.93 = 0.07, too recent to cache. A clock set back gives a negative age and is
    // treated the same way.
    const double age = double(now.tv_sec - st.st_ctim.tv_sec) + double(now.tv_nsec - st.st_ctim.tv_nsec) * 1e-9;
    if (age < 0.1) return g_listing.entries;
    g_listing.valid = true;
    g_listing.directory = b.directory;
    g_listing.kind = b.kind;
    g_listing.patterns = b.patterns;
    g_listing.device = st.st_dev;
    g_listing.inode = st.st_ino;
    g_listing.changed = st.st_ctim;
    return g_listing.entries;
}

}  // namespace

// Checks the typed folder and sets or clears the message; the text itself stays as typed for the
// user to correct.
void builtin_browser_enter_directory() {
    fs::path dir;
    if (directory_path(&dir) && is_directory_quiet(dir)) g_builtin_browser.status[0] = 0;
    else set_text(g_builtin_browser.status, "That folder does not exist or cannot be opened.");
}

void builtin_browser_up() {
    fs::path dir;
    if (!directory_path(&dir)) return;
    const fs::path parent = dir.parent_path();
    // A bare relative name such as "games" has no parent, and the browser stays where it is. The
    // root is its own parent.
    if (parent.empty()) return;
    if (put_path(g_builtin_browser.directory, parent.native())) {
        // The selection is a path from the folder being left, so it is cleared along with the
        // message.
        g_builtin_browser.selection[0] = 0;
        g_builtin_browser.status[0] = 0;
    }
}

void builtin_browser_home() {
    const char* home = std::getenv("HOME");
    if (!home || !utf8_valid(home)) return;
    if (put_path(g_builtin_browser.directory, home)) {
        g_builtin_browser.selection[0] = 0;
        g_builtin_browser.status[0] = 0;
    }
}

// Opens a folder or fills in a file's full path; nothing is delivered until the user confirms.
void builtin_browser_press(const BrowserEntry& entry) {
    if (!entry.name_valid) return;
    if (entry.is_directory) {
        if (put_path(g_builtin_browser.directory, entry.path.native())) {
            g_builtin_browser.selection[0] = 0;
            g_builtin_browser.status[0] = 0;
        }
    } else if (put_path(g_builtin_browser.selection, entry.path.native())) {
        g_builtin_browser.status[0] = 0;
    }
}

// Editing the name withdraws a pending overwrite, so the warning has to be given again.
void builtin_browser_name_edited() {
    g_builtin_browser.overwrite_armed = false;
    g_builtin_browser.overwrite_target.clear();
}

// Returns true once a path has been delivered, at which point b has been reset. On false the
// request is still open and the status says why.
bool builtin_browser_confirm() {
    BuiltinBrowserState& b = g_builtin_browser;
    fs::path dir;
    const bool dir_ok = directory_path(&dir);
    if (b.kind == 2) {
        if (dir_ok && is_directory_quiet(dir)) return deliver(absolute_text(dir));
        set_text(b.status, "Open an existing folder first.");
        return false;
    }
    const bool sel_ok = utf8_valid(b.selection);
    if (b.kind == 1) {
        const fs::path name = sel_ok ? fs::path(b.selection) : fs::path();
        // Also refuses text that ends in a slash, which names a folder and no file.
        if (name.empty() || !name.has_filename()) {
            set_text(b.status, "Type a file name to save as.");
            return false;
        }
        // A relative name is placed in the folder shown: "a.bin" in "/home/u" becomes
        // "/home/u/a.bin". An absolute name ignores that folder.
        fs::path target = name.is_absolute() ? name : (dir_ok ? dir / name : name);
        target = fs::path(absolute_text(target));
        fs::path folder = target.parent_path();
        if (folder.empty()) folder = dir;
        if (!is_directory_quiet(folder)) {
            set_text(b.status, "That folder does not exist.");
            return false;
        }
        std::error_code ec;
        const fs::file_status st = fs::status(target, ec);
        // A target whose type comes back as unknown may exist, so it counts as taken and needs the
        // overwrite step.
        const bool free_spot = st.type() == fs::file_type::not_found || (ec && st.type() != fs::file_type::unknown) ||
                               st.type() == fs::file_type::none;
        // The second press must be for the same target. Choosing another existing file after the
        // warning brings up a new warning.
        if (!free_spot && !(b.overwrite_armed && b.overwrite_target == target.native())) {
            b.overwrite_armed = true;
            b.overwrite_target = target.native();
            set_text(b.status, "That file already exists. Press Overwrite to replace it.");
            return false;
        }
        return deliver(target.native());
    }
    // Open: a typed name is looked up in the folder shown, not in the process's working folder.
    if (sel_ok && b.selection[0]) {
        fs::path file(b.selection);
        if (!file.is_absolute() && dir_ok) file = dir / file;
        std::error_code ec;
        // The filter applies to typed names too, so a file hidden from the listing cannot be
        // opened by typing it. Folders and missing files fall through to the message.
        if (fs::is_regular_file(file, ec) && builtin_browser_matches(file)) return deliver(absolute_text(file));
    }
    if (!b.filter_description.empty()) {
        char text[256];
        std::snprintf(text, sizeof text, "Select an existing file matching: %s", b.filter_description.c_str());
        set_text(b.status, text);
    } else {
        set_text(b.status, "Select an existing file of the right type.");
    }
    return false;
}

// The callback is moved out and the state rebuilt before the call, so the callback may start a new
// request without having it wiped afterwards. The path must not point into the old state.
void builtin_browser_finish(const char* path) {
    PickerCallback callback = std::move(g_builtin_browser.on_result);
    g_builtin_browser.on_result = nullptr;
    g_builtin_browser.~BuiltinBrowserState();
    new (&g_builtin_browser) BuiltinBrowserState();
    if (callback) callback(path);
}

// Destroys the callback without calling it, for when its owner is about to go away.
void builtin_browser_abandon() {
    g_builtin_browser.~BuiltinBrowserState();
    new (&g_builtin_browser) BuiltinBrowserState();
}

// Draws one frame of the browser and acts on its buttons. owns_popup says whether ending the
// request should also close the current ImGui popup.
void draw_builtin_browser(const LauncherTheme& theme, bool owns_popup) {
    BuiltinBrowserState& b = g_builtin_browser;
    ui_text_colored(theme_colour(theme, kColAccent), b.title);
    ui_text_colored(theme_colour(theme, kColMutedText), "Built-in browser (no desktop file-picker service required)");
    if (!b.filter_description.empty()) {
        char line[320];
        std::snprintf(line, sizeof line, "Showing: %s", b.filter_description.c_str());
        ui_text_colored(theme_colour(theme, kColMutedText), utf8_display(line).c_str());
    }
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::AlignTextToFramePadding();
    ui_text(hux_translate("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    if (ImGui::InputText("##builtin_picker_directory", b.directory, sizeof b.directory,
                         ImGuiInputTextFlags_EnterReturnsTrue))
        builtin_browser_enter_directory();
    ui_record("input", "##builtin_picker_directory");
    if (ui_button("Up", ImVec2(82, 30))) builtin_browser_up();
    ImGui::SameLine();
    if (ui_button("Home", ImVec2(82, 30))) builtin_browser_home();

    const std::vector<BrowserEntry>& entries = builtin_browser_listing();
    // Points into the cached listing, so the press is handled after the rows are drawn, when
    // changing the folder can no longer disturb the loop.
    const BrowserEntry* pressed = nullptr;
    if (ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true)) {
        // Builds labels for the visible rows alone, which keeps large folders cheap to draw.
        ImGuiListClipper clipper;
        clipper.Begin(int(entries.size()));
        while (clipper.Step())
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const BrowserEntry& e = entries[size_t(row)];
            const std::string name = utf8_display(e.path.filename().native());
            // ImGui hides what follows "##" but uses it for the identity; the full path keeps rows
            // with equal displayed names apart.
            const std::string label = (e.is_directory ? "[Folder] " : "") + name + "##" + utf8_display(e.path.native());
            const bool selected = !e.is_directory && e.path.native() == b.selection;
            if (!e.name_valid) ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(theme, kColMutedText));
            if (ui_selectable(label.c_str(), selected, e.name_valid)) pressed = &e;
            if (!e.name_valid) ImGui::PopStyleColor();
        }
    }
    ImGui::EndChild();
    if (pressed) {
        const BrowserEntry chosen = *pressed;  // the press may list another folder
        builtin_browser_press(chosen);
    }

    if (b.kind != 2) {
        ImGui::AlignTextToFramePadding();
        ui_text(b.kind == 1 ? "Save as" : "File");
        ImGui::SameLine();
        // A one-time request: clearing the flag lets the user move the focus elsewhere on later
        // frames.
        if (b.focus_name_field) {
            ImGui::SetKeyboardFocusHere();
            b.focus_name_field = false;
        }
        ImGui::SetNextItemWidth(-1);
        if (ImGui::InputText("##builtin_picker_selected", b.selection, sizeof b.selection))
            builtin_browser_name_edited();
        ui_record("input", "##builtin_picker_selected");
    }
    if (b.status[0]) ui_text_colored(theme_colour(theme, kColWarning), b.status);
    ImGui::Dummy(ImVec2(0, 6));
    const char* confirm = b.kind == 2 ? "Use this folder"
                          : b.kind == 1 ? (b.overwrite_armed ? "Overwrite" : "Save here")
                                        : "Use selected file";
    const bool do_confirm = ui_button(confirm, ImVec2(180, 34));
    ImGui::SameLine();
    const bool do_cancel = ui_button(hux_translate("Cancel"), ImVec2(110, 34));
    if (do_confirm || do_cancel) {
        // Decide before closing the popup, so a refused confirm leaves it open.
        if (do_cancel) {
            // The popup is closed before finishing because the callback may open something of its
            // own.
            if (owns_popup) ImGui::CloseCurrentPopup();
            builtin_browser_finish(nullptr);
        } else {
            // Read beforehand, since a successful confirm resets b and this flag with it.
            const bool was_open = b.open;
            if (builtin_browser_confirm() && owns_popup && was_open) ImGui::CloseCurrentPopup();
        }
    }
}

}  // namespace vantor::launcher
