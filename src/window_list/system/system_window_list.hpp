// The window list of this operating system's desktop.
#pragma once

#include <memory>

#include "window_list/window_list.hpp"

namespace zuli {

// Windows: the Win32 port; elsewhere: the X server of $DISPLAY (empty lists
// while there is none).
std::shared_ptr<WindowListPort> make_system_window_list();

}  // namespace zuli
