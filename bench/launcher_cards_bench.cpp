// The launcher's CPU time per frame (events, draw, ImGui render, GL submission; not the 16 ms
// wait) with the Memory Card Manager open over two full cards (15 one-block saves each, animated
// icons) of the test host's card service, at the default window size (1100 x 880): p50 and p99.
// Target: p99 under 4 ms.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/launcher_cards/card_images.h"
#include "pages/cards/test_card_service.h"
#include "launcher_frame_bench.h"
#include "shell/backend_loop.h"
#include "pages/cards/card_pages.h"
#include "shell/launcher_paths.h"
#include "xvfb_display.h"

using namespace vantor::launcher;

namespace {


}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(20, std::atoi(argv[1])) : 600;
    vantor::testing::XvfbDisplay display;
    std::string error;
    if (!display.start(&error)) {
        std::fprintf(stderr, "xvfb: %s\n", error.c_str());
        return 1;
    }
    launcher_set_base_path_for_tests(VANTOR_BIN_DIR);
    const auto folder = std::filesystem::temp_directory_path() / ("bench_cards_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    card_images::card_with_saves(folder / "one.mcd", 15, 1);
    card_images::card_with_saves(folder / "two.mcd", 15, 100);

    CorvaneLauncherCHost h{};
    h.title = "Quillmoor Corvane";
    h.platform_name = "GAME BOY ADVANCE";
    h.platform_id = "gba";
    LauncherOptions options{};
    options.volume = 100;
    options.window_scale = 3;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    std::snprintf(model->settings.memory_card_path[0], 512, "%s", (folder / "one.mcd").c_str());
    std::snprintf(model->settings.memory_card_path[1], 512, "%s", (folder / "two.mcd").c_str());
    LauncherTheme theme;
    launcher_build_theme(kThemeGba, &theme);
    {
        bench::BenchWindow win;
        if (!win.w.gl) return 1;
        if (!card_manager_open_for(model.get(), cards::test_card_service())) {
            std::fprintf(stderr, "the manager did not open\n");
            return 1;
        }
        bench::print_figures("card manager, two full cards", 36,
                             bench::measure_frames(win, model.get(), theme, frames));
    }
    std::filesystem::remove_all(folder);
    display.stop();
    return 0;
}
