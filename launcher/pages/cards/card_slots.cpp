// A memory-card slot tile of the saves tile: the card picture, "Enabled", the card's file name,
// its used blocks and their map, and Browse (an existing card) and New (an empty card, never
// written over a file).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/device_accessors.h"
#include "pages/cards/card_pages.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"
#include "shell/shell_textures.h"
#include "shell/widgets.h"

namespace vantor::launcher {

// A null path means nothing was chosen, and the slot keeps its present card.
void on_memcard_image_picked(LauncherModel* m, int slot, const char* path) {
    if (path) launcher_set_memory_card_path(m, slot, path);
}

void on_new_memcard_picked(LauncherModel* m, int slot, const char* path) {
    if (path) launcher_create_memory_card(m, slot, path);
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme& theme, int slot) {
    if (!m || slot < 0 || slot > 1) return;
    ImGui::PushID(slot);
    const bool enabled = m->settings.memory_card_enabled[slot] != 0;
    const float W = ImGui::GetContentRegionAvail().x;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    // Bits 0 to 14 stand for the 15 blocks and higher bits are masked off. Flags of 0x0007 give 3
    // used blocks and light the first three cells of the map.
    const int flags = launcher_memory_card_flags(m, slot) & 0x7FFF;
    int used = 0;
    for (int i = 0; i < 15; ++i) used += (flags >> i) & 1;

    float bw = 97.46341f, bh = 108.0f;
    if (g_dashboard_fill_height) {
        // The height is the smaller of about 0.554 of the width and the free height less 110, held
        // between 92 and 200. With W = 400 and 260 free, the choices are 221.6 and 150, so the
        // picture is 150 high and about 135 wide.
        float o = std::min(W * 0.5f * 1.1081082f, ImGui::GetContentRegionAvail().y - 110);
        if (o < 92) {
            bw = 83.02439f;
            bh = 92;
        } else {
            o = std::min(o, 200.0f);
            bw = 0.902439f * o;
            bh = o;
        }
    }
    const ShellTexture& tex = g_memcard_texture;
    if (tex.width < 1 || tex.height < 1 || !tex.id) {
        ImGui::Dummy(ImVec2(bw, bh));
    } else {
        // The width now follows the texture's own proportions, replacing the one worked out above.
        // The text column starts at bw + 14, so bw has to be the width really drawn.
        bw = bh / float(tex.height) * float(tex.width);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.id)), ImVec2(bw, bh), ImVec2(0, 0),
                     ImVec2(1, 1));
    }
    ui_record("memcard_picture", "memcard", false);

    const float x = p0.x + bw + 14;
    // Drawing the picture moved the cursor below it; the column beside it is placed from p0
    // instead.
    ImGui::SetCursorScreenPos(ImVec2(x, p0.y));
    bool on = enabled;
    // The checkbox edits a local copy and the toggle goes through the model, so enabled keeps its
    // earlier value for the rest of this frame.
    if (ui_checkbox(hux_translate("Enabled"), &on)) launcher_toggle_memory_card_slot(m, slot);

    const char* path = m->settings.memory_card_path[slot];
    // The length is capped at 512, so the scan ends there even if no terminator is found.
    const size_t plen = strnlen(path, 512);
    const std::string full(path, plen);
    // Both separators count, so "cards\a.mcd" and "cards/a.mcd" both show "a.mcd".
    const size_t cut = full.find_last_of("\\/");
    std::string name = cut == std::string::npos ? full : full.substr(cut + 1);
    if (name.size() > 39) name.resize(39);
    // An empty path, or one ending in a separator, shows the slot's name instead; slot 0 becomes 1
    // in it.
    if (name.empty()) {
        char fallback[64];
        std::snprintf(fallback, sizeof fallback, "%s %d", hux_translate("Memory Card"), slot + 1);
        name = fallback;
    }
    const float fh = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(x, p0.y + fh + 10));
    ui_text_colored(theme_colour(theme, enabled ? kColAccent : kColMutedText), name.c_str());
    char count[16];
    std::snprintf(count, sizeof count, "%d / 15", used);
    ImGui::SetCursorScreenPos(ImVec2(x, p0.y + fh + 10 + ImGui::GetFontSize() + 6));
    ui_text_colored(theme_colour(theme, kColMutedText), count);

    ImGui::SetCursorScreenPos(ImVec2(p0.x, p0.y + bh + 14));
    // A disabled slot dims everything from here to the matching pop. The map colours below must be
    // fetched after this push, because GetColorU32 applies the style's alpha.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));

    // Fifteen cells have 14 gaps of 4 between them, which makes the 56. A width of 206 gives cells
    // of 10, and from 326 upward they stay at 18.
    const float b = std::min((W - 56) / 15, 18.0f);
    const ImVec2 c = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 on_col = ImGui::GetColorU32(theme_colour(theme, kColAccent));
    const ImU32 off_col = ImGui::GetColorU32(theme_colour(theme, kColControl));
    const ImU32 edge = ImGui::GetColorU32(theme_colour(theme, kColBorder));
    for (int i = 0; i < 15; ++i) {
        const ImVec2 a(c.x + float(i) * (b + 4), c.y), e(a.x + b, a.y + b);
        dl->AddRectFilled(a, e, ((flags >> i) & 1) ? on_col : off_col, 3.0f);
        dl->AddRect(a, e, edge, 3.0f, 0, 1.0f);
    }
    // Draw-list shapes take no room in the layout, so the same area is reserved here by hand.
    ImGui::Dummy(ImVec2(15 * b + 56, b));
    ui_record("blockmap", "slot_blocks");

    // When the dashboard fills the height, this spacer pushes the buttons to the bottom, keeping
    // 32 for their height and at least 16 of space.
    ImGui::Dummy(ImVec2(0, g_dashboard_fill_height ? std::max(ImGui::GetContentRegionAvail().y - 32, 16.0f) : 16.0f));
    const float gap = theme_metric(theme, kItemGap);
    const float bw2 = (ImGui::GetContentRegionAvail().x - gap) * 0.5f;
    // The callback holds the model pointer and the slot by value, so the model must outlive the
    // request.
    if (ui_button(hux_translate("Browse"), ImVec2(bw2, 32)))
        request_file_picker(m, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                            [m, slot](const char* chosen) { on_memcard_image_picked(m, slot, chosen); });
    ImGui::SameLine(0, gap);
    if (ui_button(hux_translate("New"), ImVec2(bw2, 32))) {
        PickerRequest r;
        r.kind = 1;
        r.title = "Create new memory card";
        r.patterns = {"*.mcd", "*.mcr", "*.mc"};
        r.filter_description = "PS1 memory card (.mcd)";
        r.on_result = [m, slot](const char* chosen) { on_new_memcard_picked(m, slot, chosen); };
        dispatch_picker_request(m, &r);
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

}  // namespace vantor::launcher
