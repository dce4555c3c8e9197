// The launch bar's PLAY: what a click does and why a disabled PLAY is disabled.
#pragma once

#include <cstddef>

#include "model/launcher_model.h"
#include "model/mod_commit_job.h"

namespace vantor::launcher::online {

// The launch checks and mod preparation of the shell's launch-validation unit, passed in so the
// footer does not own them.
struct PlayServices {
    // 1 when the game may be launched; 0 with the reason in the status line.
    int (*validate_launch_content)(LauncherModel* model) = nullptr;
    // The asynchronous commit path of a catalog that asks for one: 1 launch now, 2 the job runs
    // and the launch waits, 3 or 0 failed (reason in the mod status). Null: that path is absent.
    int (*prepare_async)(LauncherModel* model, LauncherModCommitJob* job) = nullptr;
};

// One click on an enabled PLAY / RESUME. `job` is the mod-commit job object (null when the loop
// has none); `mod_status` is the mod status line (256 bytes). Sets the model's action to 1 when
// the game starts.
void footer_play_click(LauncherModel* model, const PlayServices& services, LauncherModCommitJob* job,
                       char* mod_status, size_t mod_status_size);

// PLAY is enabled when the game can be played or the BIOS prompt can resolve it.
bool footer_play_enabled(const LauncherModel* model);
// The disabled PLAY's tooltip (the first reason that applies).
std::string footer_play_disabled_reason(const LauncherModel* model);

}  // namespace vantor::launcher::online
