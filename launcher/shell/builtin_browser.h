// The launcher's own file and folder chooser: one folder at a time, folders first, files filtered
// by the request's patterns; the chosen path (absolute UTF-8 text) or a cancel (null) reaches the
// request's callback exactly once. One browser per process (`g_builtin_browser`), drawn by the
// launcher frame in its own modal or by the setup wizard inside its window.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/launcher_model.h"
#include "shell/launcher_paths.h"

namespace vantor::launcher {

using PickerCallback = std::function<void(const char*)>;

struct BuiltinBrowserState {
    bool open = false;
    bool in_wizard = false;
    bool focus_name_field = false;
    int kind = 0;  // 0 open file, 1 save file, 2 folder; others behave as 0
    char title[96] = "Select file";
    char directory[kLauncherPathMax + 1] = {};
    char selection[kLauncherPathMax + 1] = {};
    char status[256] = {};
    bool overwrite_armed = false;
    std::string overwrite_target;  // the one absolute target the warning was shown for
    std::vector<std::string> patterns;
    std::string filter_description;
    PickerCallback on_result;
};
extern BuiltinBrowserState g_builtin_browser;

struct BrowserEntry {
    std::filesystem::path path;
    bool is_directory = false;
    bool name_valid = true;  // the name is UTF-8; others show greyed and cannot be chosen
};

bool builtin_browser_matches(const std::filesystem::path& path);
bool browser_entry_less(const BrowserEntry& a, const BrowserEntry& b);

// The folder's entries as this frame shows them (filtered, sorted); sets "Unable to open this
// folder." when it cannot be listed and no other message shows.
std::vector<BrowserEntry> builtin_browser_list();
// The widgets' actions, as the draw function calls them.
void builtin_browser_enter_directory();         // Enter in the folder field
void builtin_browser_up();
void builtin_browser_home();
void builtin_browser_press(const BrowserEntry& entry);
void builtin_browser_name_edited();
// Confirm: true when the browser finished (the callback has run).
bool builtin_browser_confirm();
void builtin_browser_finish(const char* path);
// Drops the callback without calling it and closes (the loop's exit: the callback may point at a
// model that is about to go).
void builtin_browser_abandon();

void draw_builtin_browser(const LauncherTheme& theme, bool owns_popup);

}  // namespace vantor::launcher
