#include "inserter/make_platform.hpp"

#include "inserter/windows/windows_platform.hpp"
#include "win32/port.hpp"

namespace zuli {

std::shared_ptr<Platform> make_platform() {
  return std::make_shared<WindowsPlatform>(make_system_port(), system_clock());
}

}  // namespace zuli
