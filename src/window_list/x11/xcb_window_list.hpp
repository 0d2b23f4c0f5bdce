// The WindowListPort of an X11 desktop, over XCB (errors come back as values,
// so no process-wide error handler is involved). The window manager's
// stacking list gives the top-level windows, WM_CLASS their class and
// _NET_ACTIVE_WINDOW the foreground window.
#pragma once

#include <memory>
#include <string>

#include "window_list/window_list.hpp"

namespace zuli {

// The port of the X server named like $DISPLAY (empty: $DISPLAY itself). It
// connects at the first request and again after the connection broke; without
// a server every list is empty. Any thread may use it.
std::shared_ptr<WindowListPort> make_x11_window_list_port(std::string display_name = {});

}  // namespace zuli
