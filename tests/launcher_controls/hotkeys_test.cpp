// Hotkeys in config.ini's [KeyMap]: the captured key's text, the launcher's reading at start,
// the PlayStation host shortcuts, and the game window's reader of what the launcher writes.
#include <SDL.h>

#include <string>

#include "controls_test_support.h"
#include "host/input_config.h"

using namespace controls_test;
using namespace vantor::launcher;

namespace {

class Hotkeys : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        m = model_for("gba");
        controls_set_paths(path("config.ini").c_str(), path("keybinds.ini").c_str());
    }
    std::unique_ptr<LauncherModel> m;
};

TEST_F(Hotkeys, CapturedTextOrdersModifiersAndDropsGui) {
    const struct {
        int key, mods;
        const char* value;
    } cases[] = {{SDLK_F5, KMOD_LSHIFT | KMOD_RCTRL, "Ctrl+Shift+F5"},
                 {SDLK_F5, KMOD_RSHIFT | KMOD_LALT | KMOD_LCTRL, "Ctrl+Alt+Shift+F5"},
                 {SDLK_p, KMOD_LGUI, "P"},
                 {SDLK_RETURN, KMOD_RALT, "Alt+Return"},
                 {SDLK_KP_PLUS, 0, "Keypad +"},
                 {0, KMOD_LCTRL, "None"}};
    for (const auto& c : cases) EXPECT_EQ(controls_hotkey_value(c.key, c.mods), c.value);
}

TEST_F(Hotkeys, WrittenKeysAreWhatTheGameWindowReads) {
    spit(path("config.ini"), "[Launcher]\nassist_tools = 1\n\n[KeyMap]\nTurbo = Tab\n");
    controls_set_hotkey(m.get(), 2, SDLK_F5, KMOD_LSHIFT | KMOD_RCTRL);  // Pause
    controls_set_hotkey(m.get(), 4, 0, 0);                                // Turbo unbound
    controls_set_hotkey(m.get(), 20, SDLK_a, 0);                          // no such action
    EXPECT_STREQ(m->hotkey_text[2], "Ctrl+Shift+F5");
    EXPECT_STREQ(m->hotkey_text[4], "(unbound)");
    EXPECT_EQ(slurp(path("config.ini")),
              "[Launcher]\nassist_tools = 1\n\n[KeyMap]\nTurbo = None\nPause = Ctrl+Shift+F5\n");
    vantor::InputConfig cfg;
    vantor::apply_config_keys(slurp(path("config.ini")), &cfg);
    EXPECT_EQ(cfg.hotkeys[vantor::hotkey_pause].keycode, uint32_t(SDLK_F5));
    EXPECT_EQ(cfg.hotkeys[vantor::hotkey_pause].mods, uint16_t(vantor::kModCtrl | vantor::kModShift));
    EXPECT_EQ(cfg.hotkeys[vantor::hotkey_turbo].keycode, 0u);
}

TEST_F(Hotkeys, LoadReadsEveryKeyMapLineLastOneWins) {
    spit(path("config.ini"),
         "[KeyMap]\r\nquicksave = F6 # mine\r\nTurbo = none\r\n# Pause = Q\r\nReset =\r\n[Other]\r\nRewind = F1\r\n"
         "[keymap]\r\nQUICKLOAD = Ctrl+F6\r\nquicksave=F10\r\n");
    controls_load_hotkeys(m.get());
    EXPECT_STREQ(m->hotkey_text[18], "F10");
    EXPECT_STREQ(m->hotkey_text[19], "Ctrl+F6");
    EXPECT_STREQ(m->hotkey_text[4], "(unbound)");
    EXPECT_STREQ(m->hotkey_text[1], "(unbound)");
    EXPECT_STREQ(m->hotkey_text[2], "Shift+P");  // commented: the default stays
    EXPECT_STREQ(m->hotkey_text[14], "F8");      // [Other] is not KeyMap
    EXPECT_STREQ(m->hotkey_text[5], "");
}

// With no config.ini the launcher shows, for each hotkey the game window reads, the game's own
// default: the same key, or nothing where the game leaves it unbound (the volume keys).
TEST_F(Hotkeys, DefaultsShownAreTheGameWindowsDefaults) {
    controls_load_hotkeys(m.get());
    for (int g = 0; g < vantor::kHotkeyCount; ++g) {
        int l = 0;
        while (l < 20 && std::string(kHotkeyKeys[l]) != vantor::kHotkeyNames[g]) ++l;
        ASSERT_LT(l, 20) << vantor::kHotkeyNames[g] << " is not in the launcher's table";
        EXPECT_STREQ(m->hotkey_text[l], vantor::kHotkeyDefaults[g]) << vantor::kHotkeyNames[g];
    }
}

TEST_F(Hotkeys, PsxShortcutsFollowTheShortcutCount) {
    auto p = model_for("psx");
    p->shortcut_count = 2;
    spit(path("config.ini"), "[KeyMap]\nRewind = Ctrl+F8\nSaveStateMenu = F3\nTurbo = Q\n");
    controls_load_hotkeys(p.get());
    EXPECT_EQ(p->settings.shortcut_keys[0], 0);   // a modifier: no single key
    EXPECT_STREQ(p->hotkey_text[14], "Ctrl+F8");
    EXPECT_EQ(p->settings.shortcut_keys[1], 60);  // F3
    EXPECT_EQ(p->settings.shortcut_keys[2], 0);   // beyond the count: untouched
    EXPECT_EQ(p->default_shortcut_keys[1], 64);
    controls_set_psx_shortcut_key(p.get(), 2, 43);
    EXPECT_EQ(p->settings.shortcut_keys[2], 0);
    controls_set_psx_shortcut_key(p.get(), 1, 0);
    EXPECT_NE(slurp(path("config.ini")).find("SaveStateMenu = None\n"), std::string::npos);
    controls_set_psx_shortcut_key(p.get(), 0, 65);
    EXPECT_NE(slurp(path("config.ini")).find("Rewind = F8\n"), std::string::npos);
    EXPECT_EQ(p->settings.shortcut_keys[0], 65);
}

}  // namespace
