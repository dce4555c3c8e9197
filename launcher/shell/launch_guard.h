// The last check before a launch, the guarded call of the mod catalog's state-token operation,
// the standard report of a refused mod operation and the name shown for the local player.
// None of these throws; failures land in the model's status line or the job's prepare error.
#pragma once

#include <cstdint>

#include "model/launcher_model.h"
#include "model/mod_commit_job.h"

namespace vantor::launcher {

int validate_launch_content(LauncherModel* model);
using ModTokenFn = uint64_t (*)(void* context);
bool run_mod_prepare_guarded(LauncherModCommitJob* job, void* context, ModTokenFn operation, uint64_t* token);
void set_mod_operation_error(LauncherModel* model);
const char* launcher_player_display_name(const LauncherModel* model);

}  // namespace vantor::launcher
