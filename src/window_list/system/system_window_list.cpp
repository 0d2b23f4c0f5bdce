/*
 * Picks the desktop's window list at build time: the Win32 port on Windows, otherwise the X11 port
 * of $DISPLAY.
 */
#include "window_list/system/system_window_list.hpp"

#ifndef _WIN32
#include "window_list/x11/xcb_window_list.hpp"
#endif

namespace zuli {

std::shared_ptr<WindowListPort> make_system_window_list() {
#ifdef _WIN32
  return make_windows_window_list_port();
#else
  return make_x11_window_list_port();
#endif
}

}  // namespace zuli
