// The X11ScreenPort of a real X server, over XCB (its errors come back as
// values, so a refused GetImage never reaches a process-wide error handler).
#pragma once

#include "screen_capture/x11_grabber.hpp"

#include <memory>
#include <string>

namespace zuli {

// The port of the X server named like $DISPLAY (empty: $DISPLAY itself). It
// connects at the first request and again after the connection broke; any
// thread may use it.
std::shared_ptr<X11ScreenPort> make_x11_screen_port(std::string display_name = {});

// A grabber of that server's root window.
std::shared_ptr<ScreenGrabber> make_x11_screen_grabber(std::string display_name = {});

}  // namespace zuli
