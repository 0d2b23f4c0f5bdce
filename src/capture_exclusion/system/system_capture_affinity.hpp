// The capture affinity port of this operating system.
#pragma once

#include <memory>

#include "capture_exclusion/capture.hpp"

namespace zuli {

// Windows: SetWindowDisplayAffinity. Elsewhere the shell's windows have no
// Win32 handle, so every window is reported without one.
std::shared_ptr<CaptureAffinityPort> make_system_capture_affinity();

}  // namespace zuli
