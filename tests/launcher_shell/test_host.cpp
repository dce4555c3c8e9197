// A launcher test host: the launcher library with a host descriptor of its own, its profile and
// flags from the command line (`--profile gba|psx|snes|n64|nes|gb`, `--build-tools`, `--toolchain`
// for a setup with a toolchain page, `--discs N` for a set of N discs named "Game (Disc n).cue" in
// the working folder), so the branches this game does not take (setup wizard, other consoles)
// run in a real window.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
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

// The toolchain: present once "toolchain.ok" exists in the working folder; installing writes it
// with the mode and archive the launcher asked for.
int probe_toolchain(LauncherModel*, int32_t) {
    struct stat st{};
    return stat("toolchain.ok", &st) == 0 ? 1 : 0;
}
int ensure_toolchain(int32_t mode, const char* archive, char* message, int32_t message_cap,
                     CorvaneLauncherCJobProgress progress, void* job) {
    if (progress) progress(job, 0.5f, "Unpacking portable cmake/clang\xE2\x80\xA6");
    FILE* f = std::fopen("toolchain.ok", "w");
    if (!f) {
        std::snprintf(message, size_t(message_cap), "%s", "Cannot write the toolchain marker.");
        return 0;
    }
    std::fprintf(f, "mode %d archive %s\n", mode, archive ? archive : "-");
    std::fclose(f);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string profile = "gba";
    bool build_tools = false;
    bool toolchain = false;
    int discs = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--profile") && i + 1 < argc) profile = argv[++i];
        else if (!std::strcmp(argv[i], "--build-tools")) build_tools = true;
        else if (!std::strcmp(argv[i], "--toolchain")) toolchain = true;
        else if (!std::strcmp(argv[i], "--discs") && i + 1 < argc) discs = std::atoi(argv[++i]);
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
    if (toolchain) {
        host.toolchain_step = 1;
        host.probe_toolchain = reinterpret_cast<CorvaneAnyFn>(probe_toolchain);
        host.ensure_toolchain = reinterpret_cast<CorvaneAnyFn>(ensure_toolchain);
    }
    static std::string disc_paths[8];
    static const char* const kDiscLabels[8] = {"Disc 1", "Disc 2", "Disc 3", "Disc 4", "Disc 5", "Disc 6", "Disc 7", "Disc 8"};
    static CorvaneLauncherCDisc disc_set[8];
    discs = discs < 0 ? 0 : discs > 8 ? 8 : discs;
    for (int i = 0; i < discs; ++i) {
        disc_paths[i] = folder + "/Game (Disc " + std::to_string(i + 1) + ").cue";
        disc_set[i] = {i + 1, kDiscLabels[i], disc_paths[i].c_str()};
    }
    if (discs > 0) {
        host.discs = disc_set;
        host.disc_count = discs;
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
