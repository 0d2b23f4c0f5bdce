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
  // No Windows desktop here: an empty simulated one, with no window in front,
  // that takes no injected input and keeps no record of it.
  auto desk = std::make_shared<SimDesktop>();
  desk->accept_events = 0;
  desk->keep_input_record = false;
  return desk;
#endif
}

}  // namespace zuli
