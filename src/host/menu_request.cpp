#include "host/menu_request.h"

#include "host/host_window_impl.h"
#include "host/touch/touch_input.h"

namespace vantor {

// Opening the menu swallows the fingers still down, cancels the hub's pointers and frees the
// pointer slots.
void touch_release_for_menu(HostWindowImpl& w) { touch_menu_opened(w); }

}  // namespace vantor
