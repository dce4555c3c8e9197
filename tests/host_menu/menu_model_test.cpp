// The settings menu's model: sections and sub-pages from section paths, navigation, value
// changes, press-twice actions, text editing and the toast.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "menu_fixture.h"

namespace vantor {
namespace {

using namespace menu_test;

// Drives the menu's model without drawing it: a test builds items and a store, makes a menu from
// the descriptor, sends inputs, and then reads the menu's fields and the store's log. MenuPtr
// frees the menu at the end of its scope; the items and the store are declared before it and so
// outlive it. Since no frame is drawn, a toast's count stands still between inputs, and the tests
// can compare it exactly. Some tests set the row or the count directly to reach a state quickly.
struct MenuDeleter {
    void operator()(SettingsMenu* m) const { settings_menu_free(m); }
};
using MenuPtr = std::unique_ptr<SettingsMenu, MenuDeleter>;

// A sub-page row has no item: settings_menu_row returns null for it and leaves the page's name in
// the buffer. The leading ">" keeps such a row apart from an item whose id is the same word.
std::string row_name(const SettingsMenu* m, uint64_t row) {
    char name[64];
    const SettingsMenuItem* item = settings_menu_row(m, row, name, sizeof name);
    return item ? std::string(item->id) : std::string(">") + name;
}

TEST(SettingsMenuModel, SectionsAndSubPagesFollowTheSectionPaths) {
    // The part before the first slash names the section and the rest names nested pages. The paths
    // are mixed on purpose: an empty one, one that starts with a slash, and two that come back
    // after other items.
    const SettingsMenuItem items[] = {
        toggle_item("a", "Display"),           toggle_item("b", "Display/Advanced"),
        toggle_item("c", "Display/Advanced/Colour"), toggle_item("d", "Audio"),
        toggle_item("e", ""),                  toggle_item("f", "/hidden"),
        toggle_item("g", "Display"),           toggle_item("h", "Display/Advanced"),
    };
    Store s;
    const SettingsMenuDescriptor d = s.descriptor(items, 8);
    MenuPtr m(settings_menu_new(&d));
    ASSERT_TRUE(m);
    // Display and Audio come from the paths, and the empty path falls under Settings. The path
    // "/hidden" adds no section.
    ASSERT_EQ(m->section_count, 3u);
    EXPECT_STREQ(m->sections[0], "Display");
    EXPECT_STREQ(m->sections[1], "Audio");
    EXPECT_STREQ(m->sections[2], "Settings");
    EXPECT_FLOAT_EQ(m->dim, 150.0f / 255.0f);

    settings_menu_enter_section(m.get(), 0);
    // Advanced gets one row, at the place of its first item b; c and h lie below it and add no
    // further rows here.
    ASSERT_EQ(settings_menu_row_count(m.get()), 3u);  // a, Advanced, g
    EXPECT_EQ(row_name(m.get(), 0), "a");
    EXPECT_EQ(row_name(m.get(), 1), ">Advanced");
    EXPECT_EQ(row_name(m.get(), 2), "g");
    EXPECT_EQ(settings_menu_section_item_count(m.get(), 0), 2u) << "sub-page items are not the section's own";

    ASSERT_TRUE(settings_menu_enter_page(m.get(), 1));
    EXPECT_STREQ(m->page_path, "Advanced");
    EXPECT_EQ(row_name(m.get(), 0), "b");
    // Colour has a row on this page because c lies below it, though no item sits between the two
    // levels.
    EXPECT_EQ(row_name(m.get(), 1), ">Colour");
    EXPECT_EQ(row_name(m.get(), 2), "h");
    char title[64];
    settings_menu_page_title(m.get(), title, sizeof title);
    EXPECT_STREQ(title, "Display > Advanced");
    EXPECT_FALSE(settings_menu_enter_page(m.get(), 0)) << "an item row is no sub-page";

    // Changes the section from inside a sub-page, which also leaves that page: the row read next
    // is the new section's own.
    settings_menu_enter_section(m.get(), 2);
    EXPECT_EQ(settings_menu_row_count(m.get()), 1u) << "the slash-led item shows nowhere";
    EXPECT_EQ(row_name(m.get(), 0), "e");
}

TEST(SettingsMenuModel, ValueChangesByKind) {
    const char* const labels[] = {"x", "y", "z"};
    const int32_t values[] = {0, 1, 2};
    SettingsMenuItem choice{"ch", "S", "ch", nullptr, kSettingsChoice, 0, 2, 1, labels, 3, values};
    // Has neither labels nor values, so its choices are the numbers from 3 to 5 themselves.
    SettingsMenuItem plain_choice{"pc", "S", "pc", nullptr, kSettingsChoice, 3, 5, 1, nullptr, 0, nullptr};
    // The position in this array is the row that the cases below refer to.
    const SettingsMenuItem items[] = {range_item("r", "S", 0, 100, 10), choice, toggle_item("t", "S"), plain_choice};
    struct Case {
        const char* what;
        uint64_t row;
        int32_t start;
        int32_t input;
        bool repeat;
        int32_t want;
        // True where the value is expected to change. A press that changes nothing must not claim
        // to have saved.
        bool toast;
    } cases[] = {
        {"range accept from 95 clamps to 100", 0, 95, kMenuAccept, false, 100, true},
        {"range right at the maximum changes nothing", 0, 100, kMenuRight, false, 100, false},
        {"range left steps down", 0, 50, kMenuLeft, false, 40, true},
        {"range left below the minimum clamps", 0, 5, kMenuLeft, false, 0, true},
        {"choice right from an unknown value", 1, 7, kMenuRight, false, 1, true},
        {"choice left from an unknown value", 1, 7, kMenuLeft, false, 2, true},
        {"toggle on left", 2, 0, kMenuLeft, false, 1, true},
        {"toggle on right", 2, 1, kMenuRight, false, 0, true},
        {"toggle on accept", 2, 0, kMenuAccept, false, 1, true},
        {"toggle ignores auto-repeat", 2, 0, kMenuRight, true, 0, false},
        {"choice without values wraps up", 3, 5, kMenuRight, false, 3, true},
        {"choice without values wraps down", 3, 3, kMenuLeft, false, 5, true},
    };
    for (const Case& c : cases) {
        Store s;
        // The start value goes to all four ids, but just the row under test is pressed and read
        // back.
        s.values = {{"r", c.start}, {"ch", c.start}, {"t", c.start}, {"pc", c.start}};
        const SettingsMenuDescriptor d = s.descriptor(items, 4);
        MenuPtr m(settings_menu_new(&d));
        settings_menu_open_section(m.get(), "S");
        // Set after the section is opened, since opening selects a row itself.
        m->row = c.row;
        settings_menu_handle_input(m.get(), c.input, true, c.repeat);
        EXPECT_EQ(s.values[items[c.row].id], c.want) << c.what;
        EXPECT_EQ(m->toast_frames, c.toast ? 90u : 0u) << c.what;
        if (c.toast && !s.log.empty()) {
            EXPECT_STREQ(m->toast, "Saved") << c.what;
            // The store logs "set" first and the menu's "changed" call comes after it, so
            // "changed" must be the last entry.
            EXPECT_EQ(s.log.back(), "changed") << c.what;
        }
    }
}

TEST(SettingsMenuModel, FailedCallbacksShowNothing) {
    // The second id has no entry in the store, so its get callback fails; the first one can be
    // read but not set.
    const SettingsMenuItem items[] = {toggle_item("t", "S"), toggle_item("missing", "S")};
    Store s;
    s.values = {{"t", 0}};
    s.refuse_set = true;
    const SettingsMenuDescriptor d = s.descriptor(items, 2);
    MenuPtr m(settings_menu_new(&d));
    settings_menu_open_section(m.get(), "S");
    press(m.get(), kMenuAccept);
    EXPECT_EQ(m->toast_frames, 0u) << "a refused set";
    m->row = 1;
    press(m.get(), kMenuAccept);
    EXPECT_EQ(m->toast_frames, 0u) << "a failed get";
    SettingsMenuRowInfo info;
    ASSERT_TRUE(settings_menu_row_info(m.get(), 1, &info));
    EXPECT_STREQ(info.value, "?");
    // Neither press got as far as a logged set or a "changed" call; the opening is the one entry.
    EXPECT_EQ(s.log, (std::vector<std::string>{"open 1"}));
}

TEST(SettingsMenuModel, PressTwiceActions) {
    SettingsMenuItem items[] = {action_item("system.quit", "S"), toggle_item("t", "S")};
    // Runs parallel to the items: the null entry leaves the toggle without a confirmation.
    const char* confirms[] = {"Press again to quit", nullptr};
    Store s;
    s.values = {{"t", 0}};
    const SettingsMenuDescriptor d = s.descriptor(items, 2);
    SettingsMenu* raw = settings_menu_new(&d);
    ASSERT_NE(raw, nullptr);
    MenuPtr m(raw);
    // The menu owns its confirmation array (as settings_menu_create hands it over).
    m->owned_items = static_cast<SettingsMenuItem*>(calloc(2, sizeof(SettingsMenuItem)));
    std::memcpy(m->owned_items, items, sizeof items);
    // The menu now reads its items from the block it owns, so an item and its confirmation text
    // share the same index.
    m->desc.items = m->owned_items;
    m->confirm_texts = static_cast<const char**>(calloc(2, sizeof(const char*)));
    std::memcpy(m->confirm_texts, confirms, sizeof confirms);

    // Opens on the section list, which is why the first accept enters the section and does not yet
    // touch the action.
    settings_menu_open(m.get());
    press(m.get(), kMenuAccept);  // into the section
    press(m.get(), kMenuAccept);
    EXPECT_STREQ(m->toast, "Press again to quit");
    // A confirmation stays for 180 frames, twice as long as the 90 of an ordinary toast.
    EXPECT_EQ(m->toast_frames, 180u);
    EXPECT_EQ(s.log, (std::vector<std::string>{"open 1"})) << "armed, not run";
    press(m.get(), kMenuAccept);
    EXPECT_EQ(s.log.back(), "activate system.quit");
    EXPECT_STREQ(m->toast, "Done");
    EXPECT_EQ(m->toast_frames, 90u);

    // Once the confirmation has run out, the next press arms it again.
    press(m.get(), kMenuAccept);
    // Stands for the time running out, as no frame is drawn here to count it down.
    m->toast_frames = 0;
    press(m.get(), kMenuAccept);
    EXPECT_STREQ(m->toast, "Press again to quit");
    // Of the four presses on the action, the first armed it, the second ran it and the last two
    // just armed it again.
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "activate system.quit"), 1);

    // Closing clears an armed confirmation; a "Saved" toast survives closing.
    settings_menu_close(m.get());
    EXPECT_EQ(m->toast_frames, 0u);
    EXPECT_EQ(m->toast[0], 0);
    settings_menu_open(m.get());
    settings_menu_enter_section(m.get(), 0);
    // The toggle has no confirmation text, so one accept changes it and shows "Saved".
    m->row = 1;
    press(m.get(), kMenuAccept);
    settings_menu_close(m.get());
    EXPECT_STREQ(m->toast, "Saved");
    EXPECT_EQ(m->toast_frames, 90u);

    // The flat confirmation: false and armed first, true for the same id while it shows.
    EXPECT_FALSE(settings_menu_confirm(m.get(), &items[1], nullptr));
    EXPECT_STREQ(m->toast, "Press again to confirm");
    EXPECT_TRUE(settings_menu_confirm(m.get(), &items[1], nullptr));
}

TEST(SettingsMenuModel, NavigationSkipsDisabledRowsAndWraps) {
    const SettingsMenuItem items[] = {toggle_item("a", "S"), toggle_item("b", "S"), toggle_item("c", "S")};
    Store s;
    // Leaves row 1 as the one row that can be selected.
    s.disabled = {"a", "c"};
    SettingsMenuDescriptor d = s.descriptor(items, 3);
    d.menu_flags = kSettingsMenuSkipDisabled;
    MenuPtr m(settings_menu_new(&d));
    settings_menu_open_section(m.get(), "S");
    EXPECT_EQ(m->row, 1u) << "the first enabled row is selected";
    // From row 1 the search passes 2, wraps to 0, passes that too and ends on 1 again.
    press(m.get(), kMenuDown);
    EXPECT_EQ(m->row, 1u) << "down wraps past both disabled rows";
    press(m.get(), kMenuUp);
    EXPECT_EQ(m->row, 1u);
    // The same menu sees the new set at once, because it asks the enabled callback while it moves.
    s.disabled = {"a", "b", "c"};
    m->row = 2;
    press(m.get(), kMenuDown);
    EXPECT_EQ(m->row, 2u) << "with every row disabled the index stays";
    settings_menu_select_first_enabled(m.get());
    // When no row is enabled, the selection falls back to the first row, unlike a key press, which
    // leaves it alone.
    EXPECT_EQ(m->row, 0u);
    // Without the flag, disabled rows are stopped on but do nothing.
    d.menu_flags = 0;
    // Shares the store with the first menu, which is why the log below holds two openings.
    MenuPtr plain(settings_menu_new(&d));
    settings_menu_open_section(plain.get(), "S");
    press(plain.get(), kMenuDown);
    EXPECT_EQ(plain->row, 1u);
    press(plain.get(), kMenuAccept);
    EXPECT_EQ(s.log, (std::vector<std::string>{"open 1", "open 1"})) << "nothing but the two openings";
}

TEST(SettingsMenuModel, OpenCloseBackAndNesting) {
    // Nine nested pages: P1/P2/.../P9, with an item at the bottom.
    std::string path = "S";
    std::vector<std::string> paths;
    // The path grows in place and a copy is kept at each step, from "S/P1" to "S/P1/P2" and on to
    // P9.
    for (int i = 1; i <= 9; ++i) paths.push_back(path += "/P" + std::to_string(i));
    std::vector<SettingsMenuItem> items = {toggle_item("x", "S"), toggle_item("y", "S")};
    // The item keeps the pointer into the last path, which holds because paths is not changed
    // after the loop.
    items.push_back(toggle_item("deep", paths.back().c_str()));
    Store s;
    const SettingsMenuDescriptor d = s.descriptor(items.data(), items.size());
    MenuPtr m(settings_menu_new(&d));

    // Closed: only a pressed, not repeated toggle opens it.
    for (int32_t in : {kMenuBack, kMenuUp, kMenuDown, kMenuLeft, kMenuRight, kMenuAccept})
        EXPECT_FALSE(press(m.get(), in)) << in;
    // An auto-repeated toggle and a released one are both refused, so holding the key down does
    // not open the menu by itself.
    EXPECT_FALSE(settings_menu_handle_input(m.get(), kMenuToggle, true, true));
    EXPECT_FALSE(settings_menu_handle_input(m.get(), kMenuToggle, false, false));
    EXPECT_TRUE(press(m.get(), kMenuToggle));
    EXPECT_TRUE(settings_menu_is_open(m.get()));
    // An open menu reports inputs as handled even when it does nothing with them.
    EXPECT_TRUE(settings_menu_handle_input(m.get(), kMenuDown, false, false)) << "a release is swallowed";
    EXPECT_TRUE(settings_menu_handle_input(m.get(), 9, true, false)) << "an unknown code is swallowed";

    press(m.get(), kMenuAccept);
    ASSERT_EQ(m->focus_rows, 1);
    press(m.get(), kMenuDown);
    press(m.get(), kMenuDown);
    ASSERT_EQ(m->row, 2u);
    // In the section the page is row 2, after x and y. Further down a page holds nothing but the
    // next page, at row 0. Eight entries lead to P8.
    for (int depth = 0; depth < 8; ++depth) ASSERT_TRUE(settings_menu_enter_page(m.get(), depth == 0 ? 2 : 0)) << depth;
    EXPECT_EQ(m->page_depth, 8u);
    // The row for P9 is there, but the depth ends at 8; the refused entry leaves the depth as it
    // was.
    EXPECT_FALSE(settings_menu_enter_page(m.get(), 0)) << "a ninth nested page";
    EXPECT_EQ(m->page_depth, 8u);
    // Seven steps back from depth 8 leave depth 1, the page P1. The next one leads to the
    // section's own rows.
    for (int depth = 0; depth < 7; ++depth) press(m.get(), kMenuBack);
    EXPECT_STREQ(m->page_path, "P1");
    press(m.get(), kMenuBack);
    EXPECT_EQ(m->page_path[0], 0);
    EXPECT_EQ(m->row, 2u) << "back restores the row the page was entered from";
    press(m.get(), kMenuBack);
    EXPECT_EQ(m->focus_rows, 0) << "back on a top page returns to the section list";
    press(m.get(), kMenuBack);
    EXPECT_FALSE(settings_menu_is_open(m.get()));
    // Moving through pages is not reported: the log holds the one opening and the one closing.
    EXPECT_EQ(s.log, (std::vector<std::string>{"open 1", "open 0"}));

    // Opening, then toggling from a page, closes; the section survives, the page does not.
    ASSERT_TRUE(settings_menu_open_section(m.get(), "S"));
    settings_menu_enter_page(m.get(), 2);
    press(m.get(), kMenuToggle);
    EXPECT_FALSE(settings_menu_is_open(m.get()));
    EXPECT_EQ(m->page_depth, 0u);
    // An unknown section name is answered with false.
    EXPECT_FALSE(settings_menu_open_section(m.get(), "Nope"));
    settings_menu_open(m.get());
}

TEST(SettingsMenuModel, TextItemsEditThroughTheCallbacks) {
    const SettingsMenuItem items[] = {{"name", "S", "Name", nullptr, kSettingsText, 0, 0, 0, nullptr, 0, nullptr}};
    Store s;
    s.texts["name"] = "old";
    const SettingsMenuDescriptor d = s.descriptor(items, 1);
    MenuPtr m(settings_menu_new(&d));
    settings_menu_open_section(m.get(), "S");
    // The accept that opened the section may still be held down; as a repeat it must not start an
    // edit.
    settings_menu_handle_input(m.get(), kMenuAccept, true, true);
    EXPECT_FALSE(settings_menu_text_editing(m.get())) << "a repeated accept starts nothing";
    press(m.get(), kMenuAccept);
    EXPECT_TRUE(settings_menu_text_editing(m.get()));
    // The edit starts from the text that the get_text callback gave.
    EXPECT_STREQ(m->edit_buffer, "old");
    // Goes through the set_text callback into the store. The row's value below is then read back
    // from there.
    EXPECT_TRUE(settings_menu_set_item_text(m.get(), &items[0], "new"));
    EXPECT_EQ(s.texts["name"], "new");
    EXPECT_STREQ(m->toast, "Saved");
    SettingsMenuRowInfo info;
    ASSERT_TRUE(settings_menu_row_info(m.get(), 0, &info));
    EXPECT_STREQ(info.value, "new");
    // A null text is refused before it could reach the store, whose callback assigns it to a
    // string.
    EXPECT_FALSE(settings_menu_set_item_text(m.get(), &items[0], nullptr));
    settings_menu_close(m.get());
    // Closing ends the edit that the accept had started.
    EXPECT_FALSE(settings_menu_text_editing(m.get()));
}

TEST(SettingsMenuModel, FlatInterfaceAndNullArguments) {
    const SettingsMenuItem items[] = {toggle_item("t", "Display"), action_item("go", "Display"),
                                      range_item("r", "Display/Advanced", 0, 9, 1)};
    Store s;
    s.values = {{"t", 1}};
    const SettingsMenuDescriptor d = s.descriptor(items, 3);
    MenuPtr m(settings_menu_new(&d));
    // The list is whatever has the focus: first the one section, then its three rows t, go and
    // Advanced.
    EXPECT_EQ(settings_menu_list_count(m.get()), 1u);
    settings_menu_enter_section(m.get(), 0);
    EXPECT_EQ(settings_menu_list_count(m.get()), 3u);
    SettingsMenuRowInfo info;
    // Fills the struct with a known byte, so that a write by the failing call would show. An int
    // made of four such bytes reads 0x5A5A5A5A.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_FALSE(settings_menu_row_info(m.get(), 3, &info));
    EXPECT_EQ(info.enabled, 0x5A5A5A5A) << "untouched past the list";
    ASSERT_TRUE(settings_menu_row_info(m.get(), 0, &info));
    EXPECT_STREQ(info.value, "On");
    ASSERT_TRUE(settings_menu_row_info(m.get(), 1, &info));
    EXPECT_STREQ(info.value, ">");
    ASSERT_TRUE(settings_menu_row_info(m.get(), 2, &info));
    EXPECT_STREQ(info.label, "Advanced");
    // A null item is how a caller tells a sub-page row from an item row.
    EXPECT_EQ(info.item, nullptr);
    // Both values are brought into the range from 0 to 1: -1 becomes 0 and 2 becomes 1.
    settings_menu_set_style(m.get(), -1.0f, 2.0f);
    EXPECT_EQ(m->dim, 0.0f);
    EXPECT_EQ(m->opacity, 1.0f);
    // A body without a title is enough for a notice.
    settings_menu_set_notice(m.get(), nullptr, "body");
    EXPECT_TRUE(settings_menu_has_notice(m.get()));

    // The items pointer stays valid, so it is the count of 0 alone that makes the creation fail.
    SettingsMenuDescriptor empty = d;
    empty.item_count = 0;
    EXPECT_EQ(settings_menu_new(&empty), nullptr);
    EXPECT_EQ(settings_menu_new(nullptr), nullptr);
    // With a null menu the calls from here on do nothing or answer false or 0, so a caller whose
    // menu was not created needs no check of its own around them.
    settings_menu_free(nullptr);
    settings_menu_open(nullptr);
    settings_menu_close(nullptr);
    EXPECT_FALSE(settings_menu_is_open(nullptr));
    EXPECT_FALSE(settings_menu_handle_input(nullptr, kMenuToggle, true, false));
    EXPECT_EQ(settings_menu_list_count(nullptr), 0u);
    EXPECT_FALSE(settings_menu_row_info(nullptr, 0, &info));
    EXPECT_FALSE(settings_menu_has_notice(nullptr));
}

}  // namespace
}  // namespace vantor
