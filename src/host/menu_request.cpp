#include "host/menu_request.h"

#include "host/host_window.h"
#include "host/host_window_impl.h"
#include "host/touch/touch_input.h"

namespace vantor {

void open_menu_from_touch(HostWindowImpl& w) {
    if (!w.menu) return;
    touch_menu_opened(w);
    host_window_request_menu();
}

}  // namespace vantor
