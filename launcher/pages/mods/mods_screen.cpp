// The mods screen: the packages that failed to load, the Features / Installed packages switch,
// the features page (Install, "Disable all", the search, the grouped features list and the
// selected feature's pane with its options, files and validation) and the installed-packages
// page (list, versions, Remove). The Quick Mods tile and the lobby's "get again" confirmation
// live here too. The actions come from the mods unit; the catalog keeps every change.
#include "pages/mods/mods_screen.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/settings_accessors.h"
#include "pages/netplay/lobby_chat.h"
#include "pages/mods/mods_page.h"
#include "pages/netplay/netplay_lobby.h"
#include "pages/netplay/netplay_sanitize.h"
#include "platform/mod_memo.h"
#include "shell/online_pages.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"
#include "shell/widgets.h"

namespace vantor::launcher {
namespace {

// State shared by both pages: the search text, the chosen view, the selected package index and the
// tile flag. The selected feature is kept in the model instead, as selected_mod_feature.
ModsScreenState g_mods;

// Wraps the model's own status buffer with its size, so an operation that reports through it
// writes straight into the line the pages draw. sizeof gives the full capacity because status_text
// is an array here, not a pointer.
online::ModStatus status_of(LauncherModel* m) { return online::ModStatus{m->status_text, sizeof m->status_text}; }

// Does nothing unless the host both needs a BIOS and supplies a validator. Called after the
// package checkbox changes, since a package can affect that check.
void bios_recheck(LauncherModel* m) {
    if (m->host.needs_bios && m->host.validate_bios) launcher_check_bios(m);
}

// SDL returns 0 on success, and open_folder relies on that convention. A replacement opener set
// through mods_set_url_opener has to follow it too.
int sdl_open_url(const char* url) { return SDL_OpenURL(url); }
ModUrlOpener g_url_opener = sdl_open_url;

// Bundles the shell's file and folder pickers for the mods unit, which therefore needs no
// knowledge of the shell. Both closures hold the raw model pointer, so the model must outlive the
// picker object and its copies.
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

void text(const LauncherTheme& theme, LauncherColour colour, const char* s) { ui_text_colored(theme_colour(theme, colour), s); }
// ui_text_wrapped takes the colour by pointer, so it needs a named local that lives through the
// call.
void wrapped(const LauncherTheme& theme, LauncherColour colour, const char* s) {
    const ImVec4 c = theme_colour(theme, colour);
    ui_text_wrapped(s, &c);
}
// Refers to the last submitted item, so call it directly after the widget it explains. The flag
// lets the tip appear on disabled items as well. The "%s" format keeps a percent sign in catalog
// text from being read as a conversion.
void tooltip_if_hovered(const char* s) {
    if (s && *s && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", s);
}

// A selectable row with a multi-line label drawn over it: catalog texts never become ImGui ids.
bool row_selectable(const std::string& label, bool selected, float height) {
    // The id is the same for each row, so the caller must push a unique id first or the rows would
    // share their click and hover state. A height of 0 lets ImGui use one text line.
    const bool pressed = ImGui::Selectable("##row", selected, 0, ImVec2(0, height));
    ui_record("selectable", label.c_str());
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const float text_h = ImGui::CalcTextSize(label.c_str()).y;
    // Centres the label vertically in the rectangle ImGui really used. A 44 pixel row with 30
    // pixels of text starts the text 7 pixels below the top edge.
    const float y = a.y + ((b.y - a.y) - text_h) * 0.5f;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The text goes through the draw list, which does not cut it at the item's edge. The clip
    // rectangle keeps a long name or an extra line inside its own row.
    list->PushClipRect(a, b, true);
    list->AddText(ImVec2(a.x, y), ImGui::GetColorU32(ImGuiCol_Text), label.c_str());
    list->PopClipRect();
    return pressed;
}

void draw_install_button(LauncherModel* m, const CorvaneLauncherCModProvider* mods) {
    // A null or empty extension falls back to ".tavisk". The same string builds both the button
    // label and the file pattern, so ".tavisk" gives "Install .tavisk" and "*.tavisk".
    const std::string ext = mods->package_extension && *mods->package_extension ? mods->package_extension : ".tavisk";
    const std::string filter = mods->package_filter_label && *mods->package_filter_label
                                   ? mods->package_filter_label
                                   : "Tarnwell mod package (.tavisk)";
    if (ui_button(("Install " + ext).c_str())) {
        // The callback captures the model pointer and none of the local strings or the provider,
        // so it does not depend on this frame's locals still existing.
        request_file_picker(m, "Install Mod Package", {"*" + ext}, filter.c_str(), [m](const char* path) {
            online::install_mod_package(m, path, status_of(m));
        });
    }
}

void draw_search(const char* hint) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", hint, g_mods.mod_search, sizeof g_mods.mod_search);
    ui_record("input", "##mod_search");
}

// Draws nothing at all, not even the separator, when the provider lacks either callback or reports
// no failures. That keeps the top of the screen free in the normal case.
void draw_failed_packages(const CorvaneLauncherCModProvider* c, const LauncherTheme& theme) {
    if (!c->mod_failed_package_count || !c->mod_get_failed_package) return;
    const int n = online::clamp_count(c->mod_failed_package_count(c->context), 4096);
    if (n <= 0) return;
    // ImGui takes the id from the part after "###", so the header keeps its open or closed state
    // when the count in the visible title changes, for example from 2 to 3.
    const std::string title = online::failed_packages_title(n) + "###failed_packages";
    const bool open = ImGui::CollapsingHeader(title.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
    ui_record("header", online::failed_packages_title(n).c_str());
    if (open) {
        text(theme, kColMutedText, "These are not installed. Fix the manifest and restart, or run: tavisk validate <path>");
        for (int i = 0; i < n; ++i) {
            CorvaneLauncherCModIssue issue{};
            // An entry that cannot be read is skipped, so fewer rows than the title's count may
            // appear. The other loops over provider entries treat a failed read the same way.
            if (!c->mod_get_failed_package(c->context, i, &issue)) continue;
            // Provider text is sanitized right after it is fetched and before it is drawn. Keep
            // this order wherever a provider structure is read.
            online::sanitize(&issue);
            ImGui::PushID(i);
            text(theme, kColWarning, issue.message);
            if (issue.resource_id[0]) ui_text_wrapped(issue.resource_id);
            ImGui::PopID();
        }
    }
    ImGui::Separator();
    ImGui::Spacing();
}

// ---- Features page -------------------------------------------------------------------------

const char* const kExperimentalText =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char* const kDeveloperText =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are seeing "
    "it because this is a local build.";

void draw_disable_all(LauncherModel* m, const CorvaneLauncherCModProvider* c) {
    ImGui::SameLine();
    const bool pressed = ui_button("Disable all");
    ui_item_tooltip("Disable every installed mod feature");
    // The button is drawn either way, but a press has an effect only if the provider can count,
    // read and switch features.
    if (pressed && c->mod_feature_count && c->mod_get_feature && c->mod_set_feature_enabled)
        online::mod_disable_all(m, status_of(m));  // re-checks the BIOS when all went off
}

void draw_feature_row(LauncherModel* m, const LauncherTheme& theme, const online::ModFeatureListEntry& e) {
    const CorvaneLauncherCModFeature& f = e.feature;
    // Two nested ids, package then feature, because two packages may use the same feature id. Both
    // must be popped at the end of the row.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.feature_id);
    // ImGui flips this local copy, not the catalog. The requested value goes to
    // toggle_mod_feature, and the box shows whatever the catalog reports when the list is built
    // again next frame, so a refused change falls back by itself.
    bool on = f.enabled != 0;
    const bool toggled = ImGui::Checkbox("##enabled", &on);
    ui_record("checkbox", (std::string("##enabled/") + f.feature_id).c_str());
    if (ImGui::IsItemHovered()) {
        const std::string tip = online::feature_switch_tooltip(f, f.enabled != 0);
        ImGui::SetTooltip("%s", tip.c_str());
    }
    if (toggled) online::toggle_mod_feature(m, f, on, shell_picker(m), status_of(m));
    // The mark and the badge below stay on the checkbox line, with their explanations in tooltips.
    // This keeps the rows equally high, which the clipper in draw_feature_list depends on.
    if (f.needs_attention) {
        ImGui::SameLine();
        text(theme, kColWarning, "!");
        tooltip_if_hovered(f.status);
    }
    if (f.stability == 1 || f.stability == 2) {
        ImGui::SameLine();
        text(theme, f.stability == 1 ? kColWarning : kColHeading, f.stability == 1 ? "EXP" : "DEV");
        // The joined strings are temporaries that live until the end of this whole statement, long
        // enough for the tooltip call. Storing the c_str() pointer in a variable first would leave
        // it dangling.
        tooltip_if_hovered(f.stability == 1 ? (std::string("EXPERIMENTAL\n") + kExperimentalText).c_str()
                                            : (std::string("DEVELOPER\n") + kDeveloperText).c_str());
    }
    ImGui::SameLine();
    // The selection stores e.index, the index used with the provider, not the position in the
    // filtered list. It therefore keeps pointing at the same entry while the search hides or shows
    // rows.
    if (row_selectable(online::feature_row_label(f), e.index == m->selected_mod_feature, 44))
        m->selected_mod_feature = e.index;
    ImGui::PopID();
    ImGui::PopID();
}

void draw_feature_list(LauncherModel* m, const LauncherTheme& theme, const std::vector<online::ModFeatureListEntry>& list,
                       int available) {
    ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
    size_t i = 0;
    // Each pass draws one run of neighbouring entries with the same group. Groups A, A, B give the
    // ranges 0 to 2 and 2 to 3. The list must arrive with groups kept together, since a group
    // split into two runs would get two headers with the same id.
    while (i < list.size()) {
        const char* group = list[i].feature.group;
        size_t end = i + 1;
        while (end < list.size() && !std::strcmp(list[end].feature.group, group)) ++end;
        // An unnamed group gets its own id, so it does not share open state with a group that is
        // really called "General", although both headers read the same.
        ImGui::PushID(group[0] ? group : "##general");
        // Forces the group open on each frame while there is search text, so a match is not hidden
        // inside a group the user had collapsed.
        if (g_mods.mod_search[0]) ImGui::SetNextItemOpen(true);
        const std::string title = std::string(group[0] ? group : "General") + "###group";
        const bool open = ImGui::CollapsingHeader(title.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        ui_record("header", group[0] ? group : "General");
        if (open) {
            // Rows are one height (the clipper measures the first): only the visible ones are drawn.
            ImGuiListClipper clipper;
            // The clipper gets the length of this run, so its row numbers start at 0 for each
            // group. Adding i turns them back into list positions.
            clipper.Begin(int(end - i));
            while (clipper.Step())
                for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k)
                    draw_feature_row(m, theme, list[i + size_t(k)]);
        }
        ImGui::PopID();
        i = end;
    }
    // available is the feature count from before the search, which tells an empty search result
    // apart from a catalog with nothing to offer.
    if (list.empty()) text(theme, kColMutedText, available > 0 ? "No matching features." : "No mod features installed.");
    ImGui::EndChild();
}

void draw_feature_options(LauncherModel* m, const LauncherTheme& theme, const CorvaneLauncherCModFeature& f) {
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    if (f.option_count == 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    std::string heading;
    // Limits the loop to 1024 options whatever count the provider reports. It also keeps the cast
    // to int32_t below within range.
    const uint32_t n = f.option_count > 1024 ? 1024 : f.option_count;
    for (uint32_t i = 0; i < n; ++i) {
        CorvaneLauncherCModOption o{};
        if (!c->mod_get_feature_option(c->context, f.package_id, f.feature_id, int32_t(i), &o)) continue;
        online::sanitize(&o);
        if (heading != o.section) {
            heading = o.section;
            ImGui::Spacing();
            text(theme, kColAccent, heading.empty() ? "Configuration" : heading.c_str());
            ImGui::Separator();
        }
        draw_mod_option(m, &f, &o);
    }
}

void open_folder(LauncherModel* m, const CorvaneLauncherCModResource& r) {
    std::string url, reason;
    // On success url is filled in, otherwise reason is. An opener failure replaces reason with
    // SDL's message, so both kinds of failure end in the same status line below.
    if (online::validate_folder_path(r.selected_path, &url, &reason)) {
        if (g_url_opener(url.c_str()) == 0) {
            std::snprintf(m->status_text, sizeof m->status_text, "%s opened.", r.label);
            return;
        }
        const char* why = SDL_GetError();
        // The opener can be replaced and need not set an SDL error, so an empty message falls back
        // to a general text.
        reason = why && *why ? why : "The system folder opener failed.";
    }
    std::snprintf(m->status_text, sizeof m->status_text, "Could not open folder: %s", reason.c_str());
}

// Needs mod_set_feature_resource to be present, because the clear button calls it without a check.
// draw_feature_files tests that before drawing any row.
void draw_file_row(LauncherModel* m, const LauncherTheme& theme, const CorvaneLauncherCModFeature& f,
                   const CorvaneLauncherCModResource& r) {
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    ImGui::PushID(r.resource_id);
    const std::string label = r.required ? std::string(r.label) : std::string(r.label) + " (optional)";
    ui_text(label.c_str());
    if (r.description[0]) ui_text_wrapped(r.description);
    // The filter label is what marks a texture pack here. It changes the colour of a verified
    // entry and the button text, so renaming the label on the provider side would silently lose
    // both.
    const bool texture_pack = !std::strcmp(r.filter_label, "HD texture pack");
    const bool selected = r.selected_path[0] != 0;
    ImVec4 colour;
    // The first match wins: verified entries get the good colour, then the two "installed" texts
    // are muted even for a required file. Otherwise a required or already selected file is a
    // warning, and an untouched optional one stays muted. The lengths 13 and 25 cover the whole
    // phrases, so a status may continue after them.
    if (r.verified) colour = texture_pack ? ImVec4(0.25f, 0.8f, 0.35f, 1.0f) : theme_colour(theme, kColHeading);
    else if (!std::strncmp(r.status, "Not installed", 13) || !std::strncmp(r.status, "No texture pack installed", 25))
        colour = theme_colour(theme, kColMutedText);
    else colour = theme_colour(theme, r.required || selected ? kColWarning : kColMutedText);
    ui_text_wrapped(r.status[0] ? r.status : "Not selected", &colour);
    if (selected) {
        const char* slash = std::strrchr(r.selected_path, '/');
        const char* back = std::strrchr(r.selected_path, '\\');
        const char* last = slash > back ? slash : back;
        // Shows just the last path component to keep the row short. The full path is in the
        // tooltip.
        text(theme, kColMutedText, last ? last + 1 : r.selected_path);
        tooltip_if_hovered(r.selected_path);
    }
    const bool folder = online::resource_is_folder(r);
    const char* button = texture_pack ? "Select Texture Pack Folder"
                         : selected   ? (folder ? "Change folder" : "Change file")
                                      : (folder ? "Select folder" : "Select file");
    if (ui_button(button))
        online::pick_mod_feature_resource(m, shell_picker(m), status_of(m), f.package_id, f.feature_id, r, nullptr);
    // A required file can be changed but not cleared, so this button is left to optional files
    // that have a selection.
    if (!r.required && selected) {
        ImGui::SameLine();
        if (ui_button("Clear selection")) {
            if (c->mod_set_feature_resource(c->context, f.package_id, f.feature_id, r.resource_id, ""))
                std::snprintf(m->status_text, sizeof m->status_text, "%s selection cleared. Changes apply on PLAY.",
                              r.label);
            else
                online::set_mod_operation_error(m, status_of(m));
        }
    }
    if (folder && selected) {
        ImGui::SameLine();
        if (ui_button("Open folder")) open_folder(m, r);
    }
    ImGui::Spacing();
    ImGui::PopID();
}

void draw_feature_files(LauncherModel* m, const LauncherTheme& theme, const CorvaneLauncherCModFeature& f) {
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    // The setter is tested along with the two readers because the rows offer selecting and
    // clearing. Without it the whole section is left out.
    if (!c->mod_feature_resource_count || !c->mod_get_feature_resource || !c->mod_set_feature_resource) return;
    const int n = online::clamp_count(c->mod_feature_resource_count(c->context, f.package_id, f.feature_id), 256);
    if (n <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    text(theme, kColAccent, "Files");
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCModResource r{};
        if (!c->mod_get_feature_resource(c->context, f.package_id, f.feature_id, i, &r)) continue;
        online::sanitize(&r);
        draw_file_row(m, theme, f, r);
    }
}

void draw_feature_issues(LauncherModel* m, const LauncherTheme& theme, const CorvaneLauncherCModFeature& f) {
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    if (!c->mod_feature_issue_count || !c->mod_get_feature_issue) return;
    const int n = online::clamp_count(c->mod_feature_issue_count(c->context, f.package_id, f.feature_id), 256);
    if (n <= 0) return;
    ImGui::Spacing();
    text(theme, kColAccent, "Validation");
    ImGui::Separator();
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCModIssue issue{};
        if (!c->mod_get_feature_issue(c->context, f.package_id, f.feature_id, i, &issue)) continue;
        online::sanitize(&issue);
        // Issues are identified by position, since two of them may carry the same message or
        // resource.
        ImGui::PushID(i);
        // Severity 2 is drawn as a warning and any other value in the muted colour.
        wrapped(theme, issue.severity == 2 ? kColWarning : kColMutedText, issue.message);
        if (issue.resource_id[0])
            text(theme, kColMutedText, (std::string("Resource: ") + issue.resource_id).c_str());
        const std::string related = online::issue_related_line(issue);
        if (!related.empty()) text(theme, kColMutedText, related.c_str());
        ImGui::PopID();
    }
}

void draw_feature_detail(LauncherModel* m, const LauncherTheme& theme, int available) {
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    CorvaneLauncherCModFeature f{};
    // The feature is read again from the catalog instead of being taken from the list, so a change
    // made by a row earlier in this frame can already show here. It runs after build_feature_list,
    // which receives the selected index by pointer and may adjust it.
    bool shown = available > 0 && c->mod_get_feature(c->context, m->selected_mod_feature, &f);
    if (shown) {
        online::sanitize(&f);
        shown = online::mod_entry_available(c, f);
    }
    // Leaves before any id is pushed, so the two PopID calls at the end stay balanced. Any further
    // early return has to go above the pushes too.
    if (!shown) {
        text(theme, kColMutedText, "Install or select a feature to configure it.");
        return;
    }
    // Option and file widgets below inherit these ids, so switching to another feature does not
    // carry over their editing state.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.feature_id);
    text(theme, kColHeading, f.feature_name);
    // Offered when either the screen state or the host has the tile turned on, and the provider
    // can store the choice. The local flag is not written back to f, so a failed save shows the
    // old value again on the next frame.
    if ((g_mods.quick_mods_tile || (m && m->host.quick_mods_tile)) && c->mod_set_feature_quick) {
        bool quick = f.quick_mods != 0;
        if (ui_checkbox("Show in Quick Mods", &quick) && !c->mod_set_feature_quick(c->context, f.package_id, &f, quick))
            online::set_mod_operation_error(m, status_of(m));
    }
    if (f.stability == 1 || f.stability == 2) {
        ImGui::SameLine();
        text(theme, f.stability == 1 ? kColWarning : kColHeading, f.stability == 1 ? "EXPERIMENTAL" : "DEVELOPER");
    }
    if (f.group[0]) {
        ImGui::SameLine();
        text(theme, kColMutedText, f.group);
    }
    text(theme, kColMutedText, online::feature_from_line(f).c_str());
    if (f.authors[0]) draw_mod_author_line(f.authors, f.author_links, f.author_link_count, theme);
    if (f.source_url[0]) {
        text(theme, kColMutedText, "Source: ");
        ImGui::SameLine(0, 0);
        draw_mod_text_link(f.source_label[0] ? f.source_label : "Project page", f.source_url, theme);
    }
    if (f.stability == 1 || f.stability == 2) {
        wrapped(theme, f.stability == 1 ? kColWarning : kColHeading, f.stability == 1 ? kExperimentalText : kDeveloperText);
        ImGui::Spacing();
    }
    if (f.description[0]) ui_text_wrapped(f.description);
    ImGui::Spacing();
    if (f.camera_feature) {
        ImGui::Separator();
        ImGui::Spacing();
        text(theme, kColAccent, "3D camera controls");
        ui_text_wrapped(f.enabled ? "This mod adds live camera input. Review the current right-stick and keyboard "
                                    "bindings before playing."
                                  : "Enable this feature to expose its camera bindings on the Controller page.");
        // The button appears once the feature is on. Before that the text above tells the user to
        // enable it first.
        if (f.enabled && ui_button("Review Camera Bindings")) launcher_open_controller_config(m, 0);
        ImGui::Spacing();
    }
    draw_feature_options(m, theme, f);
    draw_feature_files(m, theme, f);
    if (f.status[0]) {
        ImGui::Spacing();
        text(theme, f.needs_attention ? kColWarning : kColMutedText, f.status);
    }
    draw_feature_issues(m, theme, f);
    ImGui::PopID();
    ImGui::PopID();
}

// ---- Installed packages page ---------------------------------------------------------------

bool read_package(const CorvaneLauncherCModProvider* c, int32_t i, CorvaneLauncherCModPackage* out) {
    *out = CorvaneLauncherCModPackage{};
    // The output was cleared just above, so a failed read leaves an empty package and not data
    // from an earlier one. Callers may pass an uninitialized structure.
    if (!c->mod_get_package(c->context, i, out)) return false;
    online::sanitize(out);
    return true;
}

void draw_package_versions(LauncherModel* m, const CorvaneLauncherCModProvider* c, const CorvaneLauncherCModPackage& p) {
    if (!c->mod_package_version_count || !c->mod_get_package_version || !c->mod_select_package_version) return;
    const int n = online::clamp_count(c->mod_package_version_count(c->context, p.package_id), 256);
    // With a single version there is nothing to choose, and the version is already shown next to
    // the name.
    if (n <= 1) return;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170);
    const bool open = ImGui::BeginCombo("##mod_version", p.version);
    ui_record("combo", "##mod_version");
    ui_item_tooltip("Select an installed version (rollback)");
    // EndCombo may be called only when BeginCombo returned true, hence the return here. The record
    // and the tooltip come first because they belong to the closed box as well.
    if (!open) return;
    for (int i = 0; i < n; ++i) {
        CorvaneLauncherCModVersion v{};
        if (!c->mod_get_package_version(c->context, p.package_id, i, &v)) continue;
        online::sanitize(&v);
        ImGui::PushID(i);
        // The provider is called only when the row was pressed, because && stops at the first
        // false. An error is therefore reported for a refused choice and not for rows that were
        // just drawn.
        if (row_selectable(v.version, v.active != 0, 0) &&
            !c->mod_select_package_version(c->context, p.package_id, v.version))
            online::set_mod_operation_error(m, status_of(m));
        if (v.active) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void draw_package_remove(LauncherModel* m, const CorvaneLauncherCModProvider* c, const CorvaneLauncherCModPackage& p) {
    if (!p.removable) return;
    ImGui::SameLine();
    // The popup is opened and begun under the same name and at the same id level, which ImGui
    // needs to match them. A PushID placed between the two would keep the dialog from appearing.
    if (ui_button("Remove")) ImGui::OpenPopup("Remove mod package?");
    if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("Remove %s %s from this installation?", p.name, p.version);
    if (ui_button("Cancel", ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    // The part after "##" is not displayed. The button reads "Remove" but has an id of its own.
    if (ui_button("Remove##confirm", ImVec2(110, 0))) {
        if (c->mod_remove_package && c->mod_remove_package(c->context, p.package_id, p.version)) {
            // The following packages move down one index after a removal, so the selection steps
            // back: removing index 3 selects index 2. At index 0 it stays, and the next package
            // takes that place. If the result is not a usable entry, draw_mod_packages chooses the
            // first allowed one on the next frame.
            if (g_mods.selected_mod_package > 0) --g_mods.selected_mod_package;
        } else {
            online::set_mod_operation_error(m, status_of(m));
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Package-level options of a catalog without feature operations, under their section headings.
void draw_package_options(LauncherModel* m, const LauncherTheme& theme, const CorvaneLauncherCModProvider* c,
                          const CorvaneLauncherCModPackage& p) {
    if (!c->mod_get_package_option || p.option_count == 0) return;
    std::string heading;
    bool first = true;
    const uint32_t n = p.option_count > 1024 ? 1024 : p.option_count;
    for (uint32_t i = 0; i < n; ++i) {
        CorvaneLauncherCModOption o{};
        if (!c->mod_get_package_option(c->context, p.package_id, int32_t(i), &o)) continue;
        online::sanitize(&o);
        // Filtering comes before the heading test, so a section whose options are all hidden by
        // the search gets no heading.
        if (!online::mod_package_option_matches_search(g_mods.mod_search, p, o)) continue;
        // The first flag is needed because heading starts out empty. Without it, options with an
        // empty section at the start would look like a continuation and lose their "General"
        // heading.
        if (first || heading != o.section) {
            first = false;
            heading = o.section;
            ImGui::Spacing();
            text(theme, kColAccent, heading.empty() ? "General" : heading.c_str());
            ImGui::Separator();
        }
        draw_mod_package_option(m, p.package_id, &o);
    }
}

}  // namespace

// Returns the live state by reference, so changes made by a caller take effect the next time the
// screen is drawn.
ModsScreenState& mods_screen_state() { return g_mods; }

// Passing null restores the SDL opener, so g_url_opener can be called without a null check.
void mods_set_url_opener(ModUrlOpener opener) { g_url_opener = opener ? opener : sdl_open_url; }

void draw_mod_text_link(const char* label, const char* url, const LauncherTheme& theme) {
    // The address comes from a mod package, so one that fails this check is shown as plain muted
    // text and cannot be clicked.
    if (!online::is_openable_url(url)) {
        text(theme, kColMutedText, label);
        return;
    }
    const ImVec4 colour = theme_colour(theme, kColAccent);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    ui_record("link", label);
    ui_record_tooltip(url);
    if (ImGui::IsItemHovered()) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        // The underline runs along the bottom edge of the label, from its left side to its right,
        // and is drawn just while the pointer is over it.
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(colour));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", url);
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) g_url_opener(url);
}

void draw_mod_author_line(const char* authors, const CorvaneLauncherCModAuthorLink* links, int count,
                          const LauncherTheme& theme) {
    text(theme, kColMutedText, "by: ");
    // Each piece follows the previous one with zero spacing, so linked and plain names read as one
    // line. Separators have to be part of the pieces' own text.
    for (const online::AuthorPiece& piece : online::split_author_line(authors, links, count)) {
        ImGui::SameLine(0, 0);
        if (piece.url.empty()) text(theme, kColMutedText, piece.text.c_str());
        else draw_mod_text_link(piece.text.c_str(), piece.url.c_str(), theme);
    }
}

void draw_mod_features(LauncherModel* m, const LauncherTheme& theme) {
    // Nothing is drawn while a job is running, so the user cannot change the catalog from here
    // during it. The packages page and the whole screen have the same guard.
    if (!m || m->job_running) return;
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    if (!online::mod_catalog_has_feature_ops(c)) return;
    draw_install_button(m, c);
    draw_disable_all(m, c);
    draw_search("Search features, groups, packages...");
    if (m->status_text[0]) wrapped(theme, kColWarning, m->status_text);
    ImGui::Spacing();
    int available = 0;
    const std::vector<online::ModFeatureListEntry> list =
        online::build_feature_list(m, g_mods.mod_search, &m->selected_mod_feature, &available);
    draw_feature_list(m, theme, list, available);
    ImGui::SameLine();
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
    draw_feature_detail(m, theme, available);
    ImGui::EndChild();
    ui_record("panel", "mod features");
}

void draw_mod_packages(LauncherModel* m, const LauncherTheme& theme) {
    if (!m || m->job_running) return;
    const CorvaneLauncherCModProvider* c = m->host.mod_provider;
    if (!c || !c->mod_package_count || !c->mod_get_package) return;
    draw_install_button(m, c);
    draw_search("Search mods and options...");
    if (m->status_text[0]) {
        ImGui::SameLine();
        text(theme, kColWarning, m->status_text);
    }
    ImGui::Spacing();
    // Decides how much this page does. With feature operations, switching and options belong to
    // the features page; without them, this page shows the enabled state, the checkbox and the
    // package options itself.
    const bool features = online::mod_catalog_has_feature_ops(c);
    const int n = online::clamp_count(c->mod_package_count(c->context), 100000);
    int32_t first = -1;
    bool selected_seen = false, attention = false;
    // Keeps the provider's index next to the data, because a position in the filtered rows is not
    // the package's index. With packages 0, 1 and 2 and a search that hides 1, the second row
    // still selects 2.
    struct Row {
        int32_t index;
        CorvaneLauncherCModPackage package;
    };
    std::vector<Row> rows;
    for (int32_t i = 0; i < n; ++i) {
        Row row{i, {}};
        if (!read_package(c, i, &row.package) || !mod_list_allows(c, row.package.package_id)) continue;
        // The first allowed package and the selected one are noted before the search is applied.
        // Typing a search that hides the selected package therefore leaves its details on the
        // right.
        if (first < 0) first = i;
        if (i == g_mods.selected_mod_package) selected_seen = true;
        if (!online::mod_package_matches_search(g_mods.mod_search, row.package)) continue;
        attention = attention || row.package.needs_attention;
        rows.push_back(row);
    }
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
    auto draw_row = [&](const Row& row) {
        const CorvaneLauncherCModPackage& p = row.package;
        char label[196];
        // snprintf cuts a long name to fit the buffer, which affects the label alone. The id comes
        // from the row index.
        if (features) std::snprintf(label, sizeof label, "%s\n%s", p.name, p.version);
        else std::snprintf(label, sizeof label, "%s\n%s  %s", p.name, p.version, p.enabled ? "[enabled]" : "[disabled]");
        ImGui::PushID(row.index);
        if (row_selectable(label, row.index == g_mods.selected_mod_package, 52)) g_mods.selected_mod_package = row.index;
        // This extra line makes the row taller than the others, which is why the attention flag
        // turns the clipper off below.
        if (p.needs_attention) text(theme, kColWarning, p.status);
        ImGui::PopID();
    };
    // The clipper works out positions from one common row height. A status line under any listed
    // row would break that, so in this case all rows are drawn.
    if (attention) {
        for (const Row& row : rows) draw_row(row);
    } else {
        // Rows of one height: only the visible ones are drawn.
        ImGuiListClipper clipper;
        clipper.Begin(int(rows.size()));
        while (clipper.Step())
            for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) draw_row(rows[size_t(k)]);
    }
    if (rows.empty()) text(theme, kColMutedText, "No matching packages.");
    ImGui::EndChild();
    // Replaces a selection that is gone or not allowed with the first allowed package. When none
    // is allowed, first stays -1, the old index is kept, and the check below shows the hint
    // instead.
    if (!selected_seen && first >= 0) g_mods.selected_mod_package = first;
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    // May stay uninitialized here because read_package clears it before anything reads it.
    CorvaneLauncherCModPackage p;
    if (!read_package(c, g_mods.selected_mod_package, &p) || !mod_list_allows(c, p.package_id)) {
        text(theme, kColMutedText, "Install or select a package to configure it.");
    } else {
        text(theme, kColHeading, p.name);
        ImGui::SameLine();
        text(theme, kColMutedText, p.version);
        if (p.authors[0]) draw_mod_author_line(p.authors, p.author_links, p.author_link_count, theme);
        if (p.description[0]) ui_text_wrapped(p.description);
        if (p.source_url[0]) {
            text(theme, kColMutedText, "Source: ");
            ImGui::SameLine(0, 0);
            draw_mod_text_link(p.source_label[0] ? p.source_label : "Project page", p.source_url, theme);
        }
        if (p.licence[0]) text(theme, kColMutedText, (std::string("License: ") + p.licence).c_str());
        ImGui::Spacing();
        if (!features) {
            bool on = p.enabled != 0;
            if (ui_checkbox("Enabled", &on)) {
                // A provider without this callback counts as a failure, so the user gets an error
                // and not a checkbox that silently does nothing. The BIOS check after it runs in
                // both cases.
                if (!c->mod_set_package_enabled || !c->mod_set_package_enabled(c->context, p.package_id, on))
                    online::set_mod_operation_error(m, status_of(m));
                bios_recheck(m);
            }
        }
        draw_package_versions(m, c, p);
        draw_package_remove(m, c, p);
        ImGui::Separator();
        if (!features) draw_package_options(m, theme, c, p);
    }
    ImGui::EndChild();
    ui_record("panel", "mod packages");
}

void draw_mods_screen(LauncherModel* m, const LauncherTheme& theme) {
    if (!m || m->job_running) return;
    // Drawn before the provider test, so it is available in a build that has no mod catalog too.
    draw_rom_patch(m, theme);
    const CorvaneLauncherCModProvider* mods = m->host.mod_provider;
    if (!mods) {
        text(theme, kColMutedText, "This build has no mod catalog.");
        return;
    }
    draw_failed_packages(mods, theme);
    const bool features = online::mod_catalog_has_feature_ops(mods);
    // View 0 is the features page and 1 the packages page. Without feature operations the switch
    // is not drawn, so the value is forced to 1; otherwise a leftover 0 would lead to an empty
    // page.
    if (!features) g_mods.mods_view = 1;
    if (features) {
        if (ImGui::RadioButton("Features", g_mods.mods_view == 0)) g_mods.mods_view = 0;
        ui_record("radio", "Features");
        ImGui::SameLine();
        if (ImGui::RadioButton("Installed packages", g_mods.mods_view == 1)) g_mods.mods_view = 1;
        ui_record("radio", "Installed packages");
        ImGui::Spacing();
    }
    if (g_mods.mods_view == 1) draw_mod_packages(m, theme);
    else draw_mod_features(m, theme);
}

void draw_quick_mods(LauncherModel* m) {
    draw_section_header("Quick Mods");
    // A null model is accepted: the header is drawn and the null provider then ends the function.
    const CorvaneLauncherCModProvider* c = m ? m->host.mod_provider : nullptr;
    if (!c || !c->mod_feature_count || !c->mod_get_feature || !c->mod_set_feature_enabled) return;
    const std::vector<online::ModFeatureListEntry> list = online::build_quick_mods_list(m);
    const bool editable = launcher_mods_editable(m) != 0;
    // Greys out the whole list when mods may not be edited. The condition is held in a local, so
    // the matching EndDisabled at the end is sure to agree with this call.
    if (!editable) ImGui::BeginDisabled();
    ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0), false);
    for (const online::ModFeatureListEntry& e : list) {
        const CorvaneLauncherCModFeature& f = e.feature;
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.feature_id);
        bool on = f.enabled != 0;
        bool changed = ImGui::Checkbox("##enabled", &on);
        ui_record("checkbox", (std::string("##quick/") + f.feature_id).c_str(), !editable);
        bool hovered = ImGui::IsItemHovered();
        ImGui::SameLine();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(f.feature_name);
        ImGui::PopTextWrapPos();
        ui_record("text", f.feature_name, !editable);
        hovered = hovered || ImGui::IsItemHovered();
        if (editable && ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            // A click on the name acts like a click on the box. The new value comes from the
            // catalog's state and not from the local copy, so it is a plain inversion of what is
            // stored.
            on = !(f.enabled != 0);
            changed = true;
        }
        if (changed && editable) online::toggle_mod_feature(m, f, on, shell_picker(m), status_of(m));
        if (hovered) {
            const char* tip = f.needs_attention ? f.status : m->status_text;
            if (tip[0]) ImGui::SetTooltip("%s", tip);
        }
        ImGui::PopID();
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (!editable) ImGui::EndDisabled();
}

// ---- The lobby's missing mod files ------------------------------------------------------------

namespace {
struct MissingFilesModal {
    // Set when the list grows and kept until the user puts the dialog off or closes it, or no
    // files are left. It can be true while the popup is not showing, for example while the
    // built-in browser is open.
    bool open_request = false;
    std::string key;  // the list last seen
};
MissingFilesModal g_missing_files;
}  // namespace

bool missing_mod_files_requested() { return g_missing_files.open_request; }
// Forgetting the key as well means the next non-empty list counts as grown and asks again, even if
// it is the same one.
void missing_mod_files_reset() { g_missing_files = MissingFilesModal{}; }

void draw_missing_mod_files_modal(LauncherModel* m, const LauncherTheme& theme, const CorvaneLauncherCNetplayOps* ops,
                                  bool is_host) {
    if (!m) return;
    const std::vector<online::MissingModFile> files = online::collect_lobby_missing_mod_files(m, ops);
    const std::string key = online::missing_mod_files_key(files);
    if (key != g_missing_files.key) {
        // Asks only when the key gets longer, so going from an empty key to any files opens the
        // dialog. A key that is shorter, or different at the same length, is just remembered, and
        // a dialog put off with "Later" stays closed.
        if (key.size() > g_missing_files.key.size()) g_missing_files.open_request = true;
        g_missing_files.key = key;
    }
    if (files.empty()) g_missing_files.open_request = false;
    const char* const title = "Mod files needed";
    // Runs each frame, so it brings the dialog back after the built-in browser closes. The
    // IsPopupOpen test avoids opening it again while it is already up.
    if (g_missing_files.open_request && !g_builtin_browser.open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    bool keep = true;
    if (!ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
        // ImGui clears keep when the title bar's close button is used. Dropping the request here
        // stops the line above from opening the dialog again on the next frame.
        if (!keep) g_missing_files.open_request = false;
        return;
    }
    // Reached when the popup is still up but the request has ended, for instance because the last
    // file was just supplied. A popup that was begun must also be ended, even on this early
    // return.
    if (!g_missing_files.open_request) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // The window sizes itself to its content and so gives no width to wrap at. A fixed position
    // 520 pixels from the cursor supplies one.
    const float wrap = ImGui::GetCursorPosX() + 520;
    auto wrapped_at = [&](LauncherColour colour, const char* s) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(theme, colour));
        ImGui::PushTextWrapPos(wrap);
        ImGui::TextUnformatted(s);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ui_record("text", s);
    };
    wrapped_at(kColText, is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select "
                                   "them before you start the match."
                                 : "The host enabled mods that use files from your own copy of other games. Select "
                                   "them so the match can start.");
    ImGui::Spacing();
    for (const online::MissingModFile& f : files) {
        // All three ids are joined because a resource id need not be unique across features or
        // packages. The buttons below have the same labels in each row and rely on this to be told
        // apart.
        ImGui::PushID((f.package_id + "/" + f.feature_id + "/" + f.resource.resource_id).c_str());
        ImGui::Separator();
        ui_text(f.resource.label);
        ImGui::SameLine();
        text(theme, kColMutedText, ("(" + f.owner + ")").c_str());
        if (f.resource.description[0]) wrapped_at(kColMutedText, f.resource.description);
        wrapped_at(kColWarning, f.resource.status[0] ? f.resource.status : "Not selected");
        if (ui_button(f.resource.selected_path[0] ? "Change file" : "Select file"))
            online::pick_mod_feature_resource(m, shell_picker(m), status_of(m), f.package_id, f.feature_id, f.resource,
                                              nullptr);
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (ui_button("Later", ImVec2(120, 0))) {
        // Clears the request but leaves the key, so the dialog returns only after the list grows
        // or the state is reset.
        g_missing_files.open_request = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    if (!keep) g_missing_files.open_request = false;
}

// ---- The lobby's "get again" confirmation ----------------------------------------------------

namespace {
// Holds one question at a time. Opening another while one is pending replaces its index and entry.
struct RedownloadConfirm {
    bool pending = false;
    // True from the request until the next draw, so OpenPopup is called once and not on each
    // frame.
    bool open_requested = false;
    int index = -1;
    // An own copy, so the question and the download do not depend on the caller's entry staying
    // alive or unchanged while the dialog is up.
    CorvaneLauncherCNetplayModPlanEntry entry{};
};
RedownloadConfirm g_redownload;
}  // namespace

// Only notes the request. The popup itself is opened in draw_mod_redownload_confirm, because ImGui
// ties a popup to the id level where it is opened, and the caller may be inside a list row.
void open_mod_redownload_confirm(int index, const CorvaneLauncherCNetplayModPlanEntry& entry) {
    g_redownload.pending = true;
    g_redownload.open_requested = true;
    g_redownload.index = index;
    g_redownload.entry = entry;
    online::sanitize(&g_redownload.entry);
}

bool mod_redownload_confirm_pending() { return g_redownload.pending; }

// Returns true only on the frame where "Replace" is pressed. That means the download was
// requested, not that it has finished or succeeded.
bool draw_mod_redownload_confirm(online::OnlineState* state, const CorvaneLauncherCNetplayOps* ops) {
    if (!g_redownload.pending) return false;
    if (g_redownload.open_requested) {
        ImGui::OpenPopup("Replace mod package?");
        g_redownload.open_requested = false;
    }
    bool started = false;
    if (!ImGui::BeginPopupModal("Replace mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Clearing pending here keeps mod_redownload_confirm_pending from reporting a question
        // that is no longer on the screen.
        g_redownload.pending = false;  // closed from outside
        return false;
    }
    const std::string question = online::redownload_confirm_text(g_redownload.entry);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::TextUnformatted(question.c_str());
    ImGui::PopTextWrapPos();
    ui_record("text", question.c_str());
    ImGui::Spacing();
    if (ui_button("Cancel", ImVec2(110, 0))) {
        g_redownload.pending = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ui_button("Replace", ImVec2(110, 0))) {
        // Uses the index and entry stored when the question was asked, so the request matches the
        // text the user agreed to even if the plan has changed since.
        online::lobby_download_mod(state, ops, g_redownload.index, g_redownload.entry);
        g_redownload.pending = false;
        started = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return started;
}

}  // namespace vantor::launcher
