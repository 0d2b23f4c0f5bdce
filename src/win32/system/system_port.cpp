#include "win32/port.hpp"

#ifdef _WIN32
#include "win32/windows/windows_port.hpp"
#else
#include "win32/sim/sim_desktop.hpp"
#endif

namespace zuli {

std::shared_ptr<Win32Port> make_system_port() {
#ifdef _WIN32
  return std::make_shared<WindowsPort>();
#else
  // No Windows desktop here: an empty simulated one, with no window in front.
  return std::make_shared<SimDesktop>();
#endif
}

}  // namespace zuli
