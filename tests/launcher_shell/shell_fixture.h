// Shared pieces of the shell tests: a model on the heap for a profile, a temporary folder, and
// a headless ImGui frame (a context with a built font atlas, no renderer).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host/imgui/imgui_compat.h"
#include "model/launcher_model.h"

namespace shell_test {

std::unique_ptr<vantor::launcher::LauncherModel> make_model(const char* profile = "gba");

struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    std::filesystem::path file(const std::string& name, const std::string& bytes = "x") const;
    std::filesystem::path dir(const std::string& name) const;
};

// One ImGui context for the whole test program; each frame is sized `width` x `height`.
struct HeadlessFrame {
    HeadlessFrame(float width = 1280, float height = 800);
    ~HeadlessFrame();
};
void ensure_imgui();

}  // namespace shell_test
