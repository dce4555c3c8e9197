// The display page's Shader row: presets found under "assets/shaders" beside the program, a
// picker for any other .glsl/.glslp file, the folder opener and Clear.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "model/settings_accessors.h"
#include "shell/launcher_paths.h"
#include "shell/pages.h"
#include "shell/picker_requests.h"

// POSIX leaves the declaration of environ to the program. It is passed to posix_spawnp below so
// that the opener inherits the launcher's environment.
extern char** environ;

namespace vantor::launcher {

namespace fs = std::filesystem;

std::vector<ShaderPreset> g_shader_presets;

namespace {

// The path is resolved on the first call and kept for the life of the process, so the scan, the
// row and the Folder button all use the same folder.
const fs::path& shader_folder() {
    static const fs::path folder = fs::path(resolve_app_relative_path("assets/shaders"));
    return folder;
}

std::string display_name(const fs::path& rel) {
    fs::path stem = rel;
    stem.replace_extension();
    std::string name = path_utf8_or_empty(stem.generic_string());
    for (char& c : name)
        if (c == '-' || c == '/' || c == '_') c = ' ';
    bool start = true;
    for (char& c : name) {
        if (start && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        start = std::isspace(static_cast<unsigned char>(c)) != 0;
    }
    return name;
}

}  // namespace

// Rebuilds the whole list from empty, so a missing folder leaves no presets. An iteration error
// ends the scan but keeps, and still sorts, what was found so far.
void scan_shader_presets() {
    g_shader_presets.clear();
    const fs::path& folder = shader_folder();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps one unreadable entry from ending the scan, because the loop
        // condition tests ec.
        std::error_code qe;
        if (!fs::is_regular_file(it->path(), qe)) continue;
        std::string ext = it->path().extension().native();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".glsl" && ext != ".glslp") continue;
        const fs::path rel = it->path().lexically_relative(folder);
        if (rel.empty() || !utf8_valid(rel.native())) continue;
        // Every component below the shader folder is tested, so "_lib/blur.glsl" is dropped just
        // like "crt/.old.glsl". Folders above it do not count.
        bool hidden = false;
        for (const auto& part : rel) {
            const std::string& s = part.native();
            if (!s.empty() && (s[0] == '.' || s[0] == '_')) hidden = true;
        }
        if (hidden) continue;
        g_shader_presets.push_back({display_name(rel), path_generic_utf8(it->path())});
    }
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPreset& a, const ShaderPreset& b) { return a.name < b.name; });
}

// Compares files rather than spellings, so a relative and an absolute path to one existing file
// match. The stored text is tried first as it stands, then resolved against the program's folder.
bool shader_preset_matches(const std::string& preset, const char* stored) {
    if (!stored || !*stored || !utf8_valid(stored)) return false;
    std::error_code ec;
    if (fs::equivalent(preset, stored, ec) && !ec) return true;
    ec.clear();
    return fs::equivalent(preset, resolve_app_relative_path(stored), ec) && !ec;
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& theme, float) {
    if (!m || !m->host.shader_available) return;
    draw_row_label("Shader", theme);
    scan_shader_presets();
    const char* stored = m->settings.shader;
    // The label is a copy, so it survives the second scan that empties the list when the combo
    // opens.
    std::string preview = hux_translate(stored[0] ? "Custom" : "None");
    bool matched = false;
    for (const ShaderPreset& p : g_shader_presets)
        if (shader_preset_matches(p.path, stored)) {
            preview = p.name;
            matched = true;
            break;
        }
    const float gap = theme_metric(theme, kItemGap);
    // 78, 72 and 64 are the widths of the three buttons below, and one gap precedes each. Change
    // them together, or the row no longer fits.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * gap));
    if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
        scan_shader_presets();
        if (ImGui::Selectable(hux_translate("None"), stored[0] == 0)) launcher_clear_shader_preset(m);
        for (const ShaderPreset& p : g_shader_presets) {
            if (ImGui::Selectable(p.name.c_str(), shader_preset_matches(p.path, stored))) {
                std::error_code ec;
                // On this platform the choice is stored as "assets/shaders/" plus the path below
                // that folder. Elsewhere it is relative to the working directory. If no relative
                // path can be formed, the listed path is stored whole.
                const bool snes = m->host.platform_name && std::strcmp(m->host.platform_name, "SUPER NINTENDO") == 0;
                const fs::path base = snes ? shader_folder() : fs::current_path(ec);
                fs::path rel = fs::path(p.path).lexically_relative(base);
                std::string text;
                if (ec || rel.empty()) text = p.path;
                else text = path_generic_utf8(snes ? fs::path("assets/shaders") / rel : rel);
                launcher_set_shader_preset(m, text.c_str());
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p.path.c_str());
        }
        // Gives a stored shader outside the list a selected row that cannot be clicked.
        if (stored[0] && !matched) ImGui::Selectable(hux_translate("Custom"), true, ImGuiSelectableFlags_Disabled);
        ImGui::EndCombo();
    }
    ui_record("combo", preview.c_str());
    if (stored[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", utf8_display(stored).c_str());
    ImGui::SameLine(0, gap);
    if (ui_button(hux_translate("Browse"), ImVec2(78, 30)))
        request_file_picker(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                            [m](const char* path) {
                                // The lambda keeps the model pointer, so the model must outlive
                                // the request. A null path leaves the stored shader alone.
                                if (path) launcher_set_shader_preset(m, path);
                            });
    ImGui::SameLine(0, gap);
    if (ui_button(hux_translate("Folder"), ImVec2(72, 30))) {
        std::error_code ec;
        // Created first so that the opener has a folder to show. A failure here is ignored.
        fs::create_directories(shader_folder(), ec);
        launcher_open_folder(shader_folder().native().c_str());
    }
    ui_item_tooltip("Open assets/shaders to add presets.");
    ImGui::SameLine(0, gap);
    if (ui_button(hux_translate("Clear"), ImVec2(64, 30), stored[0] != 0)) launcher_clear_shader_preset(m);
}

// The setup wizard's links also come through here with a web address, which xdg-open accepts as
// well as a folder.
void launcher_open_folder(const char* path) {
    // xdg-open without a shell: the folder is one argument of the argument vector.
    if (!path || !*path || !utf8_valid(path)) return;
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(path), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0) {
        // Reaped without blocking the frame: the opener returns at once.
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
}

}  // namespace vantor::launcher
