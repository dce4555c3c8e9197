// The Memory Card Manager window: two card panes side by side with their saves, the backup
// locations, the status line and the Save, Delete, unsaved-changes and details dialogs. Every
// step goes through the manager's state (card_manager_ui.h); this file only draws and forwards.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "pages/cards/card_host.h"
#include "pages/cards/card_manager_ui.h"
#include "shell/online_pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"

namespace vantor::launcher {
namespace {

namespace ui = card_manager_ui;
using cards::CardDraft;
using cards::CardDraftSave;

// The model that folder picker requests are made for. It is borrowed, not owned: opening the
// manager sets it, drawing or quitting with a non-null model renews it, and resetting the service
// clears it.
LauncherModel* g_manager_model = nullptr;

const char* copy_label(int card) { return card == 0 ? "Copy to Card 2" : "Copy to Card 1"; }

float button_width(const char* label) {
    // The true argument leaves any part of the label after "##" out of the measurement, as ImGui
    // does not draw it.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// Rows a run of buttons needs when each starts a new row once it would pass `avail`.
int flow_rows(const char* const* labels, int count, float avail) {
    // Must break rows exactly where flow_next does, since the pane reserves height from this
    // count. With avail 300, a gap of 8 and three buttons of 100, the second ends at 208 and the
    // third would end at 316, so it starts row 2.
    int rows = 1;
    float x = 0;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    for (int i = 0; i < count; ++i) {
        // A button wider than the whole row counts as a full row, matching the width flow_button
        // gives it.
        const float w = std::min(button_width(labels[i]), avail);
        if (i > 0 && x + gap + w > avail) {
            ++rows;
            x = w;
        } else {
            x += (i > 0 ? gap : 0) + w;
        }
    }
    return rows;
}

// Places the next button of a flowing row: SameLine when it still fits.
void flow_next(bool first, float* x, const char* label, float avail) {
    const float w = std::min(button_width(label), avail);
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // The exact opposite of the test in flow_rows. Without SameLine, ImGui puts the next item on a
    // new line by itself, so the other branch only has to restart x at this button's width.
    if (!first && *x + gap + w <= avail) {
        ImGui::SameLine(0, gap);
        *x += gap + w;
    } else {
        *x = w;
    }
}

bool flow_button(bool first, float* x, const char* label, float avail, bool enabled) {
    flow_next(first, x, label, avail);
    return ui_button(label, ImVec2(std::min(button_width(label), avail), 0), enabled);
}

std::string file_name_of(const std::filesystem::path& p) { return cards::path_to_utf8(p.filename()); }

void draw_refresh_icon(const ImVec2& button_min, float button_height) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float lh = ImGui::GetTextLineHeight();
    const float r = 0.27f * lh;
    // The centre lies one radius and a pixel past the left padding, within the space that the
    // leading blanks of the "   Refresh" label keep free. The radius follows the text height, so
    // the icon scales with the font.
    const ImVec2 c(button_min.x + ImGui::GetStyle().FramePadding.x + r + 1, button_min.y + button_height * 0.5f);
    const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
    // Angles are in radians and grow clockwise because y points down. The arc covers 4.6 of the
    // full 6.28, leaving a gap on the left between its start at the upper left and its end at the
    // lower left.
    dl->PathArcTo(c, r, -2.1f, 2.5f, 16);
    dl->PathStroke(col, false, 1.5f);
    // The arrowhead at the arc's end, pointing along the turn.
    const float a = 2.5f;
    const ImVec2 tip(c.x + std::cos(a) * r, c.y + std::sin(a) * r);
    // This is the circle's tangent at the tip, in the direction of growing angle, and the next
    // vector points outward from the centre. The triangle has its point along the first and its
    // base spread across the second.
    const ImVec2 along(-std::sin(a), std::cos(a));
    const ImVec2 out(std::cos(a), std::sin(a));
    const float s = r * 0.55f;
    dl->AddTriangleFilled(ImVec2(tip.x + along.x * s, tip.y + along.y * s),
                          ImVec2(tip.x + out.x * s - along.x * s * 0.3f, tip.y + out.y * s - along.y * s * 0.3f),
                          ImVec2(tip.x - out.x * s - along.x * s * 0.3f, tip.y - out.y * s - along.y * s * 0.3f), col);
}

// A 16 x 16 icon frame at 2 x 2 pixels per icon pixel; runs of one colour in a row share a rect.
void draw_icon(ImDrawList* dl, const ImVec2& at, const CardDraftSave& s) {
    if (s.icon_frames.empty()) return;
    // The frame is picked from the clock and the frame count, so nothing about the animation is
    // stored in the save. The empty check above guarantees a frame to index.
    const auto& px = s.icon_frames[ui::icon_frame_at(ImGui::GetTime(), s.icon_frames.size())];
    for (int y = 0; y < 16; ++y) {
        int x = 0;
        while (x < 16) {
            // Extends the run while the colour repeats, then draws it as one rectangle. A row
            // starting with three equal pixels and a different fourth gives a rectangle 6 pixels
            // wide from x 0, and the next run starts at icon pixel 3.
            const uint32_t v = px[size_t(y * 16 + x)];
            int end = x + 1;
            while (end < 16 && px[size_t(y * 16 + end)] == v) ++end;
            // A value above 0xFFFFFF has a nonzero top byte, which is alpha in ImGui's default
            // colour layout. Fully transparent pixels are skipped, so the frame background shows
            // through.
            if (v > 0xFFFFFFu)
                dl->AddRectFilled(ImVec2(at.x + float(x) * 2, at.y + float(y) * 2),
                                  ImVec2(at.x + float(end) * 2, at.y + float(y) * 2 + 2), ImU32(v));
            x = end;
        }
    }
}

void draw_block_map(const CardDraft& d) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // The 42 is the 14 gaps of 3 pixels between 15 squares. With 342 pixels available each square
    // is 20 wide and the row fills the width exactly; at 500 the result of 30.5 is held to 22, and
    // a very narrow pane still gets squares of 2.
    const float c = std::clamp((avail - 42) / 15, 2.0f, 22.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 used = IM_COL32(60, 160, 130, 255);
    const ImU32 free_col = ImGui::GetColorU32(ImGuiCol_FrameBg);
    int hovered = -1;
    for (int i = 0; i < 15; ++i) {
        const ImVec2 a(p.x + float(i) * (c + 3), p.y), b(a.x + c, a.y + c);
        dl->AddRectFilled(a, b, d.block_used[size_t(i)] ? used : free_col, 3.0f);
        // The window test keeps a square from reacting when another window, such as a dialog,
        // covers it.
        if (ImGui::IsMouseHoveringRect(a, b) && ImGui::IsWindowHovered()) hovered = i;
    }
    // Draw list calls take no layout space, so this item reserves the row's size; without it the
    // table would be placed over the squares.
    ImGui::Dummy(ImVec2(15 * c + 14 * 3, c));
    ui_record("blockmap", "blocks");
    if (hovered >= 0)
        ImGui::SetTooltip("Block %d: %s", hovered + 1, d.block_used[size_t(hovered)] ? "Used" : "Free / deleted");
}

void draw_save_rows(int card) {
    CardDraft& d = ui::draft(card);
    // Leaves one text line below the table for the hint shown when a valid card has no saves. In a
    // short pane the table keeps 90 pixels and the surrounding body scrolls instead.
    const float table_h = std::max(ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing(), 90.0f);
    const int flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("saves", 3, flags, ImVec2(0, table_h))) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 38);
    ImGui::TableSetupColumn("Save / PS1 file", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Blocks", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("Blocks").x);
    ImGui::TableHeadersRow();
    // Each row holds two text lines, the title and the file name, and is never lower than 36
    // pixels so that the 32 pixel icon fits.
    const float row_h = std::max(2 * ImGui::GetTextLineHeightWithSpacing(), 36.0f);
    const bool editable = ui::card_editable(card);
    // Only the rows in view are laid out; the clipper measures the first row's height.
    ImGuiListClipper clipper;
    clipper.Begin(int(d.saves.size()));
    while (clipper.Step()) {
        for (size_t row = size_t(clipper.DisplayStart); row < size_t(clipper.DisplayEnd); ++row) {
            const CardDraftSave& s = d.saves[row];
            ImGui::PushID(int(row));
            ImGui::TableNextRow(0, row_h);
            ImGui::TableSetColumnIndex(0);
            const ImVec2 ip = ImGui::GetCursorScreenPos();
            ImDrawList* dl = ImGui::GetWindowDrawList();
            if (ImGui::IsRectVisible(ip, ImVec2(ip.x + 32, ip.y + 32))) {
                dl->AddRectFilled(ip, ImVec2(ip.x + 32, ip.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
                draw_icon(dl, ip, s);
            }
            // Reserves the icon's cell whether or not it was painted, so row heights do not depend
            // on visibility.
            ImGui::Dummy(ImVec2(32, 32));
            ui_record("icon", s.title.c_str());
            ImGui::TableSetColumnIndex(1);
            const ImVec2 tp = ImGui::GetCursorScreenPos();
            const float col_w = ImGui::GetContentRegionAvail().x;
            const bool selected = d.selected == int(row);
            // The selectable has a hidden label and covers the whole row, so a click on any column
            // selects the save. Its size is fixed by row_h, and the two text lines are painted
            // over it rather than laid out as items.
            if (ImGui::Selectable("##save", selected,
                                  ImGuiSelectableFlags_SpanAllColumns | imgui_compat::kSelectableAllowOverlap,
                                  ImVec2(0, row_h)))
                d.selected = int(row);
            ui_record("save_row", s.title.c_str());
            if (editable && ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
                // The row index means something only together with the revision of the draft it
                // was taken from, so the payload carries both, plus the source card. ImGui copies
                // the payload, so a local variable is enough.
                const ui::CardSavePayload p{card, uint64_t(row), d.revision};
                ImGui::SetDragDropPayload("PS1_CARD_SAVE", &p, sizeof p);
                ImGui::TextUnformatted(s.title.c_str());
                ImGui::Text("Copy %zu block(s)", size_t(s.block_count));
                ImGui::EndDragDropSource();
            }
            if (ImGui::BeginPopupContextItem("save_actions")) {
                // The menu actions below take only the card and work on its selected save, so the
                // row that was right-clicked has to become the selection first.
                d.selected = int(row);
                if (ImGui::MenuItem(copy_label(card), nullptr, false, editable)) ui::copy_selected(card);
                if (ImGui::MenuItem("Export", nullptr, false, editable)) ui::request_export(card);
                if (ImGui::MenuItem("Delete from draft", nullptr, false, editable)) ui::request_delete(card);
                if (ImGui::MenuItem("Details")) ui::open_details(card);
                ImGui::EndPopup();
            }
            const std::string title = fit_text_to_width(s.title, col_w);
            const std::string file = fit_text_to_width(s.file_name, col_w);
            dl->AddText(tp, ImGui::GetColorU32(ImGuiCol_Text), title.c_str());
            dl->AddText(ImVec2(tp.x, tp.y + ImGui::GetTextLineHeightWithSpacing()), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                        file.c_str());
            ImGui::TableSetColumnIndex(2);
            ImGui::Text("%u", s.block_count);
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

void draw_card_pane(int card, const ImVec2& size) {
    CardDraft& d = ui::draft(card);
    // Both panes use the same labels and child names; the card number in the ID stack keeps their
    // widgets apart.
    ImGui::PushID(card);
    imgui_compat::begin_child_bordered("card_pane", size, ImGuiWindowFlags_NoScrollbar);
    const bool editable = ui::card_editable(card);
    const bool selection = ui::valid_selection(card);
    const char* bottom[] = {"Export", "Import", copy_label(card), "Delete", "Details"};
    const float avail = ImGui::GetContentRegionAvail().x;
    const int rows = flow_rows(bottom, 5, avail);
    // The bottom buttons stay outside the scrolling body, so their rows are subtracted first. With
    // 400 pixels, two rows of 27 and a padding of 8, the body gets 400 - (54 + 16) = 330. The
    // minimum of 1 matters because ImGui reads a zero or negative child height as a request for
    // the remaining space.
    const float body_h = std::max(ImGui::GetContentRegionAvail().y -
                                      (float(rows) * ImGui::GetFrameHeightWithSpacing() + 2 * ImGui::GetStyle().WindowPadding.y),
                                  1.0f);
    ImGui::BeginChild("card_body", ImVec2(0, body_h), false);
    const bool unsaved = d.loaded && d.dirty;
    char heading[64];
    std::snprintf(heading, sizeof heading, "Memory Card %d%s", card + 1, unsaved ? "  * Unsaved changes" : "");
    ui_text(heading);
    const std::string name = file_name_of(d.path);
    const std::string shown = name.empty() ? std::string("No card selected") : fit_text_to_width(name, avail);
    ui_text(shown.c_str());
    if (!d.path.empty()) ui_item_tooltip(cards::path_to_utf8(d.path).c_str());

    float x = 0;
    const float inner = ImGui::GetContentRegionAvail().x;
    if (flow_button(true, &x, "Open Card", inner, true)) ui::request_open(card, {});
    // The button is built by hand instead of with flow_button, since the icon needs its rectangle
    // straight afterwards. The icon only uses the draw list, so the button is still the last item
    // when the tooltip is attached.
    flow_next(false, &x, "   Refresh", inner);
    const bool refresh = ui_button("   Refresh", ImVec2(std::min(button_width("   Refresh"), inner), 0));
    draw_refresh_icon(ImGui::GetItemRectMin(), ImGui::GetItemRectSize().y);
    ui_item_tooltip("Read the card again. No backup is created.");
    if (refresh) ui::request_refresh(card);
    // Save Card needs unsaved changes and a writable file, as it writes to the draft's own path.
    // Save Card As needs only an editable card, which leaves a way to keep changes to a read-only
    // file.
    if (flow_button(false, &x, "Save Card", inner, unsaved && editable && d.writable)) ui::request_save(card, false);
    if (flow_button(false, &x, "Save Card As", inner, editable)) ui::request_save(card, true);

    // A failure reason takes precedence over card contents. With neither a reason nor a loaded
    // card, the body ends after the buttons.
    if (!d.unavailable.empty()) {
        const std::string text = "Unavailable: " + d.unavailable;
        ui_text_wrapped(text.c_str());
    } else if (d.loaded) {
        const ImVec4 good(0.35f, 0.85f, 0.55f, 1), bad(1.0f, 0.4f, 0.35f, 1);
        char summary[96];
        std::snprintf(summary, sizeof summary, "%s | %d / 15 blocks free", d.valid ? "Valid card" : "Damaged card",
                      d.free_blocks);
        ui_text_colored(d.valid ? good : bad, summary);
        if (d.read_only) {
            ImGui::TextDisabled("Disk file is read-only: use Save Card As.");
            ui_record("text", "Disk file is read-only: use Save Card As.");
        }
        for (const std::string& n : d.notes) ui_text_wrapped(n.c_str());
        draw_block_map(d);
        draw_save_rows(card);
        if (d.saves.empty() && d.valid) {
            ImGui::TextDisabled("No saves. Drop a save from the other card here.");
            ui_record("text", "No saves. Drop a save from the other card here.");
        }
    }
    ImGui::EndChild();
    // The body child has just ended and is therefore the last item, which makes its whole area the
    // drop target, including the space around the table.
    if (editable && ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("PS1_CARD_SAVE")) {
            // The size is checked before the bytes are read as a CardSavePayload. They are copied
            // out because ImGui's buffer is untyped and need not be aligned for the struct.
            if (p->DataSize == int(sizeof(ui::CardSavePayload))) {
                ui::CardSavePayload payload;
                std::memcpy(&payload, p->Data, sizeof payload);
                ui::drop_save(payload, card);
            }
        }
        ImGui::EndDragDropTarget();
    }

    x = 0;
    const float bottom_avail = ImGui::GetContentRegionAvail().x;
    if (flow_button(true, &x, "Export", bottom_avail, selection && editable)) ui::request_export(card);
    if (flow_button(false, &x, "Import", bottom_avail, editable)) ui::request_import(card);
    if (flow_button(false, &x, copy_label(card), bottom_avail, selection && editable)) ui::copy_selected(card);
    if (flow_button(false, &x, "Delete", bottom_avail, selection && editable)) ui::request_delete(card);
    // Details only reads the draft, so a selected save is enough even when the card cannot be
    // edited.
    if (flow_button(false, &x, "Details", bottom_avail, selection)) ui::open_details(card);
    ImGui::EndChild();
    ui_record("pane", card == 0 ? "card_pane0" : "card_pane1");
    ImGui::PopID();
}

void draw_details() {
    ui::ManagerState& st = ui::state();
    if (!st.details_open) return;
    // Called on each frame while details_open holds, which ImGui tolerates for a popup that is
    // already open. The flag decides whether the dialog exists, and its close button clears that
    // same flag through the pointer given to BeginPopupModal.
    ImGui::OpenPopup("Save details");
    const ImVec2 disp = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowSize(ImVec2(std::min(disp.x - 40, 700.0f), std::min(disp.y - 40, 570.0f)), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Save details", &st.details_open)) return;
    const int card = st.details_card & 1;
    const CardDraft& d = ui::draft(card);
    // The selection is checked on each frame, since the draft can change while the dialog is open.
    // If it no longer names a save, only the Close button is left.
    if (ui::valid_selection(card)) {
        const CardDraftSave& s = d.saves[size_t(d.selected)];
        ui_text_wrapped(s.title.c_str());
        ImGui::Separator();
        ImGui::Text("Memory Card: %d", card + 1);
        ImGui::Text("Path: %s", cards::path_to_utf8(d.path).c_str());
        ImGui::Text("PS1 file: %s", s.file_name.c_str());
        ImGui::Text("Game ID: %s", s.game_id.c_str());
        ImGui::Text("Region: %s", s.region.c_str());
        ImGui::Text("Size: %zu bytes | %zu blocks | %zu icon frames", size_t(s.size_bytes), size_t(s.block_count),
                    s.icon_frames.size());
        ImGui::Text("Structure: %s", d.structure_ok ? "Valid chain and directory" : "Card has errors / unsupported features");
        ImGui::TextDisabled("PS1 cards do not store per-save modification dates.");
        if (ImGui::CollapsingHeader("Raw Shift-JIS title (unchanged)")) ImGui::TextUnformatted(s.raw_title.c_str());
    }
    if (ui_button("Close")) st.details_open = false;
    if (!st.details_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Opens `name` once while `open` holds; false when the modal is not shown this frame.
bool begin_confirmation(const char* name, bool open, bool* popup_open, float first_width) {
    // When the owner withdraws the question, popup_open is cleared so that the next one calls
    // OpenPopup again. ImGui itself drops a popup that is no longer submitted.
    if (!open) {
        *popup_open = false;
        return false;
    }
    if (!*popup_open) {
        ImGui::OpenPopup(name);
        *popup_open = true;
    }
    if (first_width > 0) ImGui::SetNextWindowSize(ImVec2(first_width, 0), ImGuiCond_Appearing);
    return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void end_confirmation(bool still_open, bool* popup_open) {
    // Runs only after begin_confirmation returned true, as EndPopup must pair with a successful
    // begin. The caller passes the state as it stands after its buttons, so an answer closes the
    // dialog in the same frame.
    if (!still_open) {
        *popup_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_dialogs() {
    ui::ManagerState& st = ui::state();
    const float dw = ImGui::GetIO().DisplaySize.x;
    char line[96];

    ui::SaveConfirmation& sc = st.save_confirmation;
    if (begin_confirmation("Save Card confirmation", sc.open, &sc.popup_open, std::min(dw - 32, 600.0f))) {
        std::snprintf(line, sizeof line, "Save Memory Card %d?", sc.card + 1);
        ui_text(line);
        // An empty target means the draft is written to its own file, the same convention as in
        // CardManager::confirm_save, so that path is the one shown.
        const std::string target = sc.target.empty() ? cards::path_to_utf8(ui::draft(sc.card).path) : sc.target;
        ui_text_wrapped(target.c_str());
        ui_text_wrapped("Write this complete card draft after validation and verified backups? Existing Save As "
                        "targets are never overwritten.");
        if (ui_button("Cancel")) ui::cancel_save();
        ImGui::SameLine();
        if (ui_button("Save")) ui::confirm_save();
        end_confirmation(sc.open, &sc.popup_open);
    }

    ui::DeleteConfirmation& dc = st.delete_confirmation;
    // A first width of 0 leaves the size to the content, as the text here is short.
    if (begin_confirmation("Delete save from draft", dc.open, &dc.popup_open, 0)) {
        std::snprintf(line, sizeof line, "Delete from Memory Card %d draft?", dc.card + 1);
        ui_text(line);
        const std::string what = dc.title + "\n" + dc.file_name;
        ui_text_wrapped(what.c_str());
        ui_text_wrapped("The disk file stays unchanged until Save Card.");
        if (ui_button("Cancel")) ui::cancel_delete();
        ImGui::SameLine();
        if (ui_button("Delete")) ui::confirm_delete();
        end_confirmation(dc.open, &dc.popup_open);
    }

    ui::PendingCardAction& a = st.action;
    // Tested again on each frame: once the draft is saved or discarded it is no longer dirty, and
    // the question goes away even if the action is still pending.
    const bool asking = a.kind != 0 && ui::draft(a.card).loaded && ui::draft(a.card).dirty;
    if (begin_confirmation("Unsaved card changes", asking, &a.popup_open, std::min(dw - 32, 650.0f))) {
        const int card = a.card & 1;
        std::snprintf(line, sizeof line, "Memory Card %d has unsaved changes.", card + 1);
        ui_text(line);
        ui_text_wrapped(cards::path_to_utf8(ui::draft(card).path).c_str());
        ui_text_wrapped("Save the draft before closing or opening another card?");
        const CardDraft& d = ui::draft(card);
        if (ui_button("Keep Editing")) ui::keep_editing();
        ImGui::SameLine();
        if (ui_button("Discard Changes")) ui::discard_and_continue();
        ImGui::SameLine();
        if (ui_button("Save and Continue", ImVec2(0, 0), d.loaded && d.structure_ok && d.writable)) ui::save_and_continue();
        if (ui_button("Save As and Continue")) ui::save_as_and_continue();
        // The next dirty draft asks in its own opening of the dialog.
        const bool still = st.action.kind != 0 && st.action.card == card && ui::draft(card).dirty;
        // The card number was taken before the buttons ran. If an answer moves the action from
        // card 0 to card 1, the numbers differ and this dialog closes with popup_open cleared; on
        // the next frame a dirty card 1 opens it again as Memory Card 2.
        end_confirmation(still, &a.popup_open);
    }
}

}  // namespace

bool card_manager_open() { return ui::is_open(); }

bool card_manager_has_unsaved() { return ui::has_unsaved(); }

void card_manager_request_quit(LauncherModel* model) {
    // A null model keeps the one already known, so quitting does not take the folder picker's
    // model away.
    if (model) g_manager_model = model;
    ui::request_quit();
}

bool card_manager_quit_after_close() { return ui::state().quit_after_close; }

void card_manager_run_pending_dialog() { ui::run_pending_dialog(); }

void card_manager_reset_service() {
    ui::reset_service();
    // Forgotten together with the service, so no later picker request uses a model from the
    // earlier session.
    g_manager_model = nullptr;
}

// Opens the manager for the saves tile (its button) with the model's slots.
bool card_manager_open_for(LauncherModel* model, const CorvaneLauncherCCardService* table) {
    g_manager_model = model;
    return ui::open_manager(model, table);
}

void card_manager_draw(LauncherModel* model, const LauncherTheme& theme) {
    (void)theme;
    if (!ui::is_open()) return;
    if (model) g_manager_model = model;
    const ImGuiIO& io = ImGui::GetIO();
    // The layout sizes are given for a text line of 16 pixels, where this scale is 1. A line of 20
    // gives 1.25, so the preferred 1280 x 840 window becomes 1600 x 1050 before it is limited to
    // the display.
    const float s = ImGui::GetTextLineHeight() * 0.0625f;
    const ImVec2 room(io.DisplaySize.x - 24, io.DisplaySize.y - 24);
    // Requested on each frame while the manager is open. The close button makes ImGui close the
    // popup, but if the manager stays open, for instance to ask about an unsaved draft, the window
    // comes back on the next frame.
    ImGui::OpenPopup("Memory Card Manager");
    // The minimum is limited to the available room as well, so on a small display it cannot exceed
    // the maximum.
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(room.x, 620 * s), std::min(room.y, 330 * s)), room);
    ImGui::SetNextWindowSize(ImVec2(std::min(room.x, 1280 * s), std::min(room.y, 840 * s)), ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    bool open = true;
    if (!ImGui::BeginPopupModal("Memory Card Manager", &open,
                                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings)) {
        // The close button: the manager asks about unsaved drafts before it closes.
        if (!open) ui::request_close();
        return;
    }
    ui_record("window", "Memory Card Manager");
    ui_text_wrapped("Drag or copy saves between card drafts. Disk files change only when you choose Save Card.");
    const bool backups_shown = ImGui::CollapsingHeader("Backup locations (required before Save)");
    ui_record("header", "Backup locations (required before Save)");
    if (backups_shown) {
        ui_text_wrapped("Choose two folders on distinct local file systems. Opening cards creates no backups. Existing "
                        "backup versions are verified and reused.");
        for (int which = 0; which < 2; ++which) {
            ImGui::PushID(which);
            const char* folder = ui::state().manager.backup_folder(which);
            char line[600];
            std::snprintf(line, sizeof line, "%s: %s", which == 0 ? "Primary" : "Secondary",
                          folder && *folder ? folder : "Not configured");
            ui_text_wrapped(line);
            // Both rows have a button with this label, told apart by PushID. The callback captures
            // the folder index by value because the loop variable may be gone when the player has
            // chosen.
            if (ui_button("Choose backup folder") && g_manager_model)
                request_folder_picker(g_manager_model, "Memory card backup folder",
                                      [which](const char* path) { ui::on_backup_folder_picked(which, path); });
            ImGui::PopID();
        }
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    // Keeps one text line and its spacing free below the panes for the status, even when there is
    // none, so the panes do not change height when a message appears.
    const float canvas_h = std::max(ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing() - style.ItemSpacing.y, 70.0f);
    ImGui::BeginChild("cards_canvas", ImVec2(0, canvas_h), false, ImGuiWindowFlags_HorizontalScrollbar);
    const float avail = ImGui::GetContentRegionAvail().x;
    // Each pane is at least 280 scaled pixels wide. At scale 1 with a spacing of 8, an available
    // width of 500 gives a wanted width of 568 and panes of 280 that scroll sideways, while 1000
    // gives panes of 496 that fill the canvas.
    const float want = std::max(560 * s + style.ItemSpacing.x, avail);
    float pane_h = ImGui::GetContentRegionAvail().y;
    // The horizontal scrollbar takes its height from the canvas; without this the panes would also
    // need a vertical one.
    if (want > avail) pane_h -= style.ScrollbarSize;
    const ImVec2 pane((want - style.ItemSpacing.x) * 0.5f, std::max(pane_h, 60.0f));
    draw_card_pane(0, pane);
    ImGui::SameLine(0, style.ItemSpacing.x);
    draw_card_pane(1, pane);
    ImGui::EndChild();
    const std::string& status = ui::status();
    if (!status.empty()) {
        // The line is cut to the window width, so the tooltip carries the full text. It is drawn
        // before the dialogs, and a message set by one of them appears on the next frame.
        const std::string shown = fit_text_to_width(status, ImGui::GetContentRegionAvail().x);
        ImGui::TextUnformatted(shown.c_str());
        ui_record("status", status.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status.c_str());
    }
    draw_details();
    draw_dialogs();
    // An answer in a dialog can finish a pending close, so the state is read again here and the
    // window goes away in the same frame.
    if (!ui::is_open()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (!open) ui::request_close();
}

}  // namespace vantor::launcher
