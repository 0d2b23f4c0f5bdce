// The one place that picks the screen grabber of this operating system.
#pragma once

#include "screen_capture/screen_grabber.hpp"

#include <memory>

namespace zuli {

// GDI on Windows; elsewhere the X server named by $DISPLAY.
std::shared_ptr<ScreenGrabber> make_system_screen_grabber();

}  // namespace zuli
