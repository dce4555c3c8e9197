/*
 * Gives Tab its own focus order, built from the controls as they are drawn. keyboard_nav_item
 * collects each enabled control into g_stops, and keyboard_nav_tab finds the neighbour of the
 * focused one and leaves its id in g_focus_request. The focus itself moves when that control is
 * next drawn. keyboard_nav_item reads ImGui's last-item data, so it has to be called before
 * another item is submitted.
 */
#include "shell/keyboard_nav.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <vector>

namespace vantor::launcher {
namespace {

struct Stop {
    ImGuiID id;
    ImGuiWindow* root;  // the item's top-level window (a modal keeps Tab inside itself)
};
std::vector<Stop> g_stops;      // the frame being drawn (or, between frames, the one just drawn)
int g_stops_frame = -1;
bool g_tab_down = false;        // a Tab press was taken: its release is taken too
ImGuiID g_focus_request = 0;    // the item to focus when it is drawn next

}  // namespace

namespace {
bool is_control(const char* kind) {
    static const char* const kControls[] = {"button", "play_button", "checkbox", "combo", "menu", "selectable",
                                            "radio", "link", "slider", "input"};
    for (const char* k : kControls)
        if (std::strcmp(kind, k) == 0) return true;
    return false;
}
}  // namespace

void keyboard_nav_item(const char* kind, bool disabled) {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g || !kind || !is_control(kind)) return;
    // The list is emptied by the first control of a new frame, not at the end of the old one, so a
    // Tab event between frames still finds it filled.
    if (g_stops_frame != g->FrameCount) {
        g_stops.clear();
        g_stops_frame = g->FrameCount;
    }
    const ImGuiID id = g->LastItemData.ID;
    ImGuiWindow* window = g->CurrentWindow;
    if (!id || !window || disabled || (g->LastItemData.InFlags & ImGuiItemFlags_Disabled)) return;
    if (!g_stops.empty() && g_stops.back().id == id) return;
    g_stops.push_back({id, window->RootWindow});
    if (id == g_focus_request) {
        g_focus_request = 0;
        ImGui::SetFocusID(id, window);
        g->NavDisableHighlight = false;
        g->NavDisableMouseHover = g->NavMousePosDirty = true;
        ImGui::ScrollToBringRectIntoView(window, g->LastItemData.Rect);
    }
}

bool keyboard_nav_tab(const SDL_Event& e, bool typing) {
    if ((e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) || e.key.keysym.scancode != SDL_SCANCODE_TAB) return false;
    if (e.type == SDL_KEYUP) {
        const bool taken = g_tab_down;
        g_tab_down = false;
        return taken;
    }
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (typing || !g) return false;
    g_tab_down = true;
    std::vector<Stop> ring;
    ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
    for (const Stop& s : g_stops)
        if (!modal || s.root == modal->RootWindow) ring.push_back(s);
    // With nothing to focus the press is still taken, which keeps ImGui from acting on it.
    if (ring.empty()) return true;
    const int n = int(ring.size());
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (ring[size_t(i)].id == g->NavId) at = i;
    const int step = (e.key.keysym.mod & KMOD_SHIFT) ? -1 : 1;
    // With no stop focused, Tab starts at the first and Shift+Tab at the last. Otherwise it wraps:
    // among 5 stops, Shift+Tab from 0 gives (0 - 1 + 5) % 5 = 4.
    const int next = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    g_focus_request = ring[size_t(next)].id;
    return true;
}

}  // namespace vantor::launcher
