// Headless page frames read back through the widget recorder: a host descriptor with its model,
// one frame of a drawing, lookups in what was recorded, and a click on a recorded button.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/pages.h"
#include "shell_fixture.h"

namespace shell_test::pages {

using namespace vantor::launcher;

struct Host {
    CorvaneLauncherCHost h{};
    LauncherOptions options{};
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    explicit Host(const char* platform = "GAME BOY ADVANCE", const char* id = "gba") {
        h.title = "Quillmoor Corvane";
        h.platform_name = platform;
        h.platform_id = id;
        h.needs_bios = 1;
        h.solar_sensor = 1;
        options.volume = 100;
        options.window_scale = 3;
        launcher_build_theme(kThemeGba, &theme);
    }
    LauncherModel* init() {
        launcher_model_init(model.get(), &options, &h, nullptr);
        return model.get();
    }
};

// Draws `draw` inside a full-window ImGui window of the given size and returns what was recorded.
inline bool g_bare = false;  // the drawing opens its own top-level window
inline std::vector<UiRecordEntry> frame(float w, float h, const std::function<void()>& draw) {
    shell_test::HeadlessFrame f(w, h);
    if (g_bare) {
        draw();
        return ui_recorded();
    }
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
    draw();
    ImGui::End();
    return ui_recorded();
}

inline const UiRecordEntry* find(const std::vector<UiRecordEntry>& r, const std::string& kind, const std::string& label) {
    for (const auto& e : r)
        if (e.kind == kind && e.label == label) return &e;
    return nullptr;
}
inline bool has(const std::vector<UiRecordEntry>& r, const std::string& kind, const std::string& label) {
    return find(r, kind, label) != nullptr;
}

// Presses the recorded button `label` over three frames (move, press, release).
inline void click(float w, float h, const std::string& label, const std::function<void()>& draw) {
    frame(w, h, draw);  // auto-height children settle on the first frames
    auto r = frame(w, h, draw);
    const UiRecordEntry* e = find(r, "button", label);
    ASSERT_NE(e, nullptr) << label;
    const ImVec2 at((e->x0 + e->x1) / 2, (e->y0 + e->y1) / 2);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(w, h, draw);
    io.MouseDown[0] = true;
    frame(w, h, draw);
    io.MouseDown[0] = false;
    frame(w, h, draw);
    io.MousePos = ImVec2(-1, -1);
    frame(w, h, draw);
}


}  // namespace shell_test::pages
