// The ImGui drawing in a headless ImGui context: the window's size and panes read back from
// ImGui, the backdrop, the values shown and the toast's ageing by frame time.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "host/imgui/imgui_compat.h"
#include "host/menu/settings_menu_theme.h"
#include "menu_fixture.h"

namespace vantor {
namespace {

using namespace menu_test;

// Draws the settings menu into an ImGui context that has no renderer behind it, then checks the
// result in ImGui's own windows and draw lists. SetUp builds the context, the values and the
// items, make() creates and opens a menu with the chosen layout flags, and frame() runs one cycle
// of NewFrame, draw and Render. Tests that measure the layout draw twice, since ImGui carries
// content sizes from one frame into the next. The mouse is fed through the io fields, so its
// effect on the menu can be read after the next frame.
class ImGuiMenu : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx_);
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file, window positions saved by one run cannot change the sizes and
        // positions that the next run measures.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels builds the font atlas, which NewFrame needs and which a renderer
        // backend would otherwise see to. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // Two values are out of range on purpose: the gyro's 5 lies below its minimum of 25, and
        // the choice's 9 matches none of its three labels. ValueTexts reads both.
        store_.values = {{"display.fullscreen", 0}, {"input.gyro_sensitivity", 5}, {"other.range", 5},
                         {"graphics.scanlines", 0}, {"choice", 9}};
        // The order gives the sections Display, Motion and Graphics the indices 0, 1 and 2.
        // Graphics has no item of its own, just the sub-page Advanced, which HoverAndClicks
        // enters.
        items_ = {
            {"display.fullscreen", "Display", "Fullscreen", "Help", kSettingsChoice, 0, 2, 1, kModes, 3, nullptr},
            {"input.gyro_sensitivity", "Motion", "Gyro", nullptr, kSettingsRange, 25, 400, 25, nullptr, 0, nullptr},
            {"other.range", "Motion", "Other", nullptr, kSettingsRange, 0, 10, 1, nullptr, 0, nullptr},
            {"choice", "Motion", "Choice", nullptr, kSettingsChoice, 0, 2, 1, kModes, 3, nullptr},
            {"graphics.scanlines", "Graphics/Advanced", "Scanlines", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0,
             nullptr},
        };
    }
    // Pointers are cleared after use because WindowSizesAndPanes calls this itself between cases,
    // and GoogleTest calls it once more at the end. The menu goes before the context.
    void TearDown() override {
        settings_menu_free(menu_);
        menu_ = nullptr;
        if (ctx_) ImGui::DestroyContext(ctx_);
        ctx_ = nullptr;
    }
    // The flags go into the descriptor before the menu is created from it. The store and the items
    // are members of the fixture, so they are still there when TearDown frees the menu.
    void make(uint32_t layout_flags) {
        SettingsMenuDescriptor d = store_.descriptor(items_.data(), items_.size());
        d.layout_flags = layout_flags;
        menu_ = settings_menu_new(&d);
        settings_menu_open(menu_);
    }
    // One frame at the display size; the draw data stays readable until the next frame.
    void frame(float w, float h, float dt = 1.0f / 60.0f) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, h);
        io.DeltaTime = dt;
        ImGui::NewFrame();
        settings_menu_draw_imgui(menu_);
        ImGui::Render();
    }
    // Also finds a window that was drawn in an earlier frame but not in the latest one; callers
    // that care look at Active as well.
    ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
    // ImGui builds a child window's full name from its parent's name and its own, so the search is
    // for a part of the name. Windows not drawn in the latest frame are passed over.
    ImGuiWindow* child(const char* suffix) {
        for (ImGuiWindow* w : ctx_->Windows)
            if (std::string(w->Name).find(suffix) != std::string::npos && w->Active) return w;
        return nullptr;
    }
    static constexpr const char* kModes[3] = {"Windowed", "Borderless", "Exclusive"};
    ImGuiContext* ctx_ = nullptr;
    Store store_;
    std::vector<SettingsMenuItem> items_;
    SettingsMenu* menu_ = nullptr;
};

TEST_F(ImGuiMenu, WindowSizesAndPanes) {
    // The desktop window is 780 wide where there is room, and 600 - 48 = 552 on the narrow
    // display; its height is 720 - 48 = 672 on the first display and 680 on the taller one. The
    // touch window leaves 5% of the display's height free in both directions: 1080 x 0.05 = 54, so
    // 1920 - 54 = 1866 and 1080 - 54 = 1026. Its section list takes a fifth of the width, 373.2.
    struct Case {
        const char* what;
        float dw, dh;
        uint32_t flags;
        float ww, wh;
        float sections;  // 0: one pane
    } cases[] = {
        {"desktop 1280x720", 1280, 720, 0, 780, 672, 190},
        {"desktop 600x800", 600, 800, 0, 552, 680, 0},
        {"touch 1920x1080", 1920, 1080, kSettingsMenuTouchLayout, 1866, 1026, 373.2f},
    };
    for (const Case& c : cases) {
        // A new context for each case, so that no window or size from the case before is found by
        // name.
        TearDown();
        SetUp();
        make(c.flags);
        frame(c.dw, c.dh);
        frame(c.dw, c.dh);
        ImGuiWindow* w = window("##corvane-runtime-ui");
        ASSERT_NE(w, nullptr) << c.what;
        EXPECT_FLOAT_EQ(w->Size.x, c.ww) << c.what;
        EXPECT_FLOAT_EQ(w->Size.y, c.wh) << c.what;
        // The window is centred: at 1280 wide the left edge is (1280 - 780) / 2 = 250.
        EXPECT_FLOAT_EQ(w->Pos.x, (c.dw - c.ww) / 2) << c.what;
        EXPECT_FLOAT_EQ(w->Pos.y, (c.dh - c.wh) / 2) << c.what;
        ImGuiWindow* sections = child("##sections");
        if (c.sections > 0) {
            ASSERT_NE(sections, nullptr) << c.what;
            EXPECT_NEAR(sections->Size.x, c.sections, 0.5) << c.what << " (ImGui keeps whole pixels)";
            EXPECT_NE(child("##items"), nullptr) << c.what;
        } else {
            EXPECT_EQ(sections, nullptr) << c.what;
            EXPECT_NE(child("##content"), nullptr) << c.what;
        }
    }
}

TEST_F(ImGuiMenu, TouchLayoutMetrics) {
    const SettingsMenuTheme t = settings_menu_theme("gba");
    EXPECT_FLOAT_EQ(t.row_height, 44);
    // Colours are fractions of 255: 118 / 255 is about 0.463, and 23 / 255 about 0.090.
    EXPECT_NEAR(t.accent[0], 0.463, 0.002);
    EXPECT_NEAR(t.window_bg[2], 0.090, 0.002);
    make(kSettingsMenuTouchLayout);
    frame(1920, 1080);
    frame(1920, 1080);
    ImGuiWindow* w = window("##corvane-runtime-ui");
    ASSERT_NE(w, nullptr);
    // The window's scale times the atlas font's size is the size the text is drawn at: 0.036 x
    // 1080 = 38.88 pixels.
    EXPECT_NEAR(w->FontWindowScale * ImGui::GetIO().Fonts->Fonts[0]->FontSize, 38.88, 0.01);
    // The section list's three rows are 92 pixels high with a spacing of 8 x 92 / 44 between.
    ImGuiWindow* sections = child("##sections");
    ASSERT_NE(sections, nullptr);
    // That is 276 + 33.45 = 309.45 pixels; the tolerance of 4 leaves room for rounding at the rows
    // and the gaps.
    EXPECT_NEAR(sections->ContentSize.y, 3 * 92.0f + 2 * 8 * 92.0f / 44, 4.0) << "ImGui keeps whole pixels";
}

// The touch layout in the default 3x window (720x480): rows, spacing and font shrink with the
// display, so the whole section list shows without scrolling and the window stays on screen.
TEST_F(ImGuiMenu, TouchLayoutFitsTheDefaultWindow) {
    make(kSettingsMenuTouchLayout);
    frame(720, 480);
    frame(720, 480);
    ImGuiWindow* w = window("##corvane-runtime-ui");
    ASSERT_NE(w, nullptr);
    EXPECT_LE(w->Size.x, 720.0f);
    EXPECT_LE(w->Size.y, 480.0f);
    // At this width the menu has one pane, so the section list is drawn in the content pane and
    // not in a pane of its own.
    ImGuiWindow* content = child("##content");
    ASSERT_NE(content, nullptr);
    // Three sections of 0.1 x 480 = 48 px rows: 144 px and two spacings, inside the pane.
    EXPECT_LE(content->ContentSize.y, content->Size.y) << "the section list would scroll";
    EXPECT_GE(content->Size.y, 3 * 48.0f);
}

TEST_F(ImGuiMenu, BackdropFollowsTheDim) {
    make(0);
    frame(1280, 720);
    // The draw list is fetched after Render and read before the next frame starts, while its
    // vertices still stand.
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    ASSERT_FALSE(bg->VtxBuffer.empty());
    // Black at alpha 150 is the dim a new menu starts with, 150 / 255.
    EXPECT_EQ(bg->VtxBuffer[0].col, IM_COL32(0, 0, 0, 150));
    settings_menu_set_style(menu_, 0.0f, 1.0f);
    frame(1280, 720);
    EXPECT_TRUE(ImGui::GetBackgroundDrawList()->VtxBuffer.empty()) << "no darkening at dim 0";
}

TEST_F(ImGuiMenu, ToastAgesByFrameTime) {
    make(0);
    // The toast is set straight in the menu's fields, so the count starts at exactly 90 and no key
    // press is needed.
    menu_->toast_frames = 90;
    std::snprintf(menu_->toast, sizeof menu_->toast, "Saved");
    int frames = 0;
    // The 90 counts frames of 1/60 s, which is 1.5 s. A frame of 1/30 s takes off two, so the
    // toast is gone after 45. The limit of 100 ends the loop if the count does not fall.
    while (menu_->toast_frames > 0 && frames < 100) {
        frame(1280, 720, 1.0f / 30.0f);
        ++frames;
    }
    EXPECT_EQ(frames, 45);
}

TEST_F(ImGuiMenu, ClosedMenuDrawsOnlyTheNotice) {
    make(0);
    settings_menu_close(menu_);
    frame(1280, 720);
    // Either answer will do: the window was not created at all, or it exists and was not drawn in
    // this frame.
    EXPECT_TRUE(window("##corvane-runtime-ui") == nullptr || !window("##corvane-runtime-ui")->Active);
    settings_menu_set_notice(menu_, "Notice", "Body");
    frame(1280, 720);
    frame(1280, 720);
    ImGuiWindow* n = window("##corvane-runtime-ui-toast");
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->Active);
    // The notice is centred across the display, at 1280 / 2 = 640, though the menu itself is
    // closed.
    EXPECT_NEAR(n->Pos.x + n->Size.x / 2, 640, 1.0);
}

TEST_F(ImGuiMenu, ValueTexts) {
    make(0);
    char v[160];
    // The label shows the stored value without clamping it to the item's minimum: 5 hundredths
    // come out as 0.05, not 0.25.
    settings_menu_value_label(menu_, &items_[1], v, sizeof v);
    EXPECT_STREQ(v, "0.05x") << "gyro sensitivity in hundredths";
    settings_menu_value_label(menu_, &items_[2], v, sizeof v);
    EXPECT_STREQ(v, "5");
    settings_menu_value_label(menu_, &items_[3], v, sizeof v);
    EXPECT_STREQ(v, "Unavailable") << "a choice whose value matches no label";
    settings_menu_value_label(menu_, &items_[0], v, sizeof v);
    EXPECT_STREQ(v, "Windowed");
    // A copy of the toggle under an id that the store does not hold, so the get callback fails.
    SettingsMenuItem missing = items_[4];
    missing.id = "missing";
    settings_menu_value_label(menu_, &missing, v, sizeof v);
    EXPECT_STREQ(v, "Unavailable");
}

// The mouse in a single-pane window (600 x 800): moving over a section selects it, a click
// opens it, a click on a sub-page row enters the sub-page.
TEST_F(ImGuiMenu, HoverAndClicks) {
    make(0);
    ImGuiIO& io = ImGui::GetIO();
    // Sets the mouse's state and draws one frame with it.
    auto at = [&](float x, float y, bool down) {
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
        frame(600, 800);
    };
    // ImGui finds a click by comparing the button between frames, so up, down and up each need a
    // frame of their own.
    auto click = [&](float x, float y) {
        at(x, y, false);
        at(x, y, true);
        at(x, y, false);
    };
    // Starts above the menu: the window is 680 high on this display, so its top edge is at (800 -
    // 680) / 2 = 60.
    at(300, 5, false);
    // The pointer goes down in steps of 4 pixels until the third section is selected, so the test
    // does not depend on exact row positions. The same y is then used for the click.
    float y = 5;
    while (menu_->section != 2 && y < 800) at(300, y += 4, false);
    ASSERT_EQ(menu_->section, 2u) << "hovering selects Graphics";
    EXPECT_EQ(menu_->focus_rows, 0) << "hovering does not open it";
    click(300, y);
    ASSERT_EQ(menu_->focus_rows, 1) << "a click opens it";
    ImGuiWindow* content = child("##content");
    ASSERT_NE(content, nullptr);
    // Starts 50 pixels into the pane, to come out below the Back row, and clicks its way down
    // until a page path appears. Had a click hit Back, focus_rows would have left 1 and the check
    // inside would stop the test.
    for (float cy = content->Pos.y + 50; cy < content->Pos.y + 300 && !menu_->page_path[0]; cy += 6) {
        click(300, cy);
        ASSERT_EQ(menu_->focus_rows, 1) << "missed the row, hit Back at " << cy;
    }
    EXPECT_STREQ(menu_->page_path, "Advanced");
    frame(600, 800);
    char name[8];
    EXPECT_STREQ(settings_menu_row(menu_, 0, name, sizeof name)->id, "graphics.scanlines");
}

TEST_F(ImGuiMenu, NothingWithoutAContext) {
    make(0);
    ImGui::SetCurrentContext(nullptr);
    settings_menu_draw_imgui(menu_);  // does nothing
    // The context is put back so that the next call tests the null menu by itself.
    ImGui::SetCurrentContext(ctx_);
    settings_menu_draw_imgui(nullptr);
}

}  // namespace
}  // namespace vantor
