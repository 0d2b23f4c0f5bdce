// The Platform of this operating system, made once when Core is built.
#pragma once

#include <memory>

#include "inserter/platform.hpp"

namespace zuli {

class InputClockState;
class PointerSmoothing;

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

}  // namespace zuli
