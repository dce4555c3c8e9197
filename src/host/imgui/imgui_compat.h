// Dear ImGui as this project uses it: Debian's prebuilt 1.86 (16-bit characters, 16-bit draw
// indices). The few names the window and the launcher use that newer releases have and 1.86
// lacks are covered here; include this header instead of <imgui.h>.
#pragma once

#ifdef IMGUI_USE_WCHAR32
#error "the system Dear ImGui library is built with 16-bit characters; IMGUI_USE_WCHAR32 breaks its layout"
#endif

#include <SDL.h>

#include <cfloat>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include "host/imgui/imgui_impl_sdlrenderer2.h"

// Glyphs that newer font packs place in the supplementary private-use plane (U+F0000...) do not
// fit a 16-bit ImWchar; they are mapped to the basic private-use range instead.
#define VANTOR_IMGUI_PRIVATE_USE_BASE 0xE000u

namespace vantor::imgui_compat {

// Newer releases take the renderer as a second argument.
inline bool init_sdl2_for_renderer(SDL_Window* window, SDL_Renderer* /*renderer*/) {
    return ImGui_ImplSDL2_InitForSDLRenderer(window);
}

// Version and data layout check of the linked library against this header.
inline bool check_version() { return IMGUI_CHECKVERSION(); }

// Supplementary private-use code point -> the 16-bit range the library can hold.
constexpr ImWchar private_use_glyph(unsigned code_point) {
    return code_point >= 0xF0000u ? ImWchar(VANTOR_IMGUI_PRIVATE_USE_BASE + ((code_point - 0xF0000u) & 0x18FFu))
                                  : ImWchar(code_point);
}

// Releases the mouse buttons and forgets the position and wheel, so a touch or click that opened
// a menu does not act on it (newer releases: ImGuiIO::ClearInputMouse).
inline void clear_input_mouse(ImGuiIO& io) {
    for (bool& down : io.MouseDown) down = false;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    io.MouseWheel = io.MouseWheelH = 0.0f;
}

// A child window with a border (newer releases: ImGuiChildFlags_Borders).
inline bool begin_child_bordered(const char* id, const ImVec2& size, ImGuiWindowFlags flags = 0) {
    return ImGui::BeginChild(id, size, true, flags);
}

// Lets later widgets overlap a selectable (newer releases: ImGuiSelectableFlags_AllowOverlap).
constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;

// Whether a named key went down this frame (1.86 maps ImGuiKey_ values through the key map).
inline bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

}  // namespace vantor::imgui_compat
