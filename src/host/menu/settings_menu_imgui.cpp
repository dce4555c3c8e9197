// The settings menu drawn with Dear ImGui inside the frame the presentation step opens: the game
// dimmed, one centred window with the sections, the rows of the current page, a footer with key
// hints and the toast, and a Resume button; clicks, hovering and the edit field feed back into
// the model. Two layouts: desktop, and touch (rows sized from the display).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/imgui/imgui_compat.h"
#include "host/menu/settings_menu.h"
#include "host/menu/settings_menu_theme.h"

namespace vantor {

namespace {

// Scales only the alpha, so one theme colour can serve at several strengths; the colour channels
// pass through unchanged.
ImVec4 colour(const float c[4], float alpha_scale = 1.0f) { return ImVec4(c[0], c[1], c[2], c[3] * alpha_scale); }
// Draw-list calls such as AddText take a packed 32-bit colour, while the style stack takes the
// ImVec4 from colour().
ImU32 colour_u32(const float c[4], float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(colour(c, alpha_scale));
}

// Pixel sizes for one frame. metrics_for fills them by position, so a change in field order must
// be repeated in both of its initialisers.
struct Metrics {
    float spacing, inset, padding, rounding, window_rounding, row_height;
};

// `m` is the shorter side of the display. Desktop takes the theme's sizes as they stand; touch
// picks a row height first and scales the rest to it.
Metrics metrics_for(const SettingsMenuTheme& t, bool touch, float m) {
    Metrics x{t.spacing, t.inset, t.padding, t.rounding, t.window_rounding, t.row_height};
    if (touch) {
        // Rows for a finger: 92 px on a phone-sized display, less on a small window so that the
        // title, a few rows and the footer still fit (a 720x480 window gets 48 px rows).
        const float k = std::clamp(0.085f * m, std::min(92.0f, 0.1f * m), 124.0f);
        // One factor for every size keeps the theme's proportions while the row height becomes
        // exactly `k`. A short side of 1080 gives 91.8, raised to 92; one of 1600 gives 136, cut
        // to 124. The theme's row height is the divisor and must not be zero.
        const float f = k / t.row_height;
        x = {x.spacing * f, x.inset * f, x.padding * f, x.rounding * f, x.window_rounding * f, k};
    }
    return x;
}

// Hovering selects only when the mouse moved, so a pointer resting over the menu does not take
// the selection back from the keys every frame.
bool hovered_by_motion() {
    const ImGuiIO& io = ImGui::GetIO();
    // Refers to the item submitted last, so callers must ask right after the row's selectable and
    // before they submit a button or field.
    return ImGui::IsItemHovered() && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f);
}

// A section or row with one highlight: the selection. A row under a moving mouse becomes the
// selection (`hovered_by_motion`), so a hovered row that is not selected paints nothing, and a
// resting pointer never shows a second highlight beside the keyboard's.
bool selectable_row(const char* label, bool selected, ImGuiSelectableFlags flags, const ImVec2& size) {
    // ImGui would paint its own hover colour on an unselected row; a fully transparent one hides
    // it, and a selected row keeps its normal header colour under the mouse.
    const ImVec4 shown = selected ? ImGui::GetStyleColorVec4(ImGuiCol_Header) : ImVec4(0, 0, 0, 0);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, shown);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, selected ? ImGui::GetStyleColorVec4(ImGuiCol_HeaderActive) : shown);
    const bool clicked = ImGui::Selectable(label, selected, flags, size);
    ImGui::PopStyleColor(2);
    return clicked;
}

// Also moves the focus from the section list to the rows. `row` is not range-checked here: callers
// pass an index from the page they are drawing.
void select_row(SettingsMenu* m, uint64_t row) {
    m->row = row;
    m->focus_rows = 1;
}

void select_section_keep_focus(SettingsMenu* m, uint64_t s) {
    // Without this return, moving the mouse over the section already selected would throw away its
    // open sub-page and selected row.
    if (m->section == s) return;
    m->section = s;
    // The page path belongs to the section it was entered in.
    m->page_path[0] = 0;
    // Path and depth are cleared together, since an empty path stands for the section's first
    // page. focus_rows stays as it was, so the rows may keep the focus with row 0 selected.
    m->page_depth = 0;
    m->row = 0;
}

}  // namespace

// Writes the text for a row's value column. Actions and text items are settled first because they
// do not read through `get`; the other kinds share one read, whose failure shows as "Unavailable".
// `item` and `out` must not be null.
void settings_menu_value_label(const SettingsMenu* m, const SettingsMenuItem* item, char* out, size_t size) {
    int32_t v = 0;
    if (item->kind == kSettingsAction) {
        std::snprintf(out, size, "OPEN");
    } else if (item->kind == kSettingsText) {
        char text[128] = {};
        // A refused read may have left part of a text in the buffer, so it is emptied and the row
        // shows "(not set)", the same as for an empty text.
        if (!m->desc.get_text || !m->desc.get_text(m->desc.user, item, text, sizeof text)) text[0] = 0;
        // Ends the string even when the callback filled all 128 bytes.
        text[127] = 0;
        std::snprintf(out, size, "%s", text[0] ? text : "(not set)");
    } else if (!m->desc.get || !m->desc.get(m->desc.user, item, &v)) {
        std::snprintf(out, size, "Unavailable");
    } else if (item->kind == kSettingsToggle) {
        std::snprintf(out, size, "%s", v ? "On" : "Off");
    } else if (item->kind == kSettingsChoice && item->choices && item->choice_count) {
        const char* label = nullptr;
        if (item->choice_values) {
            // With explicit values the label is the one at the matching position: values {0, 2}
            // and v = 2 give choices[1]. The first match wins.
            for (uint64_t i = 0; i < item->choice_count && !label; ++i)
                if (item->choice_values[i] == v) label = item->choices[i];
        } else if (int64_t k = int64_t(v) - item->min; k >= 0 && uint64_t(k) < item->choice_count) {
            // Without explicit values the choices count up from `min`: min 1 and v = 3 give
            // choices[2]. The subtraction is done in 64 bits so that it cannot overflow, and a
            // negative result is refused before the unsigned comparison.
            label = item->choices[k];
        }
        // A value that matches no choice is shown as unavailable instead of reading outside the
        // array.
        std::snprintf(out, size, "%s", label ? label : "Unavailable");
    } else if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0) {
        // The value is held in hundredths: 150 shows as "1.50x".
        std::snprintf(out, size, "%.2fx", double(v) / 100.0);
    } else {
        // Ranges end here, and so does a choice item that has no choices, which shows its raw
        // number.
        std::snprintf(out, size, "%d", int(v));
    }
}

// Draws the section list and applies the mouse to it. In a single pane a click enters the section
// and hovering only moves the highlight; with two panes hovering is enough to switch, because the
// rows stand beside the list.
void settings_menu_draw_sections(SettingsMenu* m, const SettingsMenuTheme& theme, bool single_pane, float row_height) {
    for (uint64_t i = 0; i < m->section_count; ++i) {
        // The index goes into the ImGui id, so sections with equal names would still be separate
        // items.
        ImGui::PushID(int(i));
        // With the rows focused, the section shows as the page title, not as a second highlight.
        const bool current = m->section == i;
        const bool lit = current && (single_pane || !m->focus_rows);
        // The current section keeps an accent-coloured name while the highlight is on a row. The
        // push and the pop test the same constants, so they stay paired.
        if (current && !lit) ImGui::PushStyleColor(ImGuiCol_Text, colour(theme.accent));
        const bool clicked = selectable_row(m->sections[i], lit, 0, ImVec2(0, row_height));
        if (current && !lit) ImGui::PopStyleColor();
        const bool hovered = hovered_by_motion();
        if (single_pane) {
            if (clicked)
                settings_menu_enter_section(m, i);
            else if (hovered && m->section != i)
                m->section = i;
        } else if (clicked || hovered) {
            // The section list is drawn before the rows pane, so the new section's rows appear in
            // the same frame.
            select_section_keep_focus(m, i);
        }
        ImGui::PopID();
    }
}

// Draws the current page row by row and feeds clicks straight into the model. Sub-page rows and
// item rows share one index, the one that settings_menu_page_rows and m->row use.
void settings_menu_draw_rows(SettingsMenu* m, const SettingsMenuTheme& theme, bool touch, float row_height,
                             float spacing, float inset) {
    const uint64_t n = settings_menu_page_rows(m, kSettingsMenuAllRows, nullptr, nullptr, nullptr);
    for (uint64_t r = 0; r < n; ++r) {
        const SettingsMenuItem* item = nullptr;
        const char* sub = nullptr;
        size_t sub_len = 0;
        settings_menu_page_rows(m, r, &item, &sub, &sub_len);
        // Taken before this row's input is handled, so a row selected by the mouse gets its
        // highlight in the next frame.
        const bool selected = m->focus_rows && m->row == r;
        ImGui::PushID(int(r));
        if (sub) {
            char label[160];
            // The sub-page name points into a longer section path and has no terminator, hence the
            // explicit length.
            std::snprintf(label, sizeof label, "%.*s  >", int(sub_len), sub);
            const bool clicked = selectable_row(label, selected, 0, ImVec2(0, row_height));
            if (hovered_by_motion()) select_row(m, r);
            // Popped before the click is handled, because the early return below would otherwise
            // leave the id on the stack.
            ImGui::PopID();
            if (clicked) {
                select_row(m, r);
                settings_menu_enter_page(m, r);
                return;  // the sub-page is drawn from the next frame on
            }
            continue;
        }
        if (!item) {
            ImGui::PopID();
            continue;
        }
        const bool enabled = settings_menu_item_enabled(m, item);
        const bool has_help = item->help && *item->help;
        const bool range = item->kind == kSettingsRange;
        const float u1 = row_height + (has_help ? spacing : 0.0f);
        const float sb = touch ? std::max(76.0f, 0.9f * u1) : 38.0f, gap = touch ? 12.0f : 6.0f;
        // Room kept free at the right edge for the two buttons, the gap between them and a margin:
        // on desktop 2 * 38 + 6 = 82 plus spacing. Other kinds keep none.
        const float reserve = range ? 2 * sb + gap + spacing : 0.0f;
        // The help text wraps in the room left of the -/+ buttons; a second line makes the row
        // taller instead of running under them.
        const float font = ImGui::GetFontSize();
        // Held at 1 or more because ImGui takes a wrap width of zero or less as no wrapping.
        const float help_w = std::max(1.0f, ImGui::GetContentRegionAvail().x - 2 * inset - reserve);
        const float help_h = has_help ? ImGui::CalcTextSize(item->help, nullptr, false, help_w).y : 0.0f;
        // One help line already fits in `u1`, so only what exceeds it by more than 2 px adds
        // height: with a 13 px font, two lines measure 26 and add 11.
        const float u = u1 + std::max(0.0f, help_h - font - 2.0f);
        char value[160];
        settings_menu_value_label(m, item, value, sizeof value);
        // `enabled` is read once per row, so BeginDisabled and EndDisabled stay paired even if a
        // click below changes what is enabled.
        if (!enabled) ImGui::BeginDisabled();
        // The selectable spans the whole row. Without the overlap flag it would take the mouse
        // from the buttons or the edit field placed on top of it.
        const ImGuiSelectableFlags flags = range || item->kind == kSettingsText ? imgui_compat::kSelectableAllowOverlap : 0;
        if (selectable_row("##setting", selected, flags, ImVec2(0, u))) {
            select_row(m, r);
            // The adjustment goes to the selected row, so the selection comes first. Clicking a
            // range only selects it; its value changes through the -/+ buttons.
            if (!range) settings_menu_adjust(m, 1, true, false);
        }
        if (hovered_by_motion()) select_row(m, r);
        // Rectangle and cursor are saved now, because the field and the buttons below replace the
        // last item and move the cursor.
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        const ImVec2 next = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Text added straight to the draw list with a packed colour does not get ImGui's disabled
        // fading, so the dimmer colour is chosen here.
        const ImU32 label_colour = enabled ? colour_u32(theme.text) : colour_u32(theme.muted_text, 0.65f);
        dl->AddText(ImVec2(lo.x + inset, lo.y + spacing), label_colour, item->label ? item->label : "");
        // The model has one editing flag for the whole menu; the selected text row is the one it
        // applies to.
        const bool editing = m->text_editing && selected && item->kind == kSettingsText;
        if (!editing) {
            // The measured width right-aligns the value, ending one inset left of the reserved
            // button area.
            const float vw = ImGui::CalcTextSize(value).x;
            dl->AddText(ImVec2(hi.x - inset - reserve - vw, lo.y + spacing),
                        selected && enabled ? colour_u32(theme.accent) : colour_u32(theme.muted_text), value);
        }
        if (has_help)
            dl->AddText(ImGui::GetFont(), font, ImVec2(lo.x + inset, lo.y + spacing + font + 2),
                        colour_u32(theme.muted_text), item->help, nullptr, help_w);
        if (editing) {
            const float fw = touch ? std::clamp(0.42f * (hi.x - lo.x), 240.0f, 520.0f) : 200.0f;
            const float fh = touch ? std::max(0.72f * u, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            ImGui::SetCursorScreenPos(ImVec2(hi.x - inset - fw, lo.y + (u - fh) / 2));
            ImGui::SetNextItemWidth(fw);
            // Lets the user type without clicking the field first. Once an item is active the
            // focus is left alone, so it is not requested again every frame.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            if (ImGui::InputText("##edit", m->edit_buffer, sizeof m->edit_buffer,
                                 ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
                // Enter hands the buffer to the model, and editing ends whether or not the text
                // was accepted.
                settings_menu_set_item_text(m, item, m->edit_buffer);
                m->text_editing = 0;
            } else if (imgui_compat::key_pressed(ImGuiKey_Escape) ||
                       (ImGui::IsAnyItemActive() && !ImGui::IsItemActive() && ImGui::IsItemDeactivated())) {
                // Escape, or another item becoming active, ends editing without storing the
                // buffer.
                m->text_editing = 0;
            }
        }
        // A disabled range gets no buttons but keeps their reserved width, so its value stays in
        // line with the other ranges.
        if (range && enabled) {
            const float bh = touch ? std::max(0.72f * u, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            ImGui::SetCursorScreenPos(ImVec2(hi.x - spacing - 2 * sb - gap, lo.y + (u - bh) / 2));
            if (ImGui::Button("-", ImVec2(sb, bh))) {
                // settings_menu_adjust takes no row, so without this the step would go to
                // whichever row was selected before.
                select_row(m, r);
                settings_menu_adjust(m, -1, true, false);
            }
            ImGui::SameLine(0, gap);
            if (ImGui::Button("+", ImVec2(sb, bh))) {
                select_row(m, r);
                settings_menu_adjust(m, 1, true, false);
            }
        }
        // Puts the cursor back below the row; otherwise the next row would start from where the
        // buttons or the field left it.
        ImGui::SetCursorScreenPos(next);
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Draws the notice at the top centre in a window of its own that sizes itself to the text. Its
// flags refuse mouse, navigation and focus, so it takes no input from the menu.
void settings_menu_draw_notice(SettingsMenu* m, const SettingsMenuTheme& theme, float padding, float inset,
                               float window_rounding) {
    if (!settings_menu_has_notice(m)) return;
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, padding), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.92f * m->opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, inset));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(theme.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(theme.accent, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(theme.text));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##corvane-runtime-ui-toast", nullptr, flags)) {
        if (m->notice_title[0]) ImGui::TextColored(colour(theme.accent), "%s", m->notice_title);
        if (m->notice_title[0] && m->notice_body[0]) ImGui::Separator();
        // Unformatted, so a percent sign in the body is printed as it is.
        if (m->notice_body[0]) ImGui::TextUnformatted(m->notice_body);
    }
    // ImGui requires End even when Begin returned false, so it stands outside the branch, as do
    // the pops of three colours and three variables.
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

namespace {

// The menu window's rounding, padding and colours; returns how many style variables it pushed
// (the eleven colours are always pushed).
int push_menu_style(const SettingsMenu* m, const SettingsMenuTheme& theme, const Metrics& mx, bool touch) {
    // Five variables are pushed in both layouts and two more for touch. The caller pops by this
    // count, so it must change with the pushes.
    int vars = 5;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, mx.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, mx.rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, mx.rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(mx.padding, mx.padding));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(mx.spacing, mx.spacing));
    if (touch) {
        // Gives the scrollbar and its grab at least 30 px, enough for a finger.
        const float big = std::max(30.0f, 1.5f * mx.padding);
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, big);
        ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, big);
        vars += 2;
    }
    // The menu's opacity applies to the window and panel backgrounds only; text and buttons keep
    // their full strength.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(theme.window_bg, 0.98f * m->opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(theme.panel, 0.96f * m->opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(theme.border));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(theme.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(theme.muted_text));
    ImGui::PushStyleColor(ImGuiCol_Header, colour(theme.selection));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(theme.hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(theme.active));
    ImGui::PushStyleColor(ImGuiCol_Button, colour(theme.button));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(theme.selection));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(theme.active));
    return vars;
}

// The touch layout's text grows with the window (about 3.6% of its short side).
void scale_touch_font(const ImVec2& d) {
    const ImFont* f = ImGui::GetFont();
    // A short side of 1080 gives 38.9 px; 480 would give 17.3 and is raised to 24; very large
    // displays stop at 48.
    const float t = std::clamp(0.036f * std::min(d.x, d.y), std::min(34.0f, 0.05f * std::min(d.x, d.y)), 48.0f);
    const float base = f ? f->FontSize * f->Scale * ImGui::GetIO().FontGlobalScale : 13.0f;
    // The scale is relative to the loaded font and never shrinks it: 24 px over a 13 px base is
    // about 1.85. It applies to the current window, so it must be set after Begin and before any
    // text is measured.
    ImGui::SetWindowFontScale(std::clamp(t / std::max(base, 1.0f), 1.0f, 4.0f));
}

void draw_menu_heading(const SettingsMenu* m, const SettingsMenuTheme& theme) {
    const char* title = m->desc.title && *m->desc.title ? m->desc.title : "Settings";
    ImGui::TextColored(colour(theme.accent), "%s", title);
    if (m->desc.subtitle && *m->desc.subtitle) {
        // The subtitle shares the title's line only where it fits whole.
        ImGui::SameLine();
        const float sw = ImGui::CalcTextSize(m->desc.subtitle).x;
        // Measured from the cursor just after the title, so a long title leaves less room for the
        // subtitle.
        const float room = ImGui::GetWindowContentRegionMax().x - ImGui::GetCursorPosX();
        if (sw <= room) {
            ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - sw);
            ImGui::TextColored(colour(theme.muted_text), "%s", m->desc.subtitle);
        } else {
            // SameLine has already put the cursor back on the title's line; this ends that line so
            // the separator falls below it. The subtitle is left out.
            ImGui::NewLine();
        }
    }
    ImGui::Separator();
}

// The footer's measures, taken before the body so that the body gets the height left over.
struct MenuFooter {
    float resume_width = 0, button_height = 0, hint_width = 0, height = 0, body_height = 0;
    char hints[192] = {};
};

// Must run after the heading and before the body, since it divides the space still available at
// that point.
MenuFooter measure_menu_footer(const SettingsMenu* m, const Metrics& mx, bool touch) {
    MenuFooter f;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    float w0 = 2 * mx.padding + ImGui::CalcTextSize("Resume").x;
    if (touch) w0 = std::max(std::min(320.0f, 0.3f * avail.x), w0);
    // The button never takes more than 40% of the width. On touch, 1000 px available gives 300,
    // unless the word with its padding needs more.
    f.resume_width = std::min(0.4f * avail.x, w0);
    f.button_height = touch ? std::max(0.82f * mx.row_height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
    if (touch)
        std::snprintf(f.hints, sizeof f.hints, "Tap a section or setting");
    else
        std::snprintf(f.hints, sizeof f.hints, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                      m->desc.accept_label ? m->desc.accept_label : kSettingsMenuAcceptKeys,
                      m->desc.back_label ? m->desc.back_label : kSettingsMenuBackKeys);
    f.hint_width = std::max(1.0f, avail.x - f.resume_width - mx.spacing);
    float th = ImGui::CalcTextSize(f.hints, nullptr, false, f.hint_width).y;
    // A visible toast makes the footer taller and the body shorter for as long as it lasts. It is
    // measured at the same wrap width the footer draws with.
    if (m->toast_frames > 0) th += mx.spacing + ImGui::CalcTextSize(m->toast, nullptr, false, f.hint_width).y;
    f.height = std::max(f.button_height, th);
    // With 500 px available, a padding of 16 and a footer of 40, the body gets 442.
    f.body_height = std::max(1.0f, avail.y - (mx.padding + f.height + 2));
    return f;
}

void draw_page_heading(SettingsMenu* m, const SettingsMenuTheme& theme) {
    char page[256];
    settings_menu_page_title(m, page, sizeof page);
    ImGui::TextColored(colour(theme.accent), "%s", page);
    ImGui::Separator();
}

// Sections and rows side by side where the window is wide enough, else one pane that shows the
// sections or, once a section is entered, its rows.
void draw_menu_body(SettingsMenu* m, const SettingsMenuTheme& theme, const SettingsMenuLayout& lay, const Metrics& mx,
                    bool touch, float h) {
    if (lay.width >= lay.two_pane_threshold) {
        // On touch the list takes a fifth of the window within limits: 1600 gives 320, while 1200
        // would give 240 and is raised to 280.
        const float sec_w = touch ? std::clamp(0.2f * lay.width, 280.0f, 520.0f) : 190.0f;
        imgui_compat::begin_child_bordered("##sections", ImVec2(sec_w, h));
        settings_menu_draw_sections(m, theme, false, mx.row_height);
        ImGui::EndChild();
        ImGui::SameLine();
        imgui_compat::begin_child_bordered("##items", ImVec2(0, h));
        if (m->page_path[0]) {
            // Leaving comes before the heading and the rows, so both already show the parent page
            // in this frame. On a section's first page no button is needed, as the sections stand
            // alongside.
            if (ImGui::Button("< Back")) settings_menu_leave_page(m);
            ImGui::SameLine();
        }
        draw_page_heading(m, theme);
        settings_menu_draw_rows(m, theme, touch, mx.row_height, mx.spacing, mx.inset);
        ImGui::EndChild();
        return;
    }
    imgui_compat::begin_child_bordered("##content", ImVec2(0, h));
    if (m->focus_rows) {
        if (ImGui::Button("< Back")) {
            // Inside a sub-page Back goes up one page; on the section's first page there is no
            // parent, so the menu is reset instead.
            if (m->page_path[0])
                settings_menu_leave_page(m);
            else
                settings_menu_reset(m);
        }
        ImGui::SameLine();
        draw_page_heading(m, theme);
        settings_menu_draw_rows(m, theme, touch, mx.row_height, mx.spacing, mx.inset);
    } else {
        settings_menu_draw_sections(m, theme, true, mx.row_height);
    }
    ImGui::EndChild();
}

// The toast counts down in frames of 1/60 s of the frame time that passed.
void count_down_toast(SettingsMenu* m, float delta_time) {
    if (m->toast_frames == 0) return;
    const float e = 60.0f * delta_time + m->toast_carry;
    // Comparing before subtracting keeps the unsigned counter from wrapping after a long frame.
    if (e >= float(m->toast_frames)) {
        m->toast_frames = 0;
        m->toast_carry = 0.0f;
    } else {
        const float whole = std::floor(e);
        // Only whole frames are taken off and the fraction is carried over. At 144 Hz each call
        // adds about 0.417, so the third reaches 1.25: one frame is removed and 0.25 kept. Without
        // the carry the toast would never expire at such rates.
        m->toast_frames -= uint32_t(whole);
        m->toast_carry = e - whole;
    }
}

// Footer: key hints, the toast, Resume.
void draw_menu_footer(SettingsMenu* m, const SettingsMenuTheme& theme, const MenuFooter& f, float delta_time) {
    ImGui::Separator();
    ImGui::BeginChild("##footer", ImVec2(f.hint_width, f.height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(f.hints);
    if (m->toast_frames > 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, colour(theme.accent));
        ImGui::TextUnformatted(m->toast);
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    // Counted down only after drawing, so the toast is still shown in the frame whose footer
    // height was measured with it.
    count_down_toast(m, delta_time);
    ImGui::SameLine();
    if (ImGui::Button("Resume", ImVec2(f.resume_width, f.button_height))) settings_menu_close(m);
}

}  // namespace

// Needs a current ImGui context and a started frame. The menu window is drawn only while open and
// with a non-empty display; the notice is drawn in either case, which is why the theme and the
// metrics are worked out before that test.
void settings_menu_draw_imgui(SettingsMenu* m) {
    if (!m || !ImGui::GetCurrentContext()) return;
    const SettingsMenuTheme theme = settings_menu_theme(m->desc.platform);
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 d = io.DisplaySize;
    const bool touch = (m->desc.layout_flags & kSettingsMenuTouchLayout) != 0;
    const Metrics mx = metrics_for(theme, touch, std::min(d.x, d.y));
    if (m->open && d.x > 0 && d.y > 0) {
        const int dim = int(std::lround(255.0f * m->dim));
        // The background list lies behind all ImGui windows, so this darkens the game and not the
        // menu. The default dim of 150/255 gives an alpha of 150.
        if (dim > 0) ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), d, IM_COL32(0, 0, 0, dim));
        const SettingsMenuLayout lay = settings_menu_layout(d.x, d.y, touch);
        ImGui::SetNextWindowPos(ImVec2(d.x / 2, d.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(lay.width, lay.height), ImGuiCond_Always);
        ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings;
        // ImGui's own key navigation stays off so that it does not move a second focus beside the
        // model's selection; it is allowed only while a text is being edited.
        if (!settings_menu_text_editing(m)) flags |= ImGuiWindowFlags_NoNav;
        // Pushed before Begin, which reads the window's padding, rounding and background.
        const int vars = push_menu_style(m, theme, mx, touch);
        if (ImGui::Begin("##corvane-runtime-ui", nullptr, flags)) {
            if (touch) scale_touch_font(d);
            draw_menu_heading(m, theme);
            const MenuFooter footer = measure_menu_footer(m, mx, touch);
            draw_menu_body(m, theme, lay, mx, touch, footer.body_height);
            draw_menu_footer(m, theme, footer, io.DeltaTime);
        }
        ImGui::End();
        // Matches the eleven colours from push_menu_style; a colour added there must be counted
        // here too.
        ImGui::PopStyleColor(11);
        ImGui::PopStyleVar(vars);
    }
    settings_menu_draw_notice(m, theme, mx.padding, mx.inset, mx.window_rounding);
}

}  // namespace vantor
