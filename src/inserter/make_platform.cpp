#include "inserter/make_platform.hpp"

#include "input_clock/input_clock.hpp"
#include "input_clock/pointer_smoother.hpp"
#include "inserter/windows/windows_platform.hpp"
#include "win32/port.hpp"

namespace zuli {

std::shared_ptr<Platform> make_platform() {
  auto input_clock = input_clock_state();
  // The "pointer-smooth" thread that steps the record is not started yet:
  // until it is, pointer moves gather in the record's target.
  auto smoothing = std::make_shared<PointerSmoothing>(input_clock, nullptr);
  return std::make_shared<WindowsPlatform>(make_system_port(), system_clock(), input_clock,
                                           smoothing);
}

}  // namespace zuli
