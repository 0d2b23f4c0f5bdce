/*
 * Chooses the grabber when compiling: GDI over a new Windows port, or the X11 grabber of $DISPLAY.
 */
#include "screen_capture/system/system_grabber.hpp"

#ifdef _WIN32
#include "screen_capture/gdi_grabber.hpp"
#else
#include "screen_capture/x11/xcb_screen_port.hpp"
#endif

namespace zuli {

std::shared_ptr<ScreenGrabber> make_system_screen_grabber() {
#ifdef _WIN32
  return std::make_shared<GdiScreenGrabber>(make_windows_gdi_port());
#else
  return make_x11_screen_grabber();
#endif
}

}  // namespace zuli
