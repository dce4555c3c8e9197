// Shared fixtures: a fresh temporary folder per test, whole-file helpers, a model for a platform,
// and every binding table back at its start state.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "controls/controls.h"
#include "model/launcher_model.h"

#include "../support/test_files.h"

namespace controls_test {

namespace fs = std::filesystem;

using vantor::test::slurp;
using vantor::test::spit;
inline std::string golden(const std::string& name) { return slurp(fs::path(VANTOR_CONTROLS_GOLDEN) / name); }

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantor_controls_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        old_cwd = fs::current_path();
        // Files that land in the working folder land here, never in the build tree.
        fs::current_path(dir);
        vantor::launcher::controls_reset_for_tests();
    }
    void TearDown() override {
        vantor::launcher::controls_reset_for_tests();
        fs::current_path(old_cwd);
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // A zeroed model on the platform with that short id.
    std::unique_ptr<vantor::launcher::LauncherModel> model_for(const char* id) {
        auto m = std::make_unique<vantor::launcher::LauncherModel>();
        std::memset(static_cast<void*>(m.get()), 0, sizeof *m);
        m->platform_profile = vantor::launcher::launcher_platform_profile_by_id(id);
        m->player_count = 2;
        m->settings.player_source[0] = 1;
        return m;
    }
    fs::path dir, old_cwd;
};

}  // namespace controls_test
