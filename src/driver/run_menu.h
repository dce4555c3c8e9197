// The run driver's side of the in-game settings menu: the callbacks' user record, the six
// callbacks (applied at once where the host window owns a setting, recorded where the run loop
// or the state service acts later, passed to the game profile's settings extension otherwise),
// and the menu's host spec with its extra items.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/menu/settings_menu.h"
#include "persistence/state/state_service.h"

namespace gba {
class GbaApu;
}

namespace vantor {

class HostWindow;
struct RunOptions;

// The menu's one settings record. Its requests and assist values (`RuntimeSettingsRequests`:
// save_request, load_request, rewind_request, quit_request, assist_enabled, fast_forward,
// fast_forward_speed) are what the state service reads and clears.
struct RuntimeSettingsContext : RuntimeSettingsRequests {
    HostWindow* window = nullptr;
    gba::GbaApu* sound_unit = nullptr;  // null: no enhanced-audio item
    SettingsMenu* menu = nullptr;
    float* gyro_sensitivity = nullptr;
    int32_t* resolution_scale = nullptr;  // null without internal-resolution support
    int32_t view_mode = 0;                // 0 native, 1 fixed widescreen, 2 adaptive
    bool view_mode_changed = false;
    int32_t state_slot = 1;
    int32_t state_slot_count = 9;
    int64_t quit_deadline = 0;  // monotonic ns until which a second Quit press quits
    bool assist_gating = false;
    const RunOptions* profile = nullptr;
    // The monotonic clock in nanoseconds (tests inject their own).
    int64_t (*clock_ns)() = nullptr;
};

bool settings_get(void* user, const SettingsMenuItem* item, int32_t* out);
bool settings_set(void* user, const SettingsMenuItem* item, int32_t value);
bool settings_action(void* user, const SettingsMenuItem* item);
bool settings_enabled(void* user, const SettingsMenuItem* item);
bool settings_get_text(void* user, const SettingsMenuItem* item, char* buffer, uint64_t size);
bool settings_set_text(void* user, const SettingsMenuItem* item, const char* text);
// The toast after a change: "Saved" only for a value the next start reads back.
const char* settings_stored_text(void* user, const SettingsMenuItem* item);

// The highest state slot of a profile: its count, 0 meaning 9, at most 10.
int32_t settings_slot_count(const RunOptions& profile);

// Fills the descriptor and capability bits for the run and creates the menu (null when there
// are no items). `extended` tells whether the view is wider than the handheld's; `touch_layout`
// selects the menu's touch layout; `shadow_armed` offers the enhanced-audio switch.
SettingsMenu* create_run_menu(RuntimeSettingsContext& ctx, const RunOptions& profile, bool touch_layout,
                              bool shadow_armed);

}  // namespace vantor
