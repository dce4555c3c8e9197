/*
 * Shows file and folder dialogs by running the external zenity program and reading the chosen path
 * from its output. The public pick functions are thin wrappers over three dialog helpers, which
 * empty the caller's buffer, check that a dialog may be shown, build the arguments, run them and
 * copy the path out. Inside, 1 means a path was chosen, 0 a cancel or a refused file, and -1 that
 * no dialog could run; the _ok variants fold the last two into 0.
 */
#include "platform/pickers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/run_capture.h"

namespace vantor::launcher {
namespace {

constexpr const char* kRefusedType =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

// A variable that is set but empty counts as no display.
bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

bool zenity_on_path() {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all = path;
    size_t start = 0;
    // Running up to and including size lets a trailing ':' yield its empty last element. An empty
    // element means the current directory, so "/usr/bin::/opt" tries /usr/bin, . and /opt.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (dir.empty()) dir = ".";
        if (::access((dir + "/zenity").c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A scripted or display-less run never waits on a dialog.
bool dialogs_allowed() { return has_display() && !std::getenv("KEZ_SCRIPT"); }

// Gives at most one argument, holding all patterns: "*.cue" and "*.iso" with the description
// "Discs" become "--file-filter=Discs | *.cue *.iso". With no usable pattern the result is empty
// and the dialog gets no filter. Callers set count to 0 when patterns is null.
std::vector<std::string> filter_args(const char* const* patterns, int count, const char* description) {
    std::vector<std::string> out;
    std::string list;
    for (int i = 0; i < count; ++i) {
        if (!patterns[i] || !*patterns[i]) continue;
        if (!list.empty()) list += ' ';
        list += patterns[i];
    }
    if (list.empty()) return out;
    out.push_back("--file-filter=" + std::string(description && *description ? description : "Files") + " | " + list);
    return out;
}

// Runs one zenity dialog: 1 and the chosen path, 0 cancel, -1 when zenity cannot run.
int run_dialog(std::vector<std::string> args, std::string* chosen) {
    std::string out;
    const int status = run_capture_status(args, out);
    // 126 and 127 are the shell's codes for a program that cannot be run or was not found, so they
    // count as no dialog and not as a cancel.
    if (status < 0 || status == 127 || status == 126) return -1;
    if (status != 0) return 0;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) return 0;
    *chosen = out;
    return 1;
}

// Cuts the path to capacity - 1 bytes; capacity must not be 0. The "%s" keeps percent signs in a
// path from being read as format codes.
void copy_out(char* buffer, size_t capacity, const std::string& text) {
    std::snprintf(buffer, capacity, "%s", text.c_str());
}

void warn(const char* title) {
    std::string ignored;
    run_capture_status({"zenity", "--warning", "--title=" + std::string(title && *title ? title : "Select file"),
                        "--no-markup", "--text=" + std::string(kRefusedType)},
                       ignored);
}

int open_dialog(const char* title, const char* const* patterns, int count, const char* description, char* buffer,
                size_t capacity, bool check) {
    if (!buffer || capacity == 0) return -1;
    // Emptied before the later exits, so the caller reads an empty string unless a path was
    // chosen.
    buffer[0] = 0;
    if (count < 0) count = 0;
    if (!patterns) count = 0;
    if (!dialogs_allowed()) return -1;
    std::vector<std::string> args = {"zenity", "--file-selection", "--no-markup",
                                     "--title=" + std::string(title ? title : "Select file")};
    for (std::string& f : filter_args(patterns, count, description)) args.push_back(std::move(f));
    std::string chosen;
    const int r = run_dialog(args, &chosen);
    if (r != 1) return r;
    copy_out(buffer, capacity, chosen);
    // Tests the copy in the buffer, which is what the caller will use. A mismatch shows the
    // warning, empties the buffer and returns 0, just as a cancel does.
    if (check && count >= 1 && !picker_extension_allowed(buffer, patterns, count)) {
        warn(title);
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

// Unlike opening, saving does not test the extension: the name comes back as chosen, cut to the
// buffer if it is too long.
int save_dialog(const char* title, const char* const* patterns, int count, const char* description, char* buffer,
                size_t capacity) {
    if (!buffer || capacity == 0) return -1;
    buffer[0] = 0;
    if (count < 0 || !patterns) count = 0;
    if (!dialogs_allowed()) return -1;
    std::vector<std::string> args = {"zenity", "--file-selection", "--no-markup", "--save",
                                     "--title=" + std::string(title ? title : "Save file")};
    for (std::string& f : filter_args(patterns, count, description)) args.push_back(std::move(f));
    std::string chosen;
    const int r = run_dialog(args, &chosen);
    if (r == 1) copy_out(buffer, capacity, chosen);
    return r;
}

int folder_dialog(const char* title, const char* default_folder, char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return -1;
    buffer[0] = 0;
    if (!dialogs_allowed()) return -1;
    std::vector<std::string> args = {"zenity", "--file-selection", "--no-markup", "--directory",
                                     "--title=" + std::string(title ? title : "Select folder")};
    if (default_folder && *default_folder) {
        std::string f = default_folder;
        // The trailing '/' marks the value as a folder and not as a file name inside its parent:
        // "/srv/mods" is passed as "/srv/mods/".
        if (f.back() != '/') f += '/';
        args.push_back("--filename=" + f);
    }
    std::string chosen;
    const int r = run_dialog(args, &chosen);
    if (r == 1) copy_out(buffer, capacity, chosen);
    return r;
}

// Folds only A to Z, so the locale has no influence. The final comparison is true only when both
// strings end together, so ".cue" and ".cues" differ.
bool ascii_ieq(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

}  // namespace

int picker_extension_allowed(const char* path, const char* const* patterns, int count) {
    if (!patterns || count < 1) return 1;
    const char* name = path;
    // The extension is looked for only after the last separator of either kind, so a dot in a
    // folder name does not count: "a.b/game" has no extension.
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    const char* ext = std::strrchr(name, '.');
    for (int i = 0; i < count; ++i) {
        const char* pat = patterns[i];
        if (!pat || !*pat) continue;
        if (std::strcmp(pat, "*") == 0 || std::strcmp(pat, "*.*") == 0) return 1;
        // pat + 1 drops the '*' and keeps the dot, so "*.cue" matches a file ending in ".CUE".
        // Apart from the two wildcards above, no other pattern shape matches.
        if (pat[0] == '*' && pat[1] == '.' && pat[2] && ext && ascii_ieq(pat + 1, ext)) return 1;
    }
    return 0;
}

int pick_open_file(const char* title, const char* const* patterns, int count, const char* description, char* buffer,
                   size_t capacity) {
    return open_dialog(title, patterns, count, description, buffer, capacity, true);
}
int pick_save_file(const char* title, const char* const* patterns, int count, const char* description, char* buffer,
                   size_t capacity) {
    return save_dialog(title, patterns, count, description, buffer, capacity);
}
int pick_folder(const char* title, const char* default_folder, char* buffer, size_t capacity) {
    return folder_dialog(title, default_folder, buffer, capacity);
}
int pick_folder_nodefault(const char* title, char* buffer, size_t capacity) {
    return folder_dialog(title, nullptr, buffer, capacity);
}
// For callers that only need to know whether the buffer holds a path: cancel, refusal and no
// dialog all give 0.
int pick_open_file_ok(const char* title, const char* const* patterns, int count, const char* description,
                      char* buffer, size_t capacity) {
    return pick_open_file(title, patterns, count, description, buffer, capacity) == 1 ? 1 : 0;
}
int pick_save_file_ok(const char* title, const char* const* patterns, int count, const char* description,
                      char* buffer, size_t capacity) {
    return pick_save_file(title, patterns, count, description, buffer, capacity) == 1 ? 1 : 0;
}
int pick_folder_ok(const char* title, char* buffer, size_t capacity) {
    return pick_folder_nodefault(title, buffer, capacity) == 1 ? 1 : 0;
}
int pick_game_file(char* buffer, size_t capacity) {
    return pick_open_file("Select game file", nullptr, 0, nullptr, buffer, capacity) == 1 ? 1 : 0;
}

// Looks only at the display and PATH. With KEZ_SCRIPT set it can return 1 although the pick
// functions will show no dialog.
int native_picker_available() { return has_display() && zenity_on_path() ? 1 : 0; }

int picker_selftest() {
    const char* v = std::getenv("CORVANE_UI_PICKER_SELFTEST");
    // Unset, empty, "0" and lower-case "false" leave the test off.
    if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return 0;
    std::printf("[picker-selftest] native_available=%d\n", native_picker_available());
    // Flushed before the dialog opens, so this line is already out while the user is still
    // choosing.
    std::fflush(stdout);
    char path[4096];
    const int r = pick_open_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
    if (r != 1) path[0] = 0;
    std::printf("[picker-selftest] result=%d path=[%s]\n", r == 1 ? 1 : 0, path);
    std::printf("[picker-selftest] builtin_fallback=%s\n", "no");
    std::fflush(stdout);
    // 1 says that the test ran, not that a file was picked.
    return 1;
}

}  // namespace vantor::launcher
