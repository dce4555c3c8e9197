/*
 * Sets up and tears down what the launcher's tests share. One ImGui context is created on first
 * need and kept for later frames. A HeadlessFrame opens a frame in its constructor and closes it
 * in its destructor, so its scope bounds the widget calls and two must not overlap. TempDir
 * likewise owns its folder for its own lifetime.
 */
#include "shell_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "shell/widgets.h"

namespace shell_test {

using namespace vantor::launcher;

std::unique_ptr<LauncherModel> make_model(const char* profile) {
    auto m = std::make_unique<LauncherModel>();
    // platform_profile must be set after this, since every byte of the model is cleared.
    std::memset(m.get(), 0, sizeof *m);
    m->platform_profile = launcher_platform_profile_by_id(profile);
    return m;
}

TempDir::TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() / ("lshell_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
}
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // Each entry gets owner rights before the iterator steps into it, so a folder that a test
    // locked can still be walked and removed.
    for (auto& e : std::filesystem::recursive_directory_iterator(path, std::filesystem::directory_options::skip_permission_denied, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}
std::filesystem::path TempDir::file(const std::string& name, const std::string& bytes) const {
    const auto p = path / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}
std::filesystem::path TempDir::dir(const std::string& name) const {
    const auto p = path / name;
    std::filesystem::create_directories(p);
    return p;
}

void ensure_imgui() {
    if (ImGui::GetCurrentContext()) return;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->AddFontDefault();
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // With no renderer to upload the atlas and hand back a texture, a nonzero number serves as its
    // id.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
}

HeadlessFrame::HeadlessFrame(float width, float height) {
    ensure_imgui();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60;
#ifdef VANTOR_LAUNCHER_UI_RECORD
    ui_recorded().clear();
#endif
    ImGui::NewFrame();
}
HeadlessFrame::~HeadlessFrame() {
    ImGui::Render();
}

}  // namespace shell_test
