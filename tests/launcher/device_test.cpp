// Cards, players, paks, devices, saves and the solar sensor through their accessors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "model/device_accessors.h"

namespace fs = std::filesystem;
using namespace vantor::launcher;

namespace {
std::unique_ptr<LauncherModel> model(const CorvaneLauncherCHost& h) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &h, nullptr);
    return m;
}
// A fresh directory for one test. mkdtemp replaces the X characters in place, so the template must
// be a writable array. The tests declare it first, so it is destroyed last, after the models that
// use paths inside it.
struct Dir {
    fs::path path;
    Dir() {
        char t[] = "/tmp/vantor_dev_XXXXXX";
        path = ::mkdtemp(t);
    }
    ~Dir() { fs::remove_all(path); }
};
}  // namespace

TEST(DeviceAccessors, CardsPlayersAndPaks) {
    Dir d;
    CorvaneLauncherCHost h{};
    h.platform_name = "PLAYSTATION";
    h.player_count = 4;
    auto m = model(h);
    std::string card = (d.path / "a.mcr").string();
    launcher_set_memory_card_path(m.get(), 0, "/some/card.mcr");
    // Slot 0 has a path but no card created by this test (37 = 32 + 4 + 1), and slot 1 was not
    // given a path (9 = 8 + 1). Creating a card in slot 0 brings its flags to 0.
    EXPECT_EQ(launcher_memory_card_flags(m.get(), 0), 37);
    EXPECT_EQ(launcher_memory_card_flags(m.get(), 1), 9);
    launcher_create_memory_card(m.get(), 0, card.c_str());
    EXPECT_EQ(launcher_memory_card_flags(m.get(), 0), 0);
    // The host allows 4 players, but only 2 count until the multitap is on.
    EXPECT_EQ(launcher_player_count(m.get()), 2);
    launcher_toggle_multitap(m.get());
    EXPECT_EQ(launcher_player_count(m.get()), 4);
    // Players are numbered from 0. Switching the multitap off leaves 2, so a selected player 3 has
    // to move back to 1, the last valid one.
    m->controller_player = 3;
    launcher_toggle_multitap(m.get());
    EXPECT_EQ(m->controller_player, 1);

    CorvaneLauncherCHost one{};
    one.platform_name = "GAME BOY ADVANCE";
    // This host gives no player count, and netplay still reports 2. The temporary model lives
    // until the end of the whole statement, so the pointer is valid during the call.
    EXPECT_EQ(launcher_netplay_player_count(model(one).get(), 0), 2);

    CorvaneLauncherCHost n64{};
    n64.platform_name = "NINTENDO 64";
    n64.player_count = 4;
    n64.controller_pak_max = 1;
    auto p = model(n64);
    // With the same controller_pak_max of 1, this host gets 4 paks and the Super Nintendo host
    // below gets 1, so the platform decides how the limit is applied.
    EXPECT_EQ(launcher_controller_pak_count(p.get()), 4);
    // Choosing a ROM sets the kind to 1, the toggle then gives -1, and removing the ROM puts it
    // back to 0.
    launcher_set_transfer_pak_rom(p.get(), 2, "/carts/gb.gb");
    EXPECT_EQ(p->settings.controller_pak_kind[2], 1);
    launcher_toggle_controller_pak(p.get(), 2);
    EXPECT_EQ(p->settings.controller_pak_kind[2], -1);
    launcher_remove_transfer_pak_rom(p.get(), 2);
    EXPECT_EQ(p->settings.controller_pak_kind[2], 0);
    CorvaneLauncherCHost snes{};
    snes.platform_name = "SUPER NINTENDO";
    snes.player_count = 4;
    snes.controller_pak_max = 1;
    EXPECT_EQ(launcher_controller_pak_count(model(snes).get()), 1);
}

TEST(DeviceAccessors, DevicesSolarAndSaves) {
    Dir d;
    std::string save = (d.path / "game.sav").string();
    CorvaneLauncherCHost h{};
    h.platform_name = "GAME BOY ADVANCE";
    h.solar_sensor = 1;
    h.gyro_available = 1;
    h.save_path = save.c_str();
    auto m = model(h);
    // Source 5 is stored as 2. With neither name nor id the label is the general "Gamepad"; with
    // an id but no name, as in the next call, the id itself is shown.
    launcher_set_player_device(m.get(), 0, 5, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.player_source[0], 2);
    EXPECT_STREQ(launcher_player_device_name(m.get(), 0), "Gamepad");
    launcher_set_player_device(m.get(), 0, 2, 1, nullptr, "03000000abcd");
    EXPECT_STREQ(launcher_player_device_name(m.get(), 0), "03000000abcd");
    // 47 is not one of the steps: it goes to 50, and the next step wraps to 0.
    m->settings.deadzone[0] = 47;
    EXPECT_EQ(launcher_cycle_deadzone(m.get()), 50);
    EXPECT_EQ(launcher_cycle_deadzone(m.get()), 0);
    // The blanks around the text are removed and the 20 digits are cut to 15.
    launcher_set_solar_postal_code(m.get(), " \t12345678901234567890 \t");
    EXPECT_STREQ(m->settings.solar_zip, "123456789012345");
    // Both setters clamp: 100 is raised to 300, and the sensitivity of 10 below is lowered to 4.
    launcher_set_solar_full_sun(m.get(), 100);
    EXPECT_EQ(m->settings.solar_full_sun, 300);
    launcher_set_gyro_sensitivity(m.get(), 10);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);
    EXPECT_EQ(launcher_netplay_start_error_text("nope", 0), nullptr);
    EXPECT_NE(launcher_netplay_start_error_text("relay_unavailable", 1), launcher_netplay_start_error_text("relay_unavailable", 0));

    // No save exists yet, so clearing must not leave a backup behind.
    launcher_clear_save(m.get());
    EXPECT_FALSE(fs::exists(save + ".bak"));
    std::ofstream(d.path / "chosen.sav") << "NEW";
    EXPECT_EQ(launcher_import_save(m.get(), (d.path / "chosen.sav").c_str()), 1);
    EXPECT_EQ(launcher_file_size(save.c_str()), 3);
    // Clearing sets the save aside: the file is gone, and its 3 bytes are now in the .bak file.
    launcher_clear_save(m.get());
    EXPECT_FALSE(fs::exists(save));
    EXPECT_EQ(launcher_file_size((save + ".bak").c_str()), 3);
    EXPECT_EQ(launcher_import_save(m.get(), save.c_str()), 0) << "the save itself is not imported over itself";
    // The toggle only opens a question; the setting changes when it is confirmed.
    launcher_toggle_skip_launcher(m.get());
    EXPECT_EQ(m->skip_launcher_prompt, 1);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    launcher_confirm_skip_launcher(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
}
