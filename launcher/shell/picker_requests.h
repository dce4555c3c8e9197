// Every file or folder the pages ask for goes through one request record and one dispatcher:
// the desktop picker first, the built-in browser when that is missing or fails. The answer
// always arrives through the request's callback, once, as UTF-8 text or null.
#pragma once

#include <string>
#include <vector>

#include "shell/builtin_browser.h"

namespace vantor::launcher {

struct PickerRequest {
    int kind = 0;  // 0 open file, 1 save file, 2 folder
    std::string title;
    std::vector<std::string> patterns;
    std::string filter_description;
    std::string start_path;
    bool in_wizard = false;
    PickerCallback on_result;
};

// The desktop picker service; null members mean "not offered". Results: 1 chosen, 0 cancelled,
// anything else failed.
struct DesktopPickers {
    bool (*available)() = nullptr;
    int (*open_file)(const char* title, const char* const* patterns, int count, const char* filter, char* out,
                     size_t out_size) = nullptr;
    int (*save_file)(const char* title, const char* const* patterns, int count, const char* filter, char* out,
                     size_t out_size) = nullptr;
    int (*folder)(const char* title, const char* start, char* out, size_t out_size) = nullptr;
};
// The platform layer installs its pickers when its window loop starts; null installs none, so every
// request then goes to the built-in browser.
void launcher_set_desktop_pickers(const DesktopPickers* pickers);
// Whether the installed desktop pickers can be asked at all.
bool desktop_picker_available();

extern char g_picker_result[kLauncherPathMax + 1];
extern bool g_desktop_picker_failed;

void picker_request_destroy(PickerRequest* request);
void dispatch_picker_request(LauncherModel* model, PickerRequest* request);
void builtin_browser_open(LauncherModel* model, PickerRequest* request);
void request_file_picker(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                         const char* filter, PickerCallback callback);
void request_folder_picker(LauncherModel* model, const char* title, PickerCallback callback);
PickerRequest* make_game_file_request(PickerRequest* request, LauncherModel* model, const char* title,
                                      const char* const* patterns, int count, const char* filter, bool in_wizard);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter, bool in_wizard);
void request_disc_slot_picker(LauncherModel* model, int slot, const char* title, const char* const* patterns,
                              int count, const char* filter, bool in_wizard);
void request_game_file_picker(LauncherModel* model);
void request_bios_picker(LauncherModel* model, const char* title, bool in_wizard);

}  // namespace vantor::launcher
