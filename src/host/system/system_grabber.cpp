/*
 * Builds the screen grabber of the build's platform: GDI through a Windows port on Windows, X11
 * elsewhere.
 */
#include "host/system/system_grabber.hpp"

#ifdef _WIN32
#include "host/gdi_grabber.hpp"
#else
#include "host/x11/xcb_screen_port.hpp"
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
