// A launcher test host: the launcher library with a host descriptor of its own, its profile and
// flags from the command line (`--profile gba|psx|snes|n64|nes|gb`, `--build-tools`), so the
// branches this game does not take (setup wizard, other consoles) run in a real window.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "model/launcher_shell.h"
#include "platform/platform_window.h"

using namespace vantor::launcher;

namespace {

// A BIOS image passes when it is 16 KiB (the size of this console's BIOS).
int check_bios(const char* path, CorvaneLauncherCBiosCheck* out, int32_t, CorvaneLauncherCBiosCheck*) {
    std::memset(out, 0, sizeof *out);
    struct stat st{};
    if (!path || !*path) {
        std::snprintf(out->message, sizeof out->message, "Select a BIOS image.");
        return 1;
    }
    out->usable = stat(path, &st) == 0 && st.st_size == 16384;
    std::snprintf(out->message, sizeof out->message, "%s", out->usable ? "BIOS accepted." : "That file is not a usable BIOS.");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string profile = "gba";
    bool build_tools = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--profile") && i + 1 < argc) profile = argv[++i];
        else if (!std::strcmp(argv[i], "--build-tools")) build_tools = true;
    }
    struct Platform { const char* id; const char* name; } platforms[] = {
        {"gba", "GAME BOY ADVANCE"}, {"psx", "PLAYSTATION"}, {"snes", "SUPER NINTENDO"},
        {"n64", "NINTENDO 64"},      {"nes", "NINTENDO ENTERTAINMENT SYSTEM"}, {"gb", "GAME BOY"},
    };
    const char* name = "GAME BOY ADVANCE";
    for (const auto& p : platforms)
        if (profile == p.id) name = p.name;
    const std::string folder = std::filesystem::current_path().native();
    const std::string config = folder + "/config.ini", keybinds = folder + "/keybinds.ini";
    static const char* const kRomPatterns[] = {"*.gba"};
    CorvaneLauncherCHost host{};
    host.title = "Launcher Test Host";
    host.platform_name = name;
    host.platform_id = profile.c_str();
    host.config_path = config.c_str();
    host.keybinds_path = keybinds.c_str();
    host.needs_bios = profile == "gba" || profile == "psx";
    host.check_bios = check_bios;
    host.build_tools = build_tools ? 1 : 0;
    host.setup_wizard_flag = build_tools ? 1 : 0;
    host.solar_sensor = profile == "gba";
    if (profile == "gba") {
        host.file_patterns = kRomPatterns;
        host.file_pattern_count = 1;
        host.file_filter_description = "Game Boy Advance ROM (.gba)";
    }
    launcher_platform_install();
    LauncherOptions options{};
    options.volume = 100;
    options.window_scale = 3;
    char out[1024] = {};
    const int result = hux_run_window(host.title, &options, &host, nullptr, nullptr, out, sizeof out);
    std::printf("result %d %s\n", result, out);
    return result == 0 ? 0 : result;
}
