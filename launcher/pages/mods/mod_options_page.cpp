// One option row of a mod feature: a checkbox, a choice combo, an integer field or slider, a
// text field, or three key/mouse binding slots. A change goes straight to the catalog, which keeps
// it in its state file; a refusal lands in the status line.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "pages/mods/mod_options.h"
#include "pages/mods/mods_page.h"
#include "platform/mod_memo.h"
#include "shell/backend_loop.h"
#include "pages/mods/mods_screen.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"

namespace vantor::launcher {
namespace {

// Bytes in a row's value buffer, terminator included. draw_mod_number_option and
// draw_mod_binding_option take no size argument and write through copy_value or this constant, so
// the buffer handed to them must be at least this large.
constexpr size_t kValueSize = 128;

online::ModStatus status_of(LauncherModel* m) { return online::ModStatus{m->status_text, sizeof m->status_text}; }

// Cuts longer text at 127 characters and always terminates it.
void copy_value(char* out, const std::string& text) { std::snprintf(out, kValueSize, "%s", text.c_str()); }

void bios_recheck(LauncherModel* m) {
    if (m->host.needs_bios && m->host.validate_bios) launcher_check_bios(m);
}

// One number widget's edit, kept between frames: `edit` is the number being dragged or typed,
// `text` the value text it was last loaded from or committed as.
struct ModNumberEditState {
    int64_t edit = 0;
    std::string text;
};
// Entries are created on first lookup and stay for the life of the process. A reference into an
// unordered_map survives later insertions, so a caller may hold its state while drawing.
std::unordered_map<ImGuiID, ModNumberEditState>& number_states() {
    static std::unordered_map<ImGuiID, ModNumberEditState> states;
    return states;
}

char g_text_edit[kValueSize] = {};
// Zero means no text field is being edited. While it holds a field's id, that field's row does not
// reload the buffer from the stored value.
ImGuiID g_text_editing = 0;

const char* scancode_name(int code) { return SDL_GetScancodeName(SDL_Scancode(code)); }

}  // namespace

// Draws the label and places the next control. With at least 490 units of room and a label no
// wider than 240, the control goes on the same line, 260 from the label's start; otherwise it
// falls below. The width is capped at 230 and kept at 1 or more, because ImGui reads zero as its
// default width and a negative width as a distance from the right edge.
void draw_mod_option_label(const char* label) {
    const float x = ImGui::GetCursorPosX();
    ImGui::TextWrapped("%s", label);
    if (ImGui::GetContentRegionAvail().x >= 490 && ImGui::CalcTextSize(label).x <= 240) ImGui::SameLine(x + 260);
    float w = ImGui::GetContentRegionAvail().x;
    if (w > 230) w = 230;
    if (w < 1) w = 1;
    ImGui::SetNextItemWidth(w);
}

// Returns true only in a frame that rewrote `value`, which tells draw_option_row to write to the
// catalog. Text that does not parse counts as the minimum. The audio slider works directly on
// `value`; the other three forms work on the stored edit state and snap to the step grid when the
// edit is committed.
bool draw_mod_number_option(const CorvaneLauncherCModOption* o, char* value, bool low_latency) {
    draw_mod_option_label(o->label);
    const int64_t current = online::clamp_option(online::parse_option_integer(value, o->minimum), o->minimum, o->maximum);
    if (o->maximum == 180 && o->minimum == 20 && o->step == 5 && low_latency) {
        // The cast to int loses nothing, since the limits tested above hold `current` within
        // 20..180.
        int ms = int(current);
        const bool changed = draw_audio_buffer_slider("##audio_buffer", &ms);
        if (changed) std::snprintf(value, kValueSize, "%d", ms);
        return changed;
    }
    ModNumberEditState& st = number_states()[ImGui::GetID("##integer")];
    // Reloads the edit only when the stored text differs from the text last seen. With "40" stored
    // and a drag at 55, the next frame still finds "40", so the 55 survives. If a commit is
    // refused and the row comes back with the old text, the mismatch drops the rejected number.
    if (st.text != value) {
        st.edit = current;
        st.text = value;
    }
    const int64_t step = o->step < 1 ? 1 : o->step;
    bool moved = false;
    // The limits are -2^62 and 2^62-1, half the 64-bit range, which is as far as ImGui's 64-bit
    // integer slider accepts. An option with wider limits falls through to the decimal field.
    if (o->slider && o->scale < 2 && o->minimum >= -4611686018427387904LL && o->maximum <= 4611686018427387903LL) {
        long long v = st.edit, lo = o->minimum, hi = o->maximum;
        moved = ImGui::SliderScalar("##integer", ImGuiDataType_S64, &v, &lo, &hi, "%lld");
        st.edit = v;
    } else if (o->slider && o->scale >= 2 && o->minimum >= -9007199254740991LL && o->maximum <= 9007199254740991LL) {
        char fmt[16];
        // Builds the display format from the scale: 10 gives "%.1f", and 100 is divided once and
        // gives "%.2f".
        std::snprintf(fmt, sizeof fmt, "%%.%df", online::option_scale_decimals(o->scale));
        const double scale = double(o->scale);
        // The slider works in shown units: with scale 10, a stored 25 appears as 2.5 and limits of
        // 0..100 become 0..10.
        double shown = double(st.edit) / scale, lo = double(o->minimum) / scale, hi = double(o->maximum) / scale;
        moved = ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &lo, &hi, fmt,
                                    ImGuiSliderFlags_AlwaysClamp);
        // Converted back only after a move, so drawing an untouched slider cannot alter the stored
        // number through rounding.
        if (moved) st.edit = online::option_from_scaled(shown, o->scale);
    } else {
        // A decimal field with its own step buttons: ImGui's scalar field marks its edits on the
        // group, which trips its own check when a click elsewhere ends the edit.
        const float button = ImGui::GetFrameHeight();
        const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
        // The field and its two buttons share the width set by draw_mod_option_label: at 230 wide,
        // with 20-unit buttons and a spacing of 4, the field keeps 182.
        float w = ImGui::CalcItemWidth() - 2 * (button + spacing);
        ImGui::SetNextItemWidth(w < 1 ? 1 : w);
        char text[32];
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(st.edit));
        ImGui::InputText("##integer", text, sizeof text, ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_AutoSelectAll);
        ui_record("input", o->label);
        // Text that does not parse, such as a lone "-", leaves the previous number in place. Range
        // and step are not applied while typing, only on commit.
        if (ImGui::IsItemEdited()) st.edit = online::parse_option_integer(text, st.edit);
        // Has to be read before the buttons are drawn, because ImGui's item queries refer to the
        // last submitted item.
        bool commit = ImGui::IsItemDeactivatedAfterEdit();
        ImGui::SameLine(0, spacing);
        if (ImGui::Button("-", ImVec2(button, button))) {
            // A typed number may still be out of range here, so it is clamped before the distance
            // to the limit is measured. Comparing that distance with the step stops the result
            // from passing the limit: with minimum 0 and step 5, 3 goes to 0 and not to -2.
            st.edit = online::clamp_option(st.edit, o->minimum, o->maximum);
            st.edit = st.edit - o->minimum < step ? o->minimum : st.edit - step;
            commit = true;
        }
        ui_record("button", "-");
        ImGui::SameLine(0, spacing);
        if (ImGui::Button("+", ImVec2(button, button))) {
            st.edit = online::clamp_option(st.edit, o->minimum, o->maximum);
            // The last partial step lands on the maximum, and the commit then snaps down to the
            // grid: with limits 0..98 and step 5, 95 becomes 98 here and is committed as 95 again.
            st.edit = o->maximum - st.edit < step ? o->maximum : st.edit + step;
            commit = true;
        }
        ui_record("button", "+");
        // This branch returns on its own, because the shared commit test further down would be
        // asking about the "+" button instead of the field.
        if (!commit) return false;
        const std::string committed = online::commit_option_integer(st.edit, *o);
        copy_value(value, committed);
        st.text = committed;
        // The edit must take the snapped number here. `text` now equals `value`, so the reload at
        // the top will not run next frame: with minimum 0 and step 5, a typed 43 commits "40" and
        // would otherwise linger as 43.
        st.edit = online::parse_option_integer(committed.c_str(), o->minimum);
        return true;
    }
    ui_record("input", o->label);
    // A drag is committed when the slider is released, not on each frame of movement. A move
    // reported while the slider is inactive is committed at once, since no later release would
    // announce it.
    const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (moved && !ImGui::IsItemActive());
    if (!commit) return false;
    const std::string text = online::commit_option_integer(st.edit, *o);
    copy_value(value, text);
    st.text = text;
    st.edit = online::parse_option_integer(text.c_str(), o->minimum);
    return true;
}

// Shows three slots and shares one global capture with all binding rows: a click arms it for a
// slot, and a later frame picks the input up from `captured`. Returns true when `value` was
// rewritten.
bool draw_mod_binding_option(const CorvaneLauncherCModOption* o, char* value) {
    ModBindingCapture& cap = g_mod_binding_capture;
    const int frame = ImGui::GetFrameCount();
    // The owning row refreshes `start_frame` each time it is drawn, so a capture whose row has
    // vanished expires: last refreshed in frame 100, it survives 101 and is dropped in 102. Losing
    // focus on all ImGui windows cancels it as well.
    if (cap.widget_id != 0 && (frame > cap.start_frame + 1 || !ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow)))
        cap = ModBindingCapture();
    const int id = int(ImGui::GetID("##binding"));
    std::array<std::string, 3> slots = online::split_binding_slots(value);
    bool changed = false;
    if (cap.widget_id == id) {
        cap.start_frame = frame;
        if (!cap.captured.empty()) {
            // Indexes the slot array directly, so `slot` must stay within 0..2. The capture is
            // reset straight after, so that one input is not applied again next frame.
            slots[size_t(cap.slot)] = cap.captured;
            cap = ModBindingCapture();
            changed = true;
        }
    }
    ImGui::TextUnformatted(o->label);
    ImGui::SameLine(260);
    for (int s = 0; s < 3; ++s) {
        // Slots can show the same text, such as two reading "Add...", so the index keeps their
        // button ids apart.
        ImGui::PushID(s);
        if (s) ImGui::SameLine();
        const bool capturing = cap.widget_id == id && cap.slot == s;
        const std::string label = capturing ? "Press..." : online::binding_slot_label(slots[size_t(s)], scancode_name);
        if (ui_button((label + "##slot").c_str(), ImVec2(120, 0))) {
            // Arming takes the capture away from whichever slot or row held it, and clears
            // `captured` so that a leftover input cannot land in this slot.
            cap.widget_id = id;
            cap.slot = s;
            cap.start_frame = frame;
            cap.wheel_allowed = o->wheel_allowed != 0;
            cap.captured.clear();
        }
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s\nClick to rebind; right-click to clear. Escape cancels.%s", label.c_str(),
                              o->wheel_allowed ? " Wheel input is allowed." : "");
            // A slot that is waiting for input ignores the right-click clear.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !capturing) {
                slots[size_t(s)] = "none";
                changed = true;
            }
        }
        ImGui::PopID();
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Reset")) {
        // Reset wins over anything else in this frame: it cancels the capture, discards slot
        // changes made above and copies the default text as it stands, without splitting and
        // rejoining it.
        cap = ModBindingCapture();
        copy_value(value, o->default_value);
        return true;
    }
    ui_record("button", "Reset");
    if (changed) copy_value(value, online::join_binding_slots(slots));
    return changed;
}

namespace {
void apply_browsed(LauncherModel* m, const std::string& package, const std::string& feature, const std::string& option,
                   const char* value) {
    if (mod_provider_set_option(m->host.mod_provider, package.c_str(), feature.c_str(), option.c_str(), value))
        bios_recheck(m);
    else
        online::set_mod_operation_error(m, status_of(m));
}
}  // namespace

// Returns false, with nothing written, when the option has no cached browse entry. `pending` is
// text not yet stored; it is written before the picker opens, so that cancelling the picker does
// not lose it.
bool hux_mod_text_browse(LauncherModel* m, const char* package, const char* feature, const CorvaneLauncherCModOption* o,
                         const char* pending) {
    ModOptionMemoValue memo{};
    if (!mod_option_cache_find(m->host.mod_provider, package, feature, o->option_id, &memo)) return false;
    if (pending) apply_browsed(m, package, feature, o->option_id, pending);
    std::vector<std::string> patterns;
    // Reads at most 8 patterns of up to 64 characters each, so a full-length pattern needs no
    // terminator.
    for (int i = 0; i < memo.pattern_count && i < 8; ++i) patterns.emplace_back(memo.patterns[i], strnlen(memo.patterns[i], 64));
    std::string desc(memo.description, strnlen(memo.description, sizeof memo.description));
    // The callback keeps its own copies of the ids, because the caller's records may be gone when
    // the picker answers. `m` is captured as a bare pointer and must outlive the request. A null
    // or empty path writes nothing.
    const std::string pk = package, ft = feature, op = o->option_id;
    request_file_picker(m, o->label, patterns, desc.c_str(), [m, pk, ft, op](const char* path) {
        if (path && *path) apply_browsed(m, pk, ft, op, path);
    });
    return true;
}

// Returns true when the caller has to store `value`. Typed text reaches `value` when the field is
// left after an edit, not on each keystroke.
bool draw_mod_text_option(LauncherModel* m, const char* package, const char* feature, const CorvaneLauncherCModOption* o,
                          char* value, size_t size) {
    draw_mod_option_label(o->label);
    const float label_width = ImGui::GetContentRegionAvail().x < 230 ? ImGui::GetContentRegionAvail().x : 230;
    ModOptionMemoValue memo{};
    const bool browse = mod_option_cache_find(m->host.mod_provider, package, feature, o->option_id, &memo) != 0;
    const ImGuiID id = ImGui::GetID("##text");
    if (g_text_editing != id) std::snprintf(g_text_edit, sizeof g_text_edit, "%s", value);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Room for both buttons: the two texts, padding on both sides of each, and one gap between
    // them.
    const float buttons = ImGui::CalcTextSize("Browse").x + ImGui::CalcTextSize("Clear").x + 4 * style.FramePadding.x +
                          style.ItemSpacing.x;
    const float avail = ImGui::GetContentRegionAvail().x;
    bool buttons_inline = false;
    if (browse) {
        float w = avail;
        // The buttons share the field's line only if the field keeps at least 96. With 300
        // available, buttons of 110 and a spacing of 8, the field gets 182.
        if (avail >= 96 + buttons + style.ItemSpacing.x) {
            w = avail - (style.ItemSpacing.x + buttons);
            buttons_inline = true;
        }
        if (w > label_width) w = label_width;
        if (w < 1) w = 1;
        ImGui::SetNextItemWidth(w);
    }
    ImGui::InputText("##text", g_text_edit, sizeof g_text_edit);
    ui_record("input", o->label);
    bool changed = false;
    if (ImGui::IsItemActivated()) g_text_editing = id;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        std::snprintf(value, size, "%s", g_text_edit);
        changed = true;
    }
    // The id check matters when focus jumps to a text field drawn earlier in the same frame: that
    // field has already claimed `g_text_editing`, and this one must not clear it.
    if (ImGui::IsItemDeactivated() && g_text_editing == id) g_text_editing = 0;
    if (!browse) return changed;
    if (buttons_inline) ImGui::SameLine();
    const bool browsed = ui_button("Browse");
    if (ImGui::GetContentRegionAvail().x >= buttons) ImGui::SameLine();
    if (ui_button("Clear")) {
        value[0] = 0;
        changed = true;
    }
    if (browsed) {
        // Hands over a change made in this frame and returns false, since hux_mod_text_browse
        // stores it itself and the caller would write it a second time.
        hux_mod_text_browse(m, package, feature, o, changed ? value : nullptr);
        return false;
    }
    return changed;
}

namespace {
// One row of either kind: a feature option (`feature` set) or a package-level option (null
// feature id: package-level choices and writes, no lock handling, no low-latency case).
void draw_option_row(LauncherModel* m, const char* package, const char* feature, const CorvaneLauncherCModOption* o) {
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    const bool package_level = feature == nullptr;
    const char* feature_id = feature ? feature : "";
    ImGui::PushID(o->option_id);
    char value[kValueSize] = {};
    std::snprintf(value, sizeof value, "%.*s", int(strnlen(o->value, sizeof o->value)), o->value);
    const bool locked = !package_level && o->locked != 0;
    if (locked) ImGui::BeginDisabled();
    // Clears the record before each read and forces a terminator into both texts, which the string
    // comparisons below depend on. A missing operation counts as a failed read.
    auto get_choice = [&](int i, CorvaneLauncherCModChoice* ch) {
        *ch = CorvaneLauncherCModChoice{};
        const int ok = package_level
                           ? (c && c->mod_get_package_option_choice &&
                              c->mod_get_package_option_choice(c->context, package, o->option_id, i, ch))
                           : (c && c->mod_get_option_choice &&
                              c->mod_get_option_choice(c->context, package, feature_id, o->option_id, i, ch));
        if (ok) ch->value[sizeof ch->value - 1] = ch->label[sizeof ch->label - 1] = 0;
        return ok != 0;
    };
    bool changed = false;
    switch (o->type) {
        case 0: {
            bool on = std::strcmp(value, "true") == 0;
            if (ui_checkbox(o->label, &on, !locked)) {
                copy_value(value, on ? "true" : "false");
                changed = true;
            }
            break;
        }
        case 1: {
            draw_mod_option_label(o->label);
            // Starts as the raw stored text, so a value that matches no choice is still shown. If
            // several choices carry the same value, the last one supplies the label.
            std::string preview = value;
            CorvaneLauncherCModChoice ch{};
            const int n = o->choice_count < 0 ? 0 : (o->choice_count > 1024 ? 1024 : o->choice_count);
            for (int i = 0; i < n; ++i)
                if (get_choice(i, &ch) && !std::strcmp(ch.value, value)) preview = ch.label[0] ? ch.label : ch.value;
            const bool open = ImGui::BeginCombo("##choice", preview.c_str());
            ui_record("combo", o->label, locked);
            if (open) {
                for (int i = 0; i < n; ++i) {
                    if (!get_choice(i, &ch)) continue;
                    const bool sel = !std::strcmp(ch.value, value);
                    ImGui::PushID(i);
                    if (ui_selectable(ch.label[0] ? ch.label : ch.value, sel)) {
                        copy_value(value, ch.value);
                        changed = true;
                    }
                    if (sel) ImGui::SetItemDefaultFocus();
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            break;
        }
        case 4: changed = draw_mod_binding_option(o, value); break;
        case 3: changed = draw_mod_text_option(m, package, feature_id, o, value, sizeof value); break;
        // Any type number without a case of its own is drawn as a number.
        default: {
            const bool low_latency = !package_level && !std::strcmp(package, "psx.audio.low-latency") &&
                                     !std::strcmp(feature_id, "low-latency-audio") &&
                                     !std::strcmp(o->option_id, "target_ms");
            changed = draw_mod_number_option(o, value, low_latency);
            break;
        }
    }
    // Tests the last item the row submitted, not the whole row. The flag lets a locked, disabled
    // row still explain itself.
    if (o->description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420);
        ImGui::TextUnformatted(o->description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    // A locked row leaves before the write below, after closing the disabled block and the id
    // scope it opened.
    if (locked) {
        ImGui::EndDisabled();
        ImGui::PopID();
        return;
    }
    if (changed) {
        const bool ok = package_level
                            ? (c && c->mod_set_package_option &&
                               c->mod_set_package_option(c->context, package, o->option_id, value))
                            : (c && c->mod_set_option_value &&
                               c->mod_set_option_value(c->context, package, feature_id, o->option_id, value));
        // After a refusal the edited copy is simply dropped; the next frame starts again from the
        // option's own value.
        if (!ok) online::set_mod_operation_error(m, status_of(m));
        bios_recheck(m);
    }
    ImGui::PopID();
}
}  // namespace

void draw_mod_option(LauncherModel* m, const CorvaneLauncherCModFeature* f, const CorvaneLauncherCModOption* o) {
    if (!m || !f || !o) return;
    draw_option_row(m, f->package_id, f->feature_id, o);
}

void draw_mod_package_option(LauncherModel* m, const char* package_id, const CorvaneLauncherCModOption* o) {
    if (!m || !package_id || !o) return;
    draw_option_row(m, package_id, nullptr, o);
}

}  // namespace vantor::launcher
