// Where a window goes on a monitor: the pixel arithmetic of placing a window of
// a logical size next to a point, kept inside a monitor, or in the primary
// monitor's top-right corner. Pure: the shell's questions are asked elsewhere.
#pragma once

#include "shell/shell.hpp"

#include <cstdint>

namespace zuli {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// Right and down from the pointer, in logical pixels.
inline constexpr double kPointerOffset = 16;
// From the primary monitor's right and top edges when the pointer is unknown.
inline constexpr double kFallbackRightMargin = 24;
inline constexpr double kFallbackTopMargin = 48;

// A logical length at a scale as physical pixels: rounded_i32(length x scale)
// (util/saturate.hpp), at least 0.
std::int32_t scaled_extent(double length, double scale);

// The window's top-left corner at the point, moved left or up only as far as
// needed for a window of this logical size to stay on the monitor; a window
// larger than the monitor meets its left or top edge.
PhysicalPosition clamp_to_monitor(LogicalSize size, PhysicalPosition point, const Display& monitor);
// The corner 16 logical pixels right of and below the pointer, kept on its
// monitor.
PhysicalPosition place_near_pointer(LogicalSize size, PhysicalPosition pointer,
                                    const Display& monitor);
// The primary monitor's top-right corner, 24 logical pixels from the right edge
// and 48 from the top; not clamped.
PhysicalPosition place_in_primary_corner(LogicalSize size, const Display& primary);
// The physical size that keeps a logical size at a scale.
PhysicalSize physical_size(LogicalSize size, double scale);

}  // namespace zuli
