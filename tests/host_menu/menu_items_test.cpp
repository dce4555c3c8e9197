// The standard items by capability bits: order, ids, sections, ranges and press-twice actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_fixture.h"

namespace vantor {
namespace {

using namespace menu_test;

// Builds menus through settings_menu_create from a mask of capabilities and checks which items
// come out, in what order and with what limits. spec_with() starts from a store's descriptor
// without items, so the rows come from the mask or from host items that a test adds. ids() lists
// the created menu's items for comparison with the expected order. Two of the tests also press
// keys, to show that the created choices and confirmations reach the store's callbacks. The menus
// are held by plain pointer here and freed by hand.
std::vector<std::string> ids(const SettingsMenu* m) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < m->desc.item_count; ++i) out.push_back(m->desc.items[i].id);
    return out;
}

// The spec keeps a pointer to the store through its descriptor, so the store has to outlive the
// menu made from it.
SettingsMenuHostSpec spec_with(Store& s, uint64_t caps) {
    SettingsMenuHostSpec spec{};
    spec.descriptor = s.descriptor(nullptr, 0);
    spec.capabilities = caps;
    return spec;
}

TEST(SettingsMenuItems, CapabilityBitsChooseTheItems) {
    Store s;
    struct Case {
        const char* what;
        uint64_t caps;
        // Compared as a whole, so an extra item or a changed order fails just as a missing one
        // does.
        std::vector<std::string> want;
    } cases[] = {
        {"bits 0 1 2 12", settings_cap(kCapFullscreen) | settings_cap(kCapWindowScale) | settings_cap(kCapViewMode) |
                              settings_cap(kCapResume),
         {"display.fullscreen", "display.window_scale", "display.view_mode", "system.resume"}},
        {"bit 19 gives two", settings_cap(kCapMenuStyle), {"display.menu_dim", "display.menu_opacity"}},
        {"table order, not bit order", settings_cap(kCapQuit) | settings_cap(kCapStateSlot) | settings_cap(kCapFmvFilter),
         {"graphics.fmv_filter", "system.state_slot", "system.quit"}},
        {"bits above 21 have no item", settings_cap(kCapVolume) | (uint64_t(1) << 40), {"audio.volume"}},
    };
    for (const Case& c : cases) {
        SettingsMenuHostSpec spec = spec_with(s, c.caps);
        // Set for all cases, though just the first one asks for the view mode item.
        spec.view_modes = 6;
        SettingsMenu* m = settings_menu_create(&spec);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(ids(m), c.want) << c.what;
        settings_menu_free(m);
    }
    // With no item to show, the creation gives null instead of an empty menu, so there is nothing
    // to free.
    SettingsMenuHostSpec none = spec_with(s, 0);
    EXPECT_EQ(settings_menu_create(&none), nullptr);
    none.capabilities = uint64_t(1) << 50;
    EXPECT_EQ(settings_menu_create(&none), nullptr) << "only bits without items";
    EXPECT_EQ(settings_menu_create(nullptr), nullptr);
}

TEST(SettingsMenuItems, RangesViewModesAndHostItems) {
    Store s;
    SettingsMenuHostSpec spec = spec_with(s, settings_cap(kCapWindowScale) | settings_cap(kCapViewMode) |
                                                 settings_cap(kCapStateSlot) | settings_cap(kCapResume));
    // 4 is bit 2 alone. The choice then offers Native and Adaptive, and Adaptive's value is 2, the
    // bit's number, and not its index 1 in the list.
    spec.view_modes = 4;
    spec.state_slot_max = 9;
    const SettingsMenuItem host_items[] = {toggle_item("graphics.scanlines", "Graphics")};
    spec.extra_items = host_items;
    spec.extra_item_count = 1;
    SettingsMenu* m = settings_menu_create(&spec);
    ASSERT_NE(m, nullptr);
    // The items made from the mask come first, resume before the state slot although the mask
    // above names them the other way round. The host's own item follows at index 4.
    const SettingsMenuItem* it = m->desc.items;
    EXPECT_STREQ(it[0].id, "display.window_scale");
    EXPECT_EQ(it[0].min, 1);
    EXPECT_EQ(it[0].max, 8) << "a maximum of 0 means 8";
    ASSERT_EQ(it[1].choice_count, 2u);
    EXPECT_STREQ(it[1].choices[0], "Native");
    EXPECT_STREQ(it[1].choices[1], "Adaptive");
    EXPECT_EQ(it[1].choice_values[1], 2);
    EXPECT_STREQ(it[2].id, "system.resume");
    EXPECT_STREQ(it[2].section, "System");
    EXPECT_STREQ(it[3].id, "system.state_slot");
    EXPECT_EQ(it[3].max, 9);
    EXPECT_STREQ(it[4].id, "graphics.scanlines");
    EXPECT_STREQ(m->sections[0], "Display");
    EXPECT_STREQ(m->sections[1], "System");
    // Sections are listed in the order in which the items first name them, so the host item's
    // Graphics comes last.
    EXPECT_STREQ(m->sections[2], "Graphics");

    // Right on Native selects the adaptive mode's value.
    s.values["display.view_mode"] = 0;
    settings_menu_open_section(m, "Display");
    // Row 0 of Display is the window scale and row 1 the view mode.
    m->row = 1;
    press(m, kMenuRight);
    EXPECT_EQ(s.values["display.view_mode"], 2);
    settings_menu_free(m);
}

TEST(SettingsMenuItems, QuitIsAPressTwiceAction) {
    Store s;
    SettingsMenuHostSpec spec = spec_with(s, settings_cap(kCapQuit) | settings_cap(kCapReturnToLauncher));
    SettingsMenu* m = settings_menu_create(&spec);
    ASSERT_NE(m, nullptr);
    settings_menu_open_section(m, "System");
    // In the System section row 0 is the return to the launcher and row 1 is quit. Quit is armed
    // first, then the other row is pressed while that confirmation still shows; it must ask for
    // itself and not run.
    m->row = 1;
    press(m, kMenuAccept);
    EXPECT_STREQ(m->toast, "Press again to quit");
    m->row = 0;
    press(m, kMenuAccept);
    EXPECT_STREQ(m->toast, "Press again for the launcher") << "another id arms its own confirmation";
    press(m, kMenuAccept);
    // Calling back() on an empty log would be undefined, so the test stops here if nothing was
    // logged.
    ASSERT_FALSE(s.log.empty());
    EXPECT_EQ(s.log.back(), "activate system.return_to_launcher");
    settings_menu_free(m);
}

}  // namespace
}  // namespace vantor
