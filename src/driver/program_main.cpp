// The program entry: the game profile of Brindle 2: Quillmoor and the hand-over to the run
// driver. The expected images are build settings of each translated program:
//   VANTOR_ROM_IDENTITY_HEADER / VANTOR_ROM_IDENTITY  the cartridge's <name>_identity.h and namespace
//   VANTOR_BIOS_IDENTITY_HEADER / VANTOR_BIOS_IDENTITY the BIOS image's, likewise (optional)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/launcher_front.h"
#include "driver/run_config.h"
#include "driver/run_options.h"

#if defined(VANTOR_GAME_ADAPTER)
#include "mods/game/game_adapter.h"
#endif

#if defined(VANTOR_TEST_TOUCH_HOOK)
#include "host/touch/touch_types.h"

namespace {
// The test build's touch controls: any finger down holds Right; each frame that brings touch
// records is reported on standard error.
uint32_t test_touch_hook(const vantor::TouchFrameContext* f) {
    if (f->event_count || f->gesture_count)
        std::fprintf(stderr,
                     "test_touch_hook frame=%llu clock=%u events=%llu gestures=%llu pointers=%llu view=%ux%u "
                     "drawable=%ux%u px_per_mm=%.1f host=0x%x\n",
                     (unsigned long long)f->frame, f->script_clock, (unsigned long long)f->event_count,
                     (unsigned long long)f->gesture_count, (unsigned long long)f->pointer_count, f->view_width,
                     f->view_height, f->drawable_width, f->drawable_height, double(f->px_per_mm),
                     unsigned(f->host_keys));
    return f->pointer_count ? 0x3FFu & ~0x010u : 0x3FFu;
}
}  // namespace
#endif

#if defined(VANTOR_ROM_IDENTITY_HEADER)
#include VANTOR_ROM_IDENTITY_HEADER
#endif
#if defined(VANTOR_BIOS_IDENTITY_HEADER)
#include VANTOR_BIOS_IDENTITY_HEADER
#endif

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("QuillmoorCorvane [--bios <path>] [--rom <path>] [game.toml]\n");
            return 0;
        }
    }

    vantor::RunOptions profile;
    profile.title = "Brindle 2: Quillmoor";
#if defined(VANTOR_ROM_IDENTITY)
    profile.expected_rom_sha1 = VANTOR_ROM_IDENTITY::sha1;
    profile.expected_rom_crc32 = VANTOR_ROM_IDENTITY::crc32;
#endif
#if defined(VANTOR_BIOS_IDENTITY)
    vantor::set_builtin_bios_sha1(VANTOR_BIOS_IDENTITY::sha1);
#endif
    profile.game_id = "quillmoor-us";
    profile.view_mode_from_profile = 1;
    profile.fixed_view_width = 288;
    profile.max_view_width = 288;
    profile.max_view_height = 160;
    profile.extended_view_opt_in = 1;
    profile.view_density_default = 0;
    profile.view_density_factor = 0.3f;
    profile.assist_enabled_default = 1;
    profile.replay_capture_default = 1;
    profile.fast_forward_default = 4;
    profile.state_slot_count = 9;
    profile.rewind_interval_frames = 15;
    profile.touch_pad_default = -1;
    profile.gyro_calibration = 1.0f;
    profile.region = "USA";
    profile.config_file_name = "game.toml";
    profile.version = "0.0.8";
    profile.default_save_path = "saves/quillmoor_usa.sav";
#if defined(VANTOR_GAME_ADAPTER)
    // The game adapter: the extended view's callbacks and per-frame layout, and the restoration
    // of the cartridge image when the program was built with the game's patches.
    profile.install_view_hooks = install_extended_view_hooks;
    profile.frame_view_hook = extended_view_layout;
    if (restoration_patches_built_in()) profile.prepare_rom_data = apply_restoration_patches;
#endif
#if defined(VANTOR_TEST_PROFILE)
    // A test build switches on what this game leaves off, so those paths run too.
    profile.suspend_resume = 1;
    profile.gyro_present = 1;
    profile.gyro_calibration = 2.0f;
    profile.solar_default = 1;
    profile.rewind_seconds = 10;  // every 15 frames, ten seconds back
    // The game's part of a session record: what a field report would want to know.
    profile.diagnostics_hook = [](void (*append)(std::string*, const char*, size_t), std::string* out) {
        static const char kText[] = "{\"profile\":\"test\",\"rewind_seconds\":10}";
        append(out, kText, sizeof kText - 1);
    };
    profile.internal_resolution_support = [](uint32_t, uint32_t, const uint8_t*) { return true; };
#if defined(VANTOR_TEST_ASSIST_MENU)
    profile.assist_tools_menu = 1;  // savestates, fast-forward and rewind behind the menu's switch
#endif
#endif
#if defined(VANTOR_TEST_AUTOSAVE_SECONDS)
    // A test build with the periodic autosave on (this game leaves it off).
    profile.autosave_seconds = VANTOR_TEST_AUTOSAVE_SECONDS;
#endif
#if defined(VANTOR_TEST_TOUCH_HOOK)
    profile.touch_hook = test_touch_hook;
#endif

    std::vector<std::string> args(argv, argv + argc);
    const int front = vantor::run_launcher_front(args, profile);
    if (front == 2) return 1;
    if (front != 0) return 0;
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return vantor::run_game(int(args.size()), pointers.data(), profile);
}
