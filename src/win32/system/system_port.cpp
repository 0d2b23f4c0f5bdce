#include "win32/clipboard_port.hpp"
#include "win32/port.hpp"

#ifdef _WIN32
#include "win32/windows/clipboard_port.hpp"
#include "win32/windows/windows_port.hpp"
#else
#include "win32/sim/sim_clipboard.hpp"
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

std::shared_ptr<ClipboardPort> make_system_clipboard_port() {
#ifdef _WIN32
  return std::make_shared<WindowsClipboardPort>();
#else
  // No Windows clipboard here: an in-memory one that only this program sees.
  return std::make_shared<SimClipboard>();
#endif
}

}  // namespace zuli
