// The launcher's frame loop in the open platform window: events, the theme's background, the
// mod commit job and background jobs, gamepads, the script, the swap. The pages draw inside it
// once they are part of the build; until then the loop shows the theme's background only.
#pragma once

#include "model/launcher_shell.h"
#include "model/mod_commit_job.h"

namespace vantor::launcher {

// The frame loop's commit job while the loop runs (the footer reads it), else null.
extern LauncherModCommitJob* g_launcher_commit_job;

// 1 PLAY, 3 restart after a build, 0 closed while a background job ran, 2 closed.
int launcher_platform_frame_loop(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);

// The background painter: the theme's two background colours as a vertical gradient over the
// logical size and, with the scanline flag, a 1-pixel line in the scanline shade every 3 pixels.
void launcher_draw_theme_background(const LauncherTheme* theme, float width, float height);

}  // namespace vantor::launcher
