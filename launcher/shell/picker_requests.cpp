/*
 * Turns requests for game files, disc slots, BIOS images and folders into a path handed to a
 * callback. The request helpers fill a PickerRequest on the stack and pass it to
 * dispatch_picker_request, which asks the installed desktop pickers or moves the request into the
 * built-in browser's state. A desktop answer reaches the callback before the dispatcher returns,
 * while the browser keeps the callback after the request is gone. The ROM, disc and BIOS callbacks
 * hold a plain model pointer, so the model must outlive an open browser. Desktop picks share one
 * result buffer, which the next pick overwrites.
 */
#include "shell/picker_requests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "model/settings_accessors.h"

namespace vantor::launcher {

namespace fs = std::filesystem;

// One byte longer than the longest path, for the terminator. A callback that receives this buffer
// must copy the text if it wants to keep it past the next pick.
char g_picker_result[kLauncherPathMax + 1];
// Set when pickers that reported themselves available gave neither a choice nor a cancel.
bool g_desktop_picker_failed = false;

namespace {

DesktopPickers g_default_pickers;  // none: the built-in browser answers until pickers are installed
// Copied from g_default_pickers at start-up, so it has to stay declared after it.
DesktopPickers g_pickers = g_default_pickers;

// The error_code overload makes an unreadable path count as "no file" instead of throwing.
bool is_file(const std::string& p) {
    std::error_code ec;
    return !p.empty() && utf8_valid(p) && fs::is_regular_file(p, ec);
}
bool is_dir(const std::string& p) {
    std::error_code ec;
    return !p.empty() && utf8_valid(p) && fs::is_directory(p, ec);
}

// Falls back to "." when the working directory cannot be read, so callers get a non-empty folder.
std::string current_folder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.native();
}

// Runs the desktop picker: 1 chosen, 0 cancelled, -1 failed or not offered.
int run_desktop(const PickerRequest& r) {
    // These pointers borrow the strings in r.patterns and are valid for this call, as the request
    // is not changed meanwhile.
    std::vector<const char*> list;
    for (const std::string& p : r.patterns) list.push_back(p.c_str());
    const char* title = r.title.empty() ? nullptr : r.title.c_str();
    const char* filter = r.filter_description.empty() ? nullptr : r.filter_description.c_str();
    const char* const* pats = list.empty() ? nullptr : list.data();
    const int count = int(list.size());
    // Cleared first so that a picker which writes nothing cannot leave the previous answer in
    // place.
    g_picker_result[0] = 0;
    // Stays -1 when the service lacks the function for this kind, which sends the request on to
    // the built-in browser.
    int result = -1;
    switch (r.kind) {
    case 0:
        if (g_pickers.open_file) result = g_pickers.open_file(title, pats, count, filter, g_picker_result, sizeof g_picker_result);
        break;
    case 1:
        if (g_pickers.save_file) result = g_pickers.save_file(title, pats, count, filter, g_picker_result, sizeof g_picker_result);
        break;
    case 2:
        if (g_pickers.folder)
            result = g_pickers.folder(title, r.start_path.empty() ? nullptr : r.start_path.c_str(), g_picker_result,
                                      sizeof g_picker_result);
        break;
    default:
        break;
    }
    // Ends the text inside the buffer even if the picker filled it without a terminator; the
    // dispatcher runs strlen on it.
    g_picker_result[sizeof g_picker_result - 1] = 0;
    return result == 1 || result == 0 ? result : -1;
}

}  // namespace

// The answer of `available`, asked once per picker service (it searches PATH; the game panel
// asks every frame): -1 until asked.
namespace {
int g_picker_available = -1;
}  // namespace

// The struct is copied, so the caller need not keep it, but its functions must stay callable.
// Resetting the cached answer makes desktop_picker_available ask the new service.
void launcher_set_desktop_pickers(const DesktopPickers* pickers) {
    g_pickers = pickers ? *pickers : g_default_pickers;
    g_picker_available = -1;
}
bool desktop_picker_available() {
    if (g_picker_available < 0) g_picker_available = g_pickers.available && g_pickers.available() ? 1 : 0;
    return g_picker_available == 1;
}

// Empties the record, dropping its strings and callback. The record itself still belongs to the
// caller.
void picker_request_destroy(PickerRequest* request) {
    if (!request) return;
    *request = PickerRequest();
}

// Asks the service itself rather than the cached answer. A choice or a cancel ends here with one
// callback call; a failure or a missing service goes on to the built-in browser.
void dispatch_picker_request(LauncherModel* model, PickerRequest* request) {
    if (!request) return;
    if (g_pickers.available && g_pickers.available()) {
        const int result = run_desktop(*request);
        if (result == 1) {
            // A path that filled the whole buffer may have been cut: refuse it rather than
            // hand on a different file.
            const size_t n = std::strlen(g_picker_result);
            if (n >= kLauncherPathMax || !utf8_valid(g_picker_result)) {
                if (request->on_result) request->on_result(nullptr);
                return;
            }
            if (request->on_result) request->on_result(g_picker_result);
            return;
        }
        // A cancel is a final answer: without this return the user would face a second picker
        // after closing the first.
        if (result == 0) {
            if (request->on_result) request->on_result(nullptr);
            return;
        }
        g_desktop_picker_failed = true;
    }
    builtin_browser_open(model, request);
}

// There is one browser state, so an earlier request is abandoned before its fields are
// overwritten. The request must not be null; its patterns and callback are moved out, while the
// title and filter text are copied.
void builtin_browser_open(LauncherModel* model, PickerRequest* request) {
    builtin_browser_abandon();
    BuiltinBrowserState& b = g_builtin_browser;
    b.open = true;
    b.in_wizard = request->in_wizard;
    b.kind = request->kind;
    b.patterns = std::move(request->patterns);
    request->patterns.clear();
    b.on_result = std::move(request->on_result);
    // A moved-from std::function has no guaranteed content, so it is set to null to leave the
    // browser as the one holder of the callback.
    request->on_result = nullptr;
    b.filter_description = request->filter_description;
    const char* title = !request->title.empty() ? request->title.c_str()
                        : b.kind == 2           ? "Select folder"
                        : b.kind == 1           ? "Save file"
                                                : "Select file";
    std::snprintf(b.title, sizeof b.title, "%s", title);
    // snprintf cuts by bytes and may split a UTF-8 character, so the title is shortened to the
    // prefix length that utf8_fit_prefix returns.
    b.title[utf8_fit_prefix(b.title, sizeof b.title - 1)] = 0;

    // The first usable place wins: the request's own path, the current ROM, the existing folder of
    // CORVANE_APPIMAGE_PATH, HOME, then the working directory.
    std::string start;
    if (is_file(request->start_path) || is_dir(request->start_path)) {
        start = request->start_path;
    } else if (model && is_file(launcher_rom_path(model) ? launcher_rom_path(model) : "")) {
        start = launcher_rom_path(model);
    } else if (const char* app = std::getenv("CORVANE_APPIMAGE_PATH"); app && utf8_valid(app)) {
        const std::string folder = fs::path(app).parent_path().native();
        std::error_code ec;
        const auto st = fs::status(folder, ec);
        if (!folder.empty() && !ec && st.type() != fs::file_type::not_found) start = folder;
    }
    if (start.empty()) {
        if (const char* home = std::getenv("HOME"); home && utf8_valid(home)) start = home;
    }
    // A starting file opens its parent folder and, unless a folder is wanted, is preselected. For
    // "/games/a/../b.iso" the selection is "/games/b.iso" and the folder "/games". The length is
    // checked before the copy, which includes the terminator.
    if (is_file(start)) {
        std::error_code ec;
        const std::string whole = fs::absolute(start, ec).lexically_normal().native();
        if (b.kind != 2 && whole.size() <= kLauncherPathMax) std::memcpy(b.selection, whole.c_str(), whole.size() + 1);
        start = fs::path(whole).parent_path().native();
    }
    if (start.empty() || !is_dir(start)) start = current_folder();
    // A longer path would be cut by snprintf below and could name a different folder.
    if (start.size() > kLauncherPathMax) start = current_folder();
    std::snprintf(b.directory, sizeof b.directory, "%s", start.c_str());
    b.focus_name_field = true;
}

void request_file_picker(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                         const char* filter, PickerCallback callback) {
    PickerRequest r;
    r.kind = 0;
    r.title = title ? title : "";
    r.patterns = std::move(patterns);
    r.filter_description = filter ? filter : "";
    r.on_result = std::move(callback);
    dispatch_picker_request(model, &r);
}

// With no start path, the desktop picker gets null for it, and the browser works through its own
// fallbacks.
void request_folder_picker(LauncherModel* model, const char* title, PickerCallback callback) {
    PickerRequest r;
    r.kind = 2;
    r.title = title ? title : "";
    r.on_result = std::move(callback);
    dispatch_picker_request(model, &r);
}

// Overwrites whatever the record held, skips null patterns and returns the same pointer. The
// callback is left empty for the caller to set before dispatching.
PickerRequest* make_game_file_request(PickerRequest* r, LauncherModel* model, const char* title,
                                      const char* const* patterns, int count, const char* filter, bool in_wizard) {
    *r = PickerRequest();
    r->kind = 0;
    r->title = title && *title ? title : "Select game file";
    if (patterns && count != 0)
        for (int i = 0; i < count; ++i)
            if (patterns[i]) r->patterns.emplace_back(patterns[i]);
    if (filter) r->filter_description = filter;
    const char* rom = model ? launcher_rom_path(model) : nullptr;
    // The start path is a file that exists: the current ROM, else CORVANE_DISC_HINT. The desktop
    // open-file call takes no start path, so this matters when the built-in browser answers.
    if (rom && is_file(rom)) r->start_path = rom;
    else if (const char* hint = std::getenv("CORVANE_DISC_HINT"); hint && is_file(hint)) r->start_path = hint;
    r->in_wizard = in_wizard;
    return r;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter, bool in_wizard) {
    PickerRequest r;
    make_game_file_request(&r, model, title, patterns, count, filter, in_wizard);
    r.on_result = [model](const char* path) {
        // Null means cancelled or refused, and the current ROM is then left as it is.
        if (path) launcher_identify_rom(model, path);
    };
    dispatch_picker_request(model, &r);
}

void request_disc_slot_picker(LauncherModel* model, int slot, const char* title, const char* const* patterns,
                              int count, const char* filter, bool in_wizard) {
    PickerRequest r;
    make_game_file_request(&r, model, title, patterns, count, filter, in_wizard);
    // The slot number is copied into the callback, so the answer reaches the disc slot it was
    // asked for even if it comes after this function returns.
    r.on_result = [model, slot](const char* path) {
        if (path) launcher_set_disc_path(model, slot, path);
    };
    dispatch_picker_request(model, &r);
}

// Patterns supplied by the host win over those of the platform profile; with neither, the request
// carries no patterns. The title uses the model's noun, or "Select ROM" without one.
void request_game_file_picker(LauncherModel* model) {
    char title[64];
    const char* noun = model && model->file_noun[0] ? model->file_noun : "ROM";
    std::snprintf(title, sizeof title, "Select %s", noun);
    const CorvaneLauncherCHost* host = model ? &model->host : nullptr;
    if (host && host->file_patterns && host->file_pattern_count > 0) {
        request_rom_picker(model, title, host->file_patterns, host->file_pattern_count, host->file_filter_description,
                           false);
    } else if (model && model->platform_profile && model->platform_profile->file_patterns &&
               model->platform_profile->file_pattern_count >= 1) {
        const auto* p = model->platform_profile;
        request_rom_picker(model, title, p->file_patterns, p->file_pattern_count, p->file_filter_label, false);
    } else {
        request_rom_picker(model, title, nullptr, 0, nullptr, false);
    }
}

void request_bios_picker(LauncherModel* model, const char* title, bool in_wizard) {
    PickerRequest r;
    r.kind = 0;
    r.title = title && *title ? title : "Select BIOS file";
    const CorvaneLauncherCHost* host = model ? &model->host : nullptr;
    // Host patterns replace the *.bin and *.rom defaults rather than adding to them, and bring
    // their own filter text or the plain "BIOS image".
    if (host && host->bios_patterns && host->bios_pattern_count > 0) {
        for (int i = 0; i < host->bios_pattern_count; ++i)
            if (host->bios_patterns[i]) r.patterns.emplace_back(host->bios_patterns[i]);
        r.filter_description = host->bios_filter_description ? host->bios_filter_description : "BIOS image";
    } else {
        r.patterns = {"*.bin", "*.rom"};
        r.filter_description = "BIOS image (.bin .rom)";
    }
    // The stored path may be empty or no longer exist; builtin_browser_open checks it and moves on
    // to its next starting place.
    if (model) r.start_path = model->settings.bios_path;
    r.in_wizard = in_wizard;
    r.on_result = [model](const char* path) {
        if (path) launcher_import_bios(model, path);
    };
    dispatch_picker_request(model, &r);
}

}  // namespace vantor::launcher
