// The launcher-or-direct-play decision and the mode switches. The front that acts on them
// (profile, launcher window, hand-over arguments) lives with the launcher, launcher/front.
#include "driver/launcher_front.h"

#include <cstring>

namespace vantor {

#if !defined(VANTOR_HAS_HOST_WINDOW)
bool host_window_available() { return false; }
bool host_display_available() { return false; }
#endif

int launcher_parse_mode_args(int* count, char** argv) {
    if (!count || !argv || *count <= 0) return 0;
    // The whole array is checked before anything moves, so a null element can't leave it half
    // rewritten.
    for (int i = 1; i < *count; ++i) {
        if (!argv[i]) return 0;
    }
    int mode = 0;
    // Kept arguments are compacted in place: `out` never passes `i`, so only entries already read
    // are overwritten. {"p", "--launcher", "--rom", "x"} becomes {"p", "--rom", "x"} with a count
    // of 3.
    int out = 1;
    int i = 1;
    for (; i < *count; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) break;
        if (std::strcmp(a, "--no-launcher") == 0 || std::strcmp(a, "--skip-launcher") == 0) {
            mode = 2;
        } else if (std::strcmp(a, "--launcher") == 0) {
            mode = 1;
        } else {
            argv[out++] = argv[i];
        }
    }
    for (; i < *count; ++i) argv[out++] = argv[i];  // "--" and everything after it
    // With nothing removed this writes argv[*count], so the array needs a slot past its last
    // argument.
    argv[out] = nullptr;
    *count = out;
    return mode;
}

int launcher_parse_mode_args(std::vector<std::string>& args) {
    if (args.empty()) return 0;
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int count = int(args.size());
    int mode = launcher_parse_mode_args(&count, pointers.data());
    // The pointers still refer to the strings in `args`, so the survivors are copied out before
    // `args` is replaced.
    std::vector<std::string> kept(pointers.begin(), pointers.begin() + count);
    args = std::move(kept);
    return mode;
}

int launcher_mode_skips(int mode, int saved_skip) { return (mode == 2 || (saved_skip != 0 && mode != 1)) ? 1 : 0; }

LauncherDecision launcher_decide(int mode, const std::vector<std::string>& args, int saved_skip,
                                 bool rom_patch_supported, int rom_patch_enabled, bool no_launcher_env) {
    static const char* const kDirect[] = {"--tcp",       "--steps",      "--frames",
                                          "--dump-bmp",  "--dump-png",   "--no-window",
                                          "--load-state", "--replay-diagnostic", "--rom",
                                          "--help",      "-h"};
    LauncherDecision d;
    d.mode = mode;
    // Starts past the program name and matches whole arguments, so "--rom=x" does not count as
    // direct.
    for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        for (const char* k : kDirect) {
            if (args[i] == k) d.direct_run = true;
        }
    }
    d.env_skip = mode == 2 || no_launcher_env;
    // `show` is still false here, so a direct run also wins over the ROM patch condition below.
    if (mode != 1 && d.direct_run) return d;
    // The patch condition stands outside the skip test: even mode 2 shows the launcher when a
    // patch is supported and enabled.
    d.show = (!launcher_mode_skips(mode, saved_skip) && !(mode != 1 && d.env_skip)) ||
             (rom_patch_supported && rom_patch_enabled != 0);
    return d;
}

}  // namespace vantor
