// The mods screen's features page: Install, "Disable all", the search, the features list and the
// selected feature's pane with its Enabled switch. The actions come from the mods unit.
#include <cstdio>
#include <string>
#include <vector>

#include "online/mods_page.h"
#include "platform/mod_memo.h"
#include "shell/online_pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"

namespace vantor::launcher {
namespace {

// Shared by the features and packages views, so the search text survives switching between them.
// It holds 95 bytes and the NUL.
char g_mod_search[96] = {};

// Wraps the model's own status buffer with its size, so a message written through it appears when
// draw_search_and_status next reads status_text.
online::ModStatus status_of(LauncherModel* m) { return online::ModStatus{m->status_text, sizeof m->status_text}; }

// Adapts the shell's file and folder requests to the callbacks that toggle_mod_feature takes. Both
// lambdas hold the raw model pointer, so the model must outlive every copy of the picker.
online::ResourcePicker shell_picker(LauncherModel* m) {
    online::ResourcePicker p;
    p.file = [m](const std::string& title, const std::vector<std::string>& patterns, const std::string& filter,
                 std::function<void(const char*)> done) {
        request_file_picker(m, title.c_str(), patterns, filter.c_str(), std::move(done));
    };
    p.folder = [m](const std::string& title, std::function<void(const char*)> done) {
        request_folder_picker(m, title.c_str(), std::move(done));
    };
    return p;
}

// Null or empty provider strings fall back to built-in ones. An extension ".abc" with the label
// "Packs" gives the button "Install .abc", the pattern "*.abc" and the filter "Packs (.abc)".
void draw_install_button(LauncherModel* m, const CorvaneLauncherCModProvider* mods) {
    const std::string ext = mods->package_extension && *mods->package_extension ? mods->package_extension : ".tavisk";
    const std::string filter = mods->package_filter_label && *mods->package_filter_label
                                   ? std::string(mods->package_filter_label) + " (" + ext + ")"
                                   : "Tarnwell mod package (.tavisk)";
    if (ui_button(("Install " + ext).c_str())) {
        request_file_picker(m, "Install Mod Package", {"*" + ext}, filter.c_str(), [m](const char* path) {
            online::install_mod_package(m, path, status_of(m));
        });
    }
}

// The feature's options under their section headings; each row writes through the catalog.
void draw_feature_options(LauncherModel* m, const LauncherTheme& theme, const CorvaneLauncherCModFeature& f) {
    // Used without a null test because draw_mods_screen returns early when there is no provider; a
    // new caller must check it first.
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    if (!c->mod_get_feature_option || f.option_count == 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    std::string heading;
    // The count comes from the provider, so the rows per frame are capped: a count of 300 draws
    // indices 0 to 255.
    const uint32_t n = f.option_count > 256 ? 256 : f.option_count;
    for (uint32_t i = 0; i < n; ++i) {
        CorvaneLauncherCModOption o{};
        if (!c->mod_get_feature_option(c->context, f.package_id, f.feature_id, int32_t(i), &o)) continue;
        // Forces a NUL into the last byte of each fixed array, so text that fills its array cannot
        // make the string reads below run past the end. This changes the local copy alone.
        o.option_id[sizeof o.option_id - 1] = o.label[sizeof o.label - 1] = 0;
        o.description[sizeof o.description - 1] = o.section[sizeof o.section - 1] = 0;
        o.value[sizeof o.value - 1] = o.default_value[sizeof o.default_value - 1] = 0;
        // A heading is drawn when the section differs from that of the previous option read, so
        // options must arrive grouped: sections A, A, B give two headings, but A, B, A give three.
        if (heading != o.section) {
            heading = o.section;
            ImGui::Spacing();
            ui_text_colored(theme_colour(theme, kColAccent), heading.empty() ? "Configuration" : heading.c_str());
            ImGui::Separator();
        }
        draw_mod_option(m, &f, &o);
    }
}

// A null entry means no listed feature is selected, which leaves just the hint. Otherwise the pane
// draws from the entry read at the start of the frame, so a toggle made here shows once the list
// is rebuilt.
void draw_feature_detail(LauncherModel* m, const LauncherTheme& theme, const online::ModFeatureListEntry* e) {
    if (!e) {
        ui_text_colored(theme_colour(theme, kColMutedText), "Install or select a package to configure it.");
        return;
    }
    const CorvaneLauncherCModFeature& f = e->feature;
    ui_text_colored(theme_colour(theme, kColHeading), f.feature_name);
    ImGui::SameLine();
    ui_text_colored(theme_colour(theme, kColMutedText), (std::string(f.package_name) + " " + f.package_version).c_str());
    if (f.description[0]) ui_text_wrapped(f.description);
    ImGui::Spacing();
    // The checkbox edits this local copy; the lasting state is the provider's, reached through
    // toggle_mod_feature.
    bool enabled = f.enabled != 0;
    if (ui_checkbox("Enabled", &enabled)) online::toggle_mod_feature(m, f, enabled, shell_picker(m), status_of(m));
    if (f.status[0]) {
        ImGui::SameLine();
        ui_text_colored(theme_colour(theme, f.needs_attention ? kColWarning : kColMutedText), f.status);
    }
    draw_feature_options(m, theme, f);
}

// Starts with SameLine, so call it straight after the button it should sit beside.
void draw_search_and_status(LauncherModel* m, const LauncherTheme& theme) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", g_mod_search, sizeof g_mod_search);
    ui_record("input", "##mod_search");
    if (m->status_text[0]) {
        ImGui::SameLine();
        ui_text_colored(theme_colour(theme, kColWarning), m->status_text);
    }
    ImGui::Spacing();
}

// A position in the provider's package list, not an identity, so it can point at another package
// after a removal. draw_mod_packages corrects it when it no longer names an allowed package.
int32_t g_selected_package = 0;
uint8_t g_mods_view = 0;  // 0 features, 1 installed packages

// Clears the record before asking the provider, then terminates each text field, so callers can
// treat the fields as C strings once this returns true. On false the record must not be used.
bool read_package(const CorvaneLauncherCModProvider* c, int32_t i, CorvaneLauncherCModPackage* out) {
    *out = CorvaneLauncherCModPackage{};
    if (!c->mod_get_package(c->context, i, out)) return false;
    out->package_id[sizeof out->package_id - 1] = out->version[sizeof out->version - 1] = 0;
    out->name[sizeof out->name - 1] = out->description[sizeof out->description - 1] = 0;
    out->licence[sizeof out->licence - 1] = out->status[sizeof out->status - 1] = 0;
    return true;
}

// Draws nothing unless the provider offers all three version calls and more than one version is
// installed, since a single version leaves no choice.
void draw_package_versions(LauncherModel* m, const CorvaneLauncherCModProvider* c, const CorvaneLauncherCModPackage& p) {
    if (!c->mod_package_version_count || !c->mod_get_package_version || !c->mod_select_package_version) return;
    const int n = c->mod_package_version_count(c->context, p.package_id);
    if (n <= 1) return;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170);
    const bool open = ImGui::BeginCombo("##mod_version", p.version);
    ui_record("combo", "##mod_version");
    ui_item_tooltip("Select an installed version (rollback)");
    // EndCombo may be called only after BeginCombo returned true, so the closed combo leaves here.
    if (!open) return;
    for (int i = 0; i < n && i < 256; ++i) {
        CorvaneLauncherCModVersion v{};
        // Skips before PushID, which keeps the ID stack balanced when a version cannot be read.
        if (!c->mod_get_package_version(c->context, p.package_id, i, &v)) continue;
        v.version[sizeof v.version - 1] = 0;
        ImGui::PushID(i);
        // The provider is asked only when the row is clicked, because the && stops at an unclicked
        // row; a refusal becomes a status message.
        if (ui_selectable(v.version, v.active != 0) &&
            !c->mod_select_package_version(c->context, p.package_id, v.version))
            online::set_mod_operation_error(m, status_of(m));
        if (v.active) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// Removal takes two steps: the first button opens a modal, and only its confirm button calls the
// provider. OpenPopup and BeginPopupModal must use the same title in the same ID scope, or the
// modal never appears.
void draw_package_remove(LauncherModel* m, const CorvaneLauncherCModProvider* c, const CorvaneLauncherCModPackage& p) {
    if (!p.removable) return;
    ImGui::SameLine();
    if (ui_button("Remove")) ImGui::OpenPopup("Remove mod package?");
    if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("Remove %s %s from this installation?", p.name, p.version);
    if (ui_button("Cancel", ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    // The part after ## is not shown but enters the ImGui ID, so this button reads "Remove" too.
    if (ui_button("Remove##confirm", ImVec2(110, 0))) {
        // A provider without the remove call is reported the same way as a removal that failed.
        if (c->mod_remove_package && c->mod_remove_package(c->context, p.package_id, p.version)) {
            // Steps back because the list may have shrunk: selection 3 becomes 2, while 0 stays.
            // The next frame checks the index again.
            if (g_selected_package > 0) --g_selected_package;
        } else {
            online::set_mod_operation_error(m, status_of(m));
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws the package list on the left and the selected package on the right. The list pass also
// checks the selection, so it has to run before the detail pane reads g_selected_package.
void draw_mod_packages(LauncherModel* m, const LauncherTheme& theme) {
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    if (!c->mod_package_count || !c->mod_get_package) return;
    draw_install_button(m, c);
    draw_search_and_status(m, theme);
    // The same test as in draw_mods_screen; keep the two in step. When it holds, packages lose
    // their own switch and state label, as enabling is then done per feature.
    const bool features = c->mod_feature_count && c->mod_get_feature && c->mod_get_feature_option &&
                          c->mod_set_feature_enabled && c->mod_set_option_value;
    const int n = c->mod_package_count(c->context);
    int32_t first = -1;
    bool selected_seen = false, drawn = false;
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
    for (int32_t i = 0; i < n; ++i) {
        CorvaneLauncherCModPackage p;
        if (!read_package(c, i, &p) || !mod_list_allows(c, p.package_id)) continue;
        // Both this and selected_seen are set before the search test, so typing a search that
        // hides the selected package does not change the selection.
        if (first < 0) first = i;
        if (i == g_selected_package) selected_seen = true;
        if (!online::mod_package_matches_search(g_mod_search, p)) continue;
        char label[196];
        // snprintf cuts the label at 195 bytes and always terminates it, so long names are
        // shortened, not overrun.
        if (features) std::snprintf(label, sizeof label, "%s\n%s", p.name, p.version);
        else std::snprintf(label, sizeof label, "%s\n%s  %s", p.name, p.version, p.enabled ? "[enabled]" : "[disabled]");
        ImGui::PushID(i);
        if (ImGui::Selectable(label, i == g_selected_package, 0, ImVec2(0, 52))) g_selected_package = i;
        ui_record("selectable", label);
        if (p.needs_attention) ui_text_colored(theme_colour(theme, kColWarning), p.status);
        ImGui::PopID();
        drawn = true;
    }
    if (!drawn) ui_text_colored(theme_colour(theme, kColMutedText), "No matching packages.");
    ImGui::EndChild();
    // Falls back to the first allowed package when the selection is gone or filtered out: with 2
    // and 5 allowed and 0 selected, it becomes 2. With none allowed it stays, and the read below
    // decides.
    if (!selected_seen && first >= 0) g_selected_package = first;
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    CorvaneLauncherCModPackage p;
    // Repeats the read and the allow test because the selection may still name no usable package,
    // as with an empty list.
    if (!read_package(c, g_selected_package, &p) || !mod_list_allows(c, p.package_id)) {
        ui_text_colored(theme_colour(theme, kColMutedText), "Install or select a package to configure it.");
    } else {
        ui_text_colored(theme_colour(theme, kColHeading), p.name);
        ImGui::SameLine();
        ui_text_colored(theme_colour(theme, kColMutedText), p.version);
        if (p.description[0]) ui_text_wrapped(p.description);
        if (p.licence[0]) ui_text_colored(theme_colour(theme, kColMutedText), (std::string("License: ") + p.licence).c_str());
        ImGui::Spacing();
        if (!features) {
            bool on = p.enabled != 0;
            if (ui_checkbox("Enabled", &on)) {
                if (!c->mod_set_package_enabled || !c->mod_set_package_enabled(c->context, p.package_id, on))
                    online::set_mod_operation_error(m, status_of(m));
                // Runs after the switch, accepted or not, so the check sees the provider's
                // resulting state.
                if (m->host.needs_bios && m->host.validate_bios) launcher_check_bios(m);
            }
        }
        draw_package_versions(m, c, p);
        draw_package_remove(m, c, p);
        ImGui::Separator();
    }
    ImGui::EndChild();
    ui_record("panel", "mod packages");
}

}  // namespace

void draw_mods_screen(LauncherModel* m, const LauncherTheme& theme) {
    // While a job runs the screen draws nothing, so none of its buttons can start another change
    // to the mods.
    if (!m || m->job_running) return;
    const CorvaneLauncherCModProvider* mods = m->host.mod_provider;
    if (!mods) {
        ui_text_colored(theme_colour(theme, kColMutedText), "This build has no mod catalog.");
        return;
    }
    const bool features = mods->mod_feature_count && mods->mod_get_feature && mods->mod_get_feature_option &&
                          mods->mod_set_feature_enabled && mods->mod_set_option_value;
    // Without the full set of feature calls the packages view is the only one possible, and the
    // radio buttons are left out.
    if (!features) g_mods_view = 1;
    if (features) {
        if (ImGui::RadioButton("Features", g_mods_view == 0)) g_mods_view = 0;
        ui_record("radio", "Features");
        ImGui::SameLine();
        if (ImGui::RadioButton("Installed packages", g_mods_view == 1)) g_mods_view = 1;
        ui_record("radio", "Installed packages");
        ImGui::Spacing();
    }
    if (g_mods_view == 1) {
        draw_mod_packages(m, theme);
        return;
    }
    draw_install_button(m, mods);
    ImGui::SameLine();
    if (ui_button("Disable all")) {
        // The BIOS check follows only a successful disable, and only when the host needs a BIOS
        // and can validate one.
        if (online::mod_disable_all(m, status_of(m)) && m->host.needs_bios && m->host.validate_bios)
            launcher_check_bios(m);
    }
    ui_item_tooltip("Disable every installed mod feature");
    draw_search_and_status(m, theme);
    // Rebuilt every frame. The selected pointer below refers into this vector, so it must stay
    // alive and unchanged until the detail pane is drawn. The builder also receives the address of
    // the selected index.
    const std::vector<online::ModFeatureListEntry> list =
        online::build_feature_list(m, g_mod_search, &m->selected_mod_feature);
    const online::ModFeatureListEntry* selected = nullptr;
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
    for (const auto& e : list) {
        ImGui::PushID(e.index);
        const bool is_selected = e.index == m->selected_mod_feature;
        if (is_selected) selected = &e;
        const std::string label = std::string(e.feature.feature_name) + (e.feature.enabled ? "  (on)" : "");
        // Takes effect in the detail pane on the next frame, because selected was already settled
        // for this row above.
        if (ui_selectable(label.c_str(), is_selected)) m->selected_mod_feature = e.index;
        ImGui::PopID();
    }
    if (list.empty()) ui_text_colored(theme_colour(theme, kColMutedText), "No mods match.");
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    draw_feature_detail(m, theme, selected);
    ImGui::EndChild();
    ui_record("panel", "mods");
}

}  // namespace vantor::launcher
