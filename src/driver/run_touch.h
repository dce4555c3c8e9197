// Touch input routed to the game: the touch hub's default layout while no window provides one,
// and the vertical-blank hook that steps the hub once per emulated frame, asks the game's touch
// hook for the keys its touch controls press and hands them to the key input register.
#pragma once

#include <functional>

#include "driver/run_options.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace vantor {

struct Run;

// A layout four times the current view (margins included), 16 px per mm, no insets.
void set_default_touch_layout(const gba::GbaPpu& ppu);

// When the profile has a touch hook: the hub's claims, the default layout, the vertical-blank
// hook, and (unless quiet) the "touch_policy=ENABLED" line.
void install_touch_input(Run& r, const RunOptions& profile);

// One frame of touch input: the hub's frame step, the game's keys (0x3FF while the menu is open
// or a key schedule is replayed), the synthesised key mask and its key-synthesis sample.
void compose_frame_input();
void vblank_input_hook();

// Whether the in-game settings menu is open; asked by compose_frame_input (none: closed).
void set_touch_menu_open_query(std::function<bool()> query);
// Forgets the run's touch state (the run's end).
void reset_touch_input();

}  // namespace vantor
