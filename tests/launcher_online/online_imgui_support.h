// A headless Dear ImGui context for the online pages' tests and fuzzer.
#pragma once

#include <imgui.h>

namespace online_test {

// A Dear ImGui context with a 1280 x 720 display, no settings file and its font atlas built, so
// frames can be drawn without a window.
inline void create_headless_imgui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.IniFilename = nullptr;
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
}

}  // namespace online_test
