// The mods screen's features page: Install, "Disable all", the search, the features list and the
// selected feature's pane with its Enabled switch. The actions come from the mods unit.
#include <cstdio>
#include <string>
#include <vector>

#include "online/mods_page.h"
#include "shell/online_pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"

namespace vantor::launcher {
namespace {

char g_mod_search[96] = {};

online::ModStatus status_of(LauncherModel* m) { return online::ModStatus{m->status_text, sizeof m->status_text}; }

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
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    if (!c->mod_get_feature_option || f.option_count == 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    std::string heading;
    const uint32_t n = f.option_count > 256 ? 256 : f.option_count;
    for (uint32_t i = 0; i < n; ++i) {
        CorvaneLauncherCModOption o{};
        if (!c->mod_get_feature_option(c->context, f.package_id, f.feature_id, int32_t(i), &o)) continue;
        o.option_id[sizeof o.option_id - 1] = o.label[sizeof o.label - 1] = 0;
        o.description[sizeof o.description - 1] = o.section[sizeof o.section - 1] = 0;
        o.value[sizeof o.value - 1] = o.default_value[sizeof o.default_value - 1] = 0;
        if (heading != o.section) {
            heading = o.section;
            ImGui::Spacing();
            ui_text_colored(theme_colour(theme, kColAccent), heading.empty() ? "Configuration" : heading.c_str());
            ImGui::Separator();
        }
        draw_mod_option(m, &f, &o);
    }
}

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
    bool enabled = f.enabled != 0;
    if (ui_checkbox("Enabled", &enabled)) online::toggle_mod_feature(m, f, enabled, shell_picker(m), status_of(m));
    if (f.status[0]) {
        ImGui::SameLine();
        ui_text_colored(theme_colour(theme, f.needs_attention ? kColWarning : kColMutedText), f.status);
    }
    draw_feature_options(m, theme, f);
}

}  // namespace

void draw_mods_screen(LauncherModel* m, const LauncherTheme& theme) {
    if (!m || m->job_running) return;
    const CorvaneLauncherCModProvider* mods = m->host.mod_provider;
    if (!mods) {
        ui_text_colored(theme_colour(theme, kColMutedText), "This build has no mod catalog.");
        return;
    }
    draw_install_button(m, mods);
    ImGui::SameLine();
    if (ui_button("Disable all")) {
        if (online::mod_disable_all(m, status_of(m)) && m->host.needs_bios && m->host.validate_bios)
            launcher_check_bios(m);
    }
    ui_item_tooltip("Disable every installed mod feature");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", g_mod_search, sizeof g_mod_search);
    ui_record("input", "##mod_search");
    if (m->status_text[0]) {
        ImGui::SameLine();
        ui_text_colored(theme_colour(theme, kColWarning), m->status_text);
    }
    ImGui::Spacing();
    const std::vector<online::ModFeatureListEntry> list =
        online::build_feature_list(m, g_mod_search, &m->selected_mod_feature);
    const online::ModFeatureListEntry* selected = nullptr;
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
    for (const auto& e : list) {
        ImGui::PushID(e.index);
        const bool is_selected = e.index == m->selected_mod_feature;
        if (is_selected) selected = &e;
        const std::string label = std::string(e.feature.feature_name) + (e.feature.enabled ? "  (on)" : "");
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
