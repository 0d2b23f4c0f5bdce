// The Platform of this operating system, made once when Core is built.
#pragma once

#include <memory>

#include "platform/platform.hpp"
#include "util/clock.hpp"

namespace zuli {

class InputClockState;
class PointerSmoothing;
class Win32Port;

struct SystemPlatform {
  std::shared_ptr<Platform> platform;
  // The pointer-smoothing slot the platform feeds (Core's, for resetting the
  // remote pointer); it stays empty where the platform moves no pointer.
  std::shared_ptr<PointerSmoothing> pointer_smoothing;
};

// Windows: the Windows platform on the real Win32 port, its pointer glide timed
// by a high-resolution waitable timer. Elsewhere: a platform without desktop
// input (no accessibility permission, every typing "untrusted").
SystemPlatform make_platform(std::shared_ptr<InputClockState> input_clock);

// The clock of a thread that steps every few milliseconds (the pointer glide,
// the presenter layer's tick): its sleeps wait on a high-resolution waitable
// timer of `port`, because the default timer of Windows rounds a 16 ms sleep
// up to about 31 ms. Its instants are those of `base`.
std::shared_ptr<const Clock> make_step_clock(std::shared_ptr<Win32Port> port,
                                             std::shared_ptr<const Clock> base);
// That clock over the real port on Windows; the system clock elsewhere.
std::shared_ptr<const Clock> system_step_clock();

}  // namespace zuli
