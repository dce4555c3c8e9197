/*
 * Draws the launcher's shared Dear ImGui widgets straight into the current window and reports the
 * wrapped ones through ui_record. That call feeds keyboard navigation in every build and also
 * keeps a list of entries in recording builds. It reads the rectangle of the last ImGui item, so
 * it has to follow the widget directly, and a tooltip must come after it because tooltips attach
 * to the newest entry. Colours come from the theme a caller passes or from active_theme(). The
 * begin and end child functions share a flag stack and values in ImGui window storage, so calls
 * must pair up and nest.
 */
#include "shell/widgets.h"

#include <imgui_internal.h>

#include "shell/keyboard_nav.h"
#include "shell/launcher_paths.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vantor::launcher {

const LauncherTheme* g_active_theme = nullptr;

ImVec4 theme_colour(const LauncherTheme& theme, LauncherColour colour) {
    const float* c = theme.colours[colour];
    return ImVec4(c[0], c[1], c[2], c[3]);
}

float theme_metric(const LauncherTheme& theme, LauncherMetric metric) { return theme.metrics[metric]; }

// The fallback is built once, on the first call made without an active theme, and then lives until
// exit, so the returned reference stays valid. Setting g_active_theme later takes over at the next
// call.
const LauncherTheme& active_theme() {
    if (g_active_theme) return *g_active_theme;
    static LauncherTheme fallback = [] {
        LauncherTheme t{};
        launcher_build_theme(kThemeGba, &t);
        return t;
    }();
    return fallback;
}

#ifdef VANTOR_LAUNCHER_UI_RECORD
// Entries pile up across frames, as nothing here removes them; a reader that wants a single frame
// has to clear the list itself.
std::vector<UiRecordEntry>& ui_recorded() {
    static std::vector<UiRecordEntry> entries;
    return entries;
}
void ui_record(const char* kind, const char* label, bool disabled) {
    keyboard_nav_item(kind, disabled);
    UiRecordEntry e;
    e.kind = kind;
    e.label = label ? label : "";
    // These are the screen bounds of the last submitted item, so another item drawn between the
    // widget and this call would be recorded in its place.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    e.x0 = a.x; e.y0 = a.y; e.x1 = b.x; e.y1 = b.y;
    e.disabled = disabled;
    ui_recorded().push_back(std::move(e));
}
void ui_record_tooltip(const char* text) {
    if (!ui_recorded().empty()) ui_recorded().back().tooltip = text ? text : "";
}
#else
// Keyboard navigation needs the item in ordinary builds too, so a wrapper may not drop its
// ui_record call.
void ui_record(const char* kind, const char*, bool disabled) { keyboard_nav_item(kind, disabled); }
void ui_record_tooltip(const char*) {}
#endif

void draw_section_header(const char* title) {
    const ImVec4 colour = theme_colour(active_theme(), kColHeading);
    const ImU32 col = ImGui::GetColorU32(colour);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float fs = ImGui::GetFontSize();
    // The marker bar is 3 pixels wide and scales with the font: at 20 pixels it runs from 2.4 to
    // 18 below the cursor.
    list->AddRectFilled(ImVec2(p.x, p.y + 0.12f * fs), ImVec2(p.x + 3, p.y + 0.9f * fs), col, 1.5f);
    float pen = p.x + 10;
    for (const char* c = title ? title : ""; *c; ++c) {
        list->AddText(ImVec2(pen, p.y), col, c, c + 1);
        // Each glyph is placed by hand because AddText has no letter spacing; the pen moves by the
        // glyph's width plus 2.2 pixels.
        pen += ImGui::CalcTextSize(c, c + 1).x + 2.2f;
    }
    // Drawing through the draw list takes no layout space, so this reserves it and gives ui_record
    // an item whose rectangle covers the heading.
    ImGui::Dummy(ImVec2(pen - p.x, fs));
    ui_record("header", title);
    ImGui::Spacing();
}

namespace {
// Whether each open transparent child measures its height (ended by end_auto_child).
std::vector<bool> g_transparent_auto;
}  // namespace

// Pushes a style colour and a stack entry that only end_transparent_child removes, so the end call
// is due even when this returns false. With kChildAutoHeight, size.y and the border bit are
// ignored.
bool begin_transparent_child(const char* id, const ImVec2& size, int child_flags, int window_flags) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // kChildAutoHeight belongs to this layer and not to ImGui, so it is tested here and not handed
    // on to BeginChild.
    const bool automatic = (child_flags & kChildAutoHeight) != 0;
    g_transparent_auto.push_back(automatic);
    if (automatic) return begin_auto_child(id, size.x, false, window_flags);
    return ImGui::BeginChild(id, size, (child_flags & 1) != 0, window_flags | kKeyboardReachable);
}

void end_transparent_child() {
    // The top of the stack tells which begin was used, so nested children close in reverse order;
    // an empty stack counts as a plain child.
    const bool automatic = !g_transparent_auto.empty() && g_transparent_auto.back();
    if (!g_transparent_auto.empty()) g_transparent_auto.pop_back();
    if (automatic) end_auto_child();
    else ImGui::EndChild();
    ImGui::PopStyleColor();
}

// Auto-height children: the height measured at the end of the last frame, kept in the parent
// window's storage under the child's id.
bool begin_auto_child(const char* id, float width, bool border, int window_flags) {
    ImGuiWindow* parent = ImGui::GetCurrentWindow();
    // The offset keeps the stored height apart from anything else saved under the child's plain
    // id.
    const ImGuiID key = parent->GetID(id) + 0x5A17u;
    float h = parent->DC.StateStorage->GetFloat(key, 0.0f);
    // Zero means the child has not been measured yet, so its first frame gets a guess of two
    // framed rows; the real height applies from the next frame.
    if (h <= 0) h = ImGui::GetFrameHeightWithSpacing() * 2;
    const bool visible =
        ImGui::BeginChild(id, ImVec2(width, h), border, window_flags | ImGuiWindowFlags_NoScrollbar | kKeyboardReachable);
    // The child is now the current window, so key and parent go into its own storage, where
    // end_auto_child, which takes no arguments, finds them again.
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("##auto_key"), int(key));
    ImGui::GetStateStorage()->SetVoidPtr(ImGui::GetID("##auto_parent"), parent);
    return visible;
}

void end_auto_child() {
    ImGuiWindow* child = ImGui::GetCurrentWindow();
    const auto key = ImGuiID(ImGui::GetStateStorage()->GetInt(ImGui::GetID("##auto_key"), 0));
    auto* parent = static_cast<ImGuiWindow*>(ImGui::GetStateStorage()->GetVoidPtr(ImGui::GetID("##auto_parent")));
    // CursorMaxPos is the lowest point the content reached on screen, so the top padding is
    // already counted and only the bottom one is added. With the child at 100, content down to 260
    // and padding 8, the height is 168.
    const float content = child->DC.CursorMaxPos.y - child->Pos.y + child->WindowPadding.y;
    ImGui::EndChild();
    // The floor of 1 keeps an empty child from storing 0, which the next begin would take for not
    // yet measured.
    if (parent && key) parent->DC.StateStorage->SetFloat(key, std::max(content, 1.0f));
}

// Leaves the cursor on the same line, kLabelGap to the right, so the row's control must be drawn
// next; the frame padding lines the text up with it.
void draw_row_label(const char* label, const LauncherTheme& theme) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_colour(theme, kColMutedText), "%s", hux_translate(label));
    ui_record("label", hux_translate(label));
    ImGui::SameLine(0, theme_metric(theme, kLabelGap));
}

// Drops whole UTF-8 characters from the end until the text plus three dots fits. If nothing fits,
// the dots come back alone, even when they are wider than max_width.
std::string fit_text_to_width(std::string text, float max_width) {
    if (ImGui::CalcTextSize(text.c_str()).x <= max_width) return text;
    while (!text.empty()) {
        if (ImGui::CalcTextSize((text + "...").c_str()).x <= max_width) return text + "...";
        // Steps back over continuation bytes (10xxxxxx) to the start of the last character: for C3
        // A9, n goes from 1 to 0 and both bytes go.
        size_t n = text.size() - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        text.resize(n);
    }
    return "...";
}

// Keeps the end of the text, behind an ellipsis, and takes the first, so longest, tail that fits
// both the width and the buffer. Null text counts as empty.
void fit_text_tail_to_width(const char* text, float max_width, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    const std::string_view s = text ? text : "";
    auto put = [&](std::string_view v) {
        // One byte is held back for the terminator, so out ends in a zero on every path that
        // writes to it.
        const size_t n = utf8_fit_prefix(v, out_size - 1);
        std::memcpy(out, v.data(), n);
        out[n] = 0;
    };
    if (ImGui::CalcTextSize(s.data(), s.data() + s.size()).x <= max_width) {
        put(s);
        return;
    }
    // Bytes leave from the front one character at a time, so the tail never starts mid-sequence.
    std::string candidate;
    for (size_t start = 1; start < s.size(); ++start) {
        if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
        candidate = "\xE2\x80\xA6";
        candidate.append(s.substr(start));
        // The buffer test counts the three ellipsis bytes and the terminator, so put never has to
        // cut a chosen tail.
        if (candidate.size() + 1 <= out_size &&
            ImGui::CalcTextSize(candidate.c_str()).x <= max_width) {
            put(candidate);
            return;
        }
    }
    put("\xE2\x80\xA6");
}

void draw_image_fit(uint32_t texture, int width, int height, float box_width, float box_height) {
    if (width > 0 && height > 0 && texture != 0) {
        // The smaller ratio keeps the whole picture inside the box without distortion: 240x160 in
        // 120x120 gives min(0.5, 0.75), so 120x80.
        const float scale = std::min(box_width / float(width), box_height / float(height));
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture)),
                     ImVec2(float(width) * scale, float(height) * scale), ImVec2(0, 0), ImVec2(1, 1));
    } else {
        // A missing picture still takes up the full box, which keeps the layout around it in
        // place.
        ImGui::Dummy(ImVec2(box_width, box_height));
    }
    ui_record("image", "");
}

void draw_launcher_backdrop(const ImVec2& pos, const ImVec2& size) {
    const LauncherTheme& theme = active_theme();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const ImU32 top = ImGui::GetColorU32(theme_colour(theme, kColBackground));
    const ImU32 low = ImGui::GetColorU32(theme_colour(theme, kColBackgroundLow));
    // Two gradients meet here, 42 percent of the way down, with the low colour on both sides of
    // the seam so that no edge shows.
    const float mid = pos.y + size.y * 0.42f;
    bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, mid), top, top, low, low);
    bg->AddRectFilledMultiColor(ImVec2(pos.x, mid), ImVec2(pos.x + size.x, pos.y + size.y), low, low, top, top);
    ImVec4 accent = theme_colour(theme, kColAccent);
    ImVec4 glow = accent;
    glow.w *= 0.10f;
    // Only the alpha drops to zero; keeping the accent's red, green and blue lets the glow fade
    // out over 90 pixels without shifting towards black.
    accent.w = 0;
    const ImU32 g0 = ImGui::GetColorU32(glow), g1 = ImGui::GetColorU32(accent);
    bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90), g0, g0, g1, g1);
    if (theme.scanline_flag) {
        // The foreground list lies above all windows, so the scanlines cover the pages too; the
        // half pixel centres each line on its pixel row.
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        const ImU32 line = ImGui::GetColorU32(
            ImVec4(theme.scanline_shade[0], theme.scanline_shade[1], theme.scanline_shade[2], theme.scanline_shade[3]));
        for (float y = pos.y; y < pos.y + size.y; y += 3)
            fg->AddLine(ImVec2(pos.x, y + 0.5f), ImVec2(pos.x + size.x, y + 0.5f), line, 1.0f);
    }
}

bool ui_button(const char* label, const ImVec2& size, bool enabled, const char* disabled_tooltip) {
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(label, size);
    if (!enabled) ImGui::EndDisabled();
    ui_record("button", label, !enabled);
    // Runs after ui_record, since the tooltip is stored on the newest entry.
    if (!enabled && disabled_tooltip) ui_item_tooltip(disabled_tooltip);
    return pressed && enabled;
}

void ui_text(const char* text) {
    ImGui::TextUnformatted(text);
    ui_record("text", text);
}

void ui_text_colored(const ImVec4& colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ui_record("text", text);
}

void ui_text_wrapped(const char* text, const ImVec4* colour) {
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    // A wrap position of 0 means the right edge of the window's content area.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    if (colour) ImGui::PopStyleColor();
    ui_record("text", text);
}

bool ui_selectable(const char* label, bool selected, bool enabled) {
    // AllowDoubleClick makes the second click of a double click report a press as well, so a
    // caller can tell the two apart through ImGui's mouse state.
    const int flags = ImGuiSelectableFlags_AllowDoubleClick | (enabled ? 0 : ImGuiSelectableFlags_Disabled);
    const bool pressed = ImGui::Selectable(label, selected, flags);
    ui_record("selectable", label, !enabled);
    return pressed && enabled;
}

// ImGui flips *value itself; the result is true only in the frame of the change, and a disabled
// box leaves the value alone.
bool ui_checkbox(const char* label, bool* value, bool enabled) {
    if (!enabled) ImGui::BeginDisabled();
    const bool changed = ImGui::Checkbox(label, value);
    if (!enabled) ImGui::EndDisabled();
    ui_record("checkbox", label, !enabled);
    return changed && enabled;
}

void ui_item_tooltip(const char* text) {
    if (!text || !*text) return;
    // Recorded whether or not the mouse is over the item, so a recording holds tooltips that were
    // never shown.
    ui_record_tooltip(text);
    // Without AllowWhenDisabled a disabled item would not count as hovered. The "%s" prints
    // percent signs in the text as written.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

}  // namespace vantor::launcher
