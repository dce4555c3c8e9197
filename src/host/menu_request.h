// Opening the in-game settings menu on behalf of touch: a back gesture, a long press or a
// three-finger tap that the touch hub reports as a back request.
#pragma once

namespace vantor {

struct HostWindowImpl;

// With a menu attached: the touch side of opening it (fingers still down are swallowed, hub
// pointers cancelled, slots freed), then the menu request that the menu takes up. Nothing
// without an attached menu.
void open_menu_from_touch(HostWindowImpl& w);

}  // namespace vantor
