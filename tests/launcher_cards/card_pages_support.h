// Headless frames of the saves tile and the Memory Card Manager over the test host's card
// service on temporary card files, with scripted file dialogs and desktop pickers.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pages/cards/card_host.h"
#include "pages/cards/card_manager_ui.h"
#include "pages/cards/test_card_service.h"
#include "shell/online_pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"
#include "shell_fixture.h"

namespace card_pages {

using namespace vantor::launcher;

// The manager's file dialog: answers are taken in order; an empty answer (or none) is a cancel
// and `g_dialog_code` the failure code given for it.
inline std::deque<std::string> g_dialog_answers;
inline std::vector<cards::CardFileDialogSetup> g_dialogs_seen;
inline unsigned g_dialog_code = 0;
inline bool fake_dialog(const cards::CardFileDialogSetup& s, std::string* chosen) {
    g_dialogs_seen.push_back(s);
    if (g_dialog_answers.empty()) return false;
    *chosen = g_dialog_answers.front();
    g_dialog_answers.pop_front();
    return !chosen->empty();
}
inline unsigned fake_dialog_code() { return g_dialog_code; }

// The desktop pickers of the slot tiles and the backup folders.
struct PickerCall {
    int kind;  // 0 open, 1 save, 2 folder
    std::string title, filter;
    std::vector<std::string> patterns;
};
inline std::deque<std::string> g_picker_answers;
inline std::vector<PickerCall> g_picker_calls;
inline int answer_picker(int kind, const char* title, const char* const* patterns, int count, const char* filter,
                         char* out, size_t size) {
    PickerCall c{kind, title ? title : "", filter ? filter : "", {}};
    for (int i = 0; i < count; ++i) c.patterns.emplace_back(patterns[i]);
    g_picker_calls.push_back(c);
    if (g_picker_answers.empty()) return 0;
    std::snprintf(out, size, "%s", g_picker_answers.front().c_str());
    g_picker_answers.pop_front();
    return out[0] ? 1 : 0;
}
inline const DesktopPickers kPickers = {
    [] { return true; },
    [](const char* t, const char* const* p, int n, const char* f, char* o, size_t s) { return answer_picker(0, t, p, n, f, o, s); },
    [](const char* t, const char* const* p, int n, const char* f, char* o, size_t s) { return answer_picker(1, t, p, n, f, o, s); },
    [](const char* t, const char*, char* o, size_t s) { return answer_picker(2, t, nullptr, 0, nullptr, o, s); },
};

struct Env {
    shell_test::TempDir dir;
    std::unique_ptr<LauncherModel> model = shell_test::make_model("psx");
    LauncherTheme theme{};
    float width = 1280, height = 800;
    explicit Env(bool with_service = true) {
        launcher_build_theme(kThemeGba, &theme);
        model->settings.memory_card_enabled[0] = model->settings.memory_card_enabled[1] = 1;
        if (with_service) {
            CorvaneLauncherCCardHost host{};
            host.card_service = cards::test_card_service();
            launcher_set_card_host(&host);
        }
        card_manager_ui::set_dialog(fake_dialog, fake_dialog_code);
        launcher_set_desktop_pickers(&kPickers);
        g_dialog_answers.clear();
        g_dialogs_seen.clear();
        g_dialog_code = 0;
        g_picker_answers.clear();
        g_picker_calls.clear();
        shell_test::ensure_imgui();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(-1, -1);
        io.MouseDown[0] = false;
    }
    ~Env() {
        card_manager_reset_service();
        launcher_set_card_host(nullptr);
        card_manager_ui::set_dialog(nullptr, nullptr);
        launcher_set_desktop_pickers(nullptr);
        // Let ImGui forget the manager's popups before the next test.
        for (int i = 0; i < 3; ++i) frame();
    }
    void set_slot(int slot, const std::filesystem::path& p) {
        std::snprintf(model->settings.memory_card_path[slot], 512, "%s", p.c_str());
    }
    // One frame: the saves tile in a window of `tile_width`, then the manager when open.
    std::vector<UiRecordEntry> frame(float tile_width = 920) {
        shell_test::HeadlessFrame f(width, height);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(tile_width, height));
        ImGui::Begin("##tile", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        ImGui::PopStyleVar();
        draw_saves_tile(model.get(), theme);
        ImGui::End();
        if (card_manager_open()) card_manager_draw(model.get(), theme);
        return ui_recorded();
    }
    std::vector<UiRecordEntry> frames(int n) {
        std::vector<UiRecordEntry> r;
        for (int i = 0; i < n; ++i) r = frame();
        return r;
    }
    // The last recorded entry of `kind` and `label`, inside pane `pane` (0, 1) when given.
    static const UiRecordEntry* find(const std::vector<UiRecordEntry>& r, const std::string& kind,
                                     const std::string& label, int pane = -1) {
        const UiRecordEntry* area = nullptr;
        if (pane >= 0)
            for (const auto& e : r)
                if (e.kind == "pane" && e.label == "card_pane" + std::to_string(pane)) area = &e;
        const UiRecordEntry* out = nullptr;
        for (const auto& e : r) {
            if (e.kind != kind || e.label != label) continue;
            if (area && (e.x0 < area->x0 || e.x1 > area->x1 + 1 || e.y0 < area->y0 || e.y0 > area->y1)) continue;
            out = &e;
        }
        return out;
    }
    static bool has_text(const std::vector<UiRecordEntry>& r, const std::string& start, int pane = -1) {
        const UiRecordEntry* area = nullptr;
        if (pane >= 0)
            for (const auto& e : r)
                if (e.kind == "pane" && e.label == "card_pane" + std::to_string(pane)) area = &e;
        for (const auto& e : r) {
            if (e.kind != "text" || e.label.rfind(start, 0) != 0) continue;
            if (area && (e.x0 < area->x0 || e.x0 > area->x1 || e.y0 < area->y0 || e.y0 > area->y1)) continue;
            return true;
        }
        return false;
    }
    void click_at(float x, float y) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-1, -1);
        frame();
    }
    // Clicks the widget; false (and a test failure) when it is not drawn or disabled.
    bool click(const std::string& kind, const std::string& label, int pane = -1) {
        frame();
        const auto r = frame();
        const UiRecordEntry* e = find(r, kind, label, pane);
        EXPECT_NE(e, nullptr) << kind << " " << label << " in pane " << pane;
        if (!e) return false;
        EXPECT_FALSE(e->disabled) << label;
        click_at((e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2);
        return true;
    }
    bool button(const std::string& label, int pane = -1) { return click("button", label, pane); }
    // Selects the save row titled `title` in pane `pane`.
    bool select(const std::string& title, int pane) { return click("save_row", title, pane); }
    // Drags the save row to the middle of the other pane and drops it there.
    void drag(const std::string& title, int from, int to) {
        frame();
        const auto r = frame();
        const UiRecordEntry* row = find(r, "save_row", title, from);
        const UiRecordEntry* target = find(r, "pane", "card_pane" + std::to_string(to));
        ASSERT_TRUE(row && target) << title;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((row->x0 + row->x1) / 2, (row->y0 + row->y1) / 2);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MousePos.x += 12;
        frame();
        io.MousePos = ImVec2((target->x0 + target->x1) / 2, (target->y0 + target->y1) / 2);
        frame();
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-1, -1);
        frames(2);
    }
    // Runs the file dialog the last frame asked for, as the backend loop does after presenting.
    void run_dialog(const std::string& answer) {
        g_dialog_answers.push_back(answer);
        card_manager_run_pending_dialog();
        frames(2);
    }
    const std::string& status() const { return card_manager_ui::status(); }
};

}  // namespace card_pages
