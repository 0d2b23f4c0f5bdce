// The one place that picks the platform of this operating system.
#include "platform/make_platform.hpp"

#include "input_clock/input_clock.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"

#include "win32/port.hpp"
#include "win32/timer_clock.hpp"

#ifdef _WIN32
#include "platform/windows/windows_platform.hpp"
#else
#include "platform/no_desktop/no_desktop_platform.hpp"
#endif

namespace zuli {

// On Windows the same smoothing object is handed to the platform and returned in the slot, so
// resetting the slot's smoothing resets the one the platform feeds; its glide steps on a step
// clock over the real port.
SystemPlatform make_platform(std::shared_ptr<InputClockState> input_clock) {
#ifdef _WIN32
  auto port = make_system_port();
  auto smoothing =
      std::make_shared<PointerSmoothing>(input_clock, make_step_clock(port, system_clock()));
  auto platform = std::make_shared<WindowsPlatform>(port, system_clock(), input_clock, smoothing);
  return {std::move(platform), std::move(smoothing)};
#else
  // Elsewhere the smoothing steps on the plain system clock, since there is no Win32 port to time
  // it.
  auto smoothing = std::make_shared<PointerSmoothing>(input_clock, system_clock());
  return {std::make_shared<NoDesktopPlatform>(), std::move(smoothing)};
#endif
}

std::shared_ptr<const Clock> make_step_clock(std::shared_ptr<Win32Port> port,
                                             std::shared_ptr<const Clock> base) {
  return std::make_shared<TimerClock>(std::move(port), std::move(base));
}

// Each call on Windows makes a fresh system port and a fresh step clock over it; nothing is shared
// between calls.
std::shared_ptr<const Clock> system_step_clock() {
#ifdef _WIN32
  return make_step_clock(make_system_port(), system_clock());
#else
  return system_clock();
#endif
}

}  // namespace zuli
