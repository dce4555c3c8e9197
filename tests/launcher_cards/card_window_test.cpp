// The Memory Card Manager drawn by the backend loop on a real window (Xvfb, Mesa) over two cards
// of the test host's service: the used blocks of the block map and the saves' icons are on screen
// in their colours.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "card_images.h"
#include "pages/cards/card_host.h"
#include "pages/cards/card_manager_ui.h"
#include "shell/backend_loop.h"
#include "pages/cards/card_pages.h"
#include "shell/online_pages.h"
#include "shell/widgets.h"
#include "loop_shot.h"
#include "shell_fixture.h"

using namespace vantor::launcher;
namespace fs = std::filesystem;

TEST(CardManagerWindow, BlockMapAndIconsOnScreen) {
    shell_test::TestWindow win;
    ASSERT_NE(win.w.gl, nullptr) << SDL_GetError();
    shell_test::TempDir dir;
    card_images::card_with_saves(dir.path / "a.mcd", 15);
    card_images::card_with_saves(dir.path / "b.mcd", 3, 20);
    CorvaneLauncherCHost h{};
    h.title = "Quillmoor Corvane";
    h.platform_name = "GAME BOY ADVANCE";
    h.platform_id = "gba";
    LauncherOptions options{};
    options.volume = 100;
    LauncherTheme theme{};
    launcher_build_theme(kThemeGba, &theme);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    std::snprintf(model->settings.memory_card_path[0], 512, "%s", (dir.path / "a.mcd").c_str());
    std::snprintf(model->settings.memory_card_path[1], 512, "%s", (dir.path / "b.mcd").c_str());
    ASSERT_TRUE(card_manager_open_for(model.get(), cards::test_card_service()));

    const shell_test::LoopShot shot = shell_test::shoot_loop(win, model.get(), theme, 5);
    EXPECT_EQ(shot.loop_result, 2);
    ASSERT_FALSE(shot.px.empty());
    EXPECT_FALSE(card_manager_open()) << "the loop's end resets the service";

    std::vector<const UiRecordEntry*> maps, icons;
    bool window = false;
    for (const auto& e : shot.rec) {
        if (e.kind == "blockmap" && e.label == "blocks") maps.push_back(&e);
        if (e.kind == "icon") icons.push_back(&e);
        if (e.kind == "window" && e.label == "Memory Card Manager") window = true;
    }
    ASSERT_TRUE(window);
    ASSERT_EQ(maps.size(), 2u);
    ASSERT_FALSE(icons.empty());
    // Card 1 is full: every cell is the used colour; card 2 uses 3 of 15: its last cell is not.
    const float c0 = (maps[0]->y1 - maps[0]->y0);
    for (int cell : {0, 7, 14}) {
        const uint8_t* p = shot.at(maps[0]->x0 + float(cell) * (c0 + 3) + c0 * 0.5f, maps[0]->y0 + c0 * 0.5f);
        EXPECT_NEAR(p[0], 60, 8) << cell;
        EXPECT_NEAR(p[1], 160, 8) << cell;
        EXPECT_NEAR(p[2], 130, 8) << cell;
    }
    const float c1 = (maps[1]->y1 - maps[1]->y0);
    const uint8_t* used = shot.at(maps[1]->x0 + c1 * 0.5f, maps[1]->y0 + c1 * 0.5f);
    const uint8_t* free_cell = shot.at(maps[1]->x0 + 14 * (c1 + 3) + c1 * 0.5f, maps[1]->y0 + c1 * 0.5f);
    EXPECT_NEAR(used[1], 160, 8);
    EXPECT_GT(std::abs(int(free_cell[1]) - 160) + std::abs(int(free_cell[0]) - 60), 40) << "a free block differs";
    // The first save's icon: its frame is all red or all blue, drawn at 2 x 2 per icon pixel.
    const uint8_t* icon = shot.at((icons[0]->x0 + icons[0]->x1) * 0.5f, (icons[0]->y0 + icons[0]->y1) * 0.5f);
    const bool red = icon[0] > 200 && icon[1] < 40 && icon[2] < 40;
    const bool blue = icon[2] > 200 && icon[0] < 40 && icon[1] < 40;
    EXPECT_TRUE(red || blue) << int(icon[0]) << "," << int(icon[1]) << "," << int(icon[2]);
}

// Closing the launcher window with an unsaved draft keeps it open until the manager has asked;
// once the draft is saved the launcher closes by itself.
TEST(CardManagerWindow, QuitWaitsForTheUnsavedDraft) {
    shell_test::TestWindow win;
    ASSERT_NE(win.w.gl, nullptr) << SDL_GetError();
    shell_test::TempDir dir;
    const fs::path a = dir.path / "a.mcd", b = dir.path / "b.mcd";
    card_images::card_with_saves(a, 2);
    card_images::card_with_saves(b, 0);
    const std::vector<uint8_t> b_before = card_images::read_file(b);
    CorvaneLauncherCHost h{};
    h.title = "Quillmoor Corvane";
    h.platform_name = "GAME BOY ADVANCE";
    h.platform_id = "gba";
    LauncherOptions options{};
    options.volume = 100;
    LauncherTheme theme{};
    launcher_build_theme(kThemeGba, &theme);
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &options, &h, nullptr);
    std::snprintf(model->settings.memory_card_path[0], 512, "%s", a.c_str());
    std::snprintf(model->settings.memory_card_path[1], 512, "%s", b.c_str());
    ASSERT_TRUE(card_manager_open_for(model.get(), cards::test_card_service()));
    card_manager_ui::draft(0).selected = 0;
    card_manager_ui::copy_selected(0);
    ASSERT_TRUE(card_manager_has_unsaved());

    int frames = 0, asked_at = 0;
    ShellWindowServices s;
    s.script_tick = shell_test::loop_script_tick;
    shell_test::loop_script() = [&](ShellWindow*, LauncherModel*) {
        ++frames;
        if (frames == 3) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
        if (!asked_at && card_manager_ui::state().action.kind == 4) {
            asked_at = frames;
            for (const auto& e : ui_recorded())
                if (e.kind == "text" && e.label == "Memory Card 2 has unsaved changes.") asked_at = -frames;
        }
        ui_recorded().clear();
        if (asked_at < 0 && frames == -asked_at + 3) card_manager_ui::save_and_continue();
        return frames > 120;  // a guard: the loop should end by itself long before
    };
    launcher_set_window_services(&s);
    EXPECT_EQ(shell_backend_run(&win.w, model.get(), &theme), 2);
    launcher_set_window_services(nullptr);
    shell_test::loop_script() = nullptr;
    EXPECT_LT(frames, 120) << "the launcher closed once the draft was saved";
    EXPECT_LT(asked_at, 0) << "the unsaved-changes dialog was drawn";
    EXPECT_TRUE(fs::exists(b.string() + ".bak"));
    EXPECT_EQ(card_images::read_file(b.string() + ".bak"), b_before);
    EXPECT_NE(card_images::read_file(b), b_before);
}
