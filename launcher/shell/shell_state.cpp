// Process-wide state of the launcher shell that the pages read and the backend loop sets.
#include <string>

#include "model/mod_commit_job.h"
#include "shell/pages.h"

namespace vantor::launcher {

LauncherModCommitJob* g_mod_commit_job = nullptr;

namespace {
std::string g_version_text;
}

void launcher_shell_set_version_text(const char* text) { g_version_text = text ? text : ""; }
const char* launcher_shell_version_text() { return g_version_text.c_str(); }

const char* hux_ui_backend_name() { return "Dear ImGui"; }

}  // namespace vantor::launcher
