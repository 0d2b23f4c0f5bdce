// The capture affinity port of Windows (SetWindowDisplayAffinity).
#pragma once

#include <memory>

#include "capture_exclusion/capture.hpp"

namespace zuli {

std::shared_ptr<CaptureAffinityPort> make_windows_capture_affinity();

}  // namespace zuli
