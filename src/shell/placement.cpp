/*
 * Scales logical sizes by a monitor's factor through scaled_extent and computes positions in 64
 * bits, saturated back to 32. clamp_to_monitor and place_near_pointer share clamp_axis; the corner
 * placement is saturated but not clamped.
 */
#include "shell/placement.hpp"

#include "util/saturate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zuli {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();

// Values past the int32 range become its nearest end, so a far-off monitor never makes a position
// wrap round.
std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp(value, kMin, kMax));
}

// One axis of the clamp: the smaller of the point and the far edge less the
// window's extent, then the larger of that and the near edge.
std::int32_t clamp_axis(std::int64_t point, std::int64_t start, std::int64_t length,
                        std::int64_t extent) {
  // E.g. start 0, length 1920, extent 400: point 1700 becomes min(1700,1520)=1520; an extent of
  // 2000 gives -80, which is raised to the start, 0.
  return saturate(std::max(std::min(point, start + length - extent), start));
}

}  // namespace

std::int32_t scaled_extent(double length, double scale) {
  return std::max(rounded_i32(length * scale), 0);
}

PhysicalPosition clamp_to_monitor(LogicalSize size, PhysicalPosition point,
                                  const Display& monitor) {
  const double s = monitor.scale_factor;
  const auto& b = monitor.bounds;
  return {clamp_axis(point.x, b.position.x, b.size.width, scaled_extent(size.width, s)),
          clamp_axis(point.y, b.position.y, b.size.height, scaled_extent(size.height, s))};
}

PhysicalPosition place_near_pointer(LogicalSize size, PhysicalPosition pointer,
                                    const Display& monitor) {
  // The offset scales with the monitor: 16 logical pixels are 24 at scale 1.5.
  const std::int64_t offset = rounded_i32(kPointerOffset * monitor.scale_factor);
  const double s = monitor.scale_factor;
  const auto& b = monitor.bounds;
  return {
      clamp_axis(pointer.x + offset, b.position.x, b.size.width, scaled_extent(size.width, s)),
      clamp_axis(pointer.y + offset, b.position.y, b.size.height, scaled_extent(size.height, s))};
}

PhysicalPosition place_in_primary_corner(LogicalSize size, const Display& primary) {
  const double s = primary.scale_factor;
  const auto& b = primary.bounds;
  // E.g. bounds starting at x 0 and 1920 wide, with a 300-wide window at scale 1: x = 1920-300-24
  // = 1596, and y = 48.
  const std::int64_t x = std::int64_t(b.position.x) + b.size.width - rounded_i32(size.width * s) -
                         rounded_i32(kFallbackRightMargin * s);
  const std::int64_t y = std::int64_t(b.position.y) + rounded_i32(kFallbackTopMargin * s);
  return {saturate(x), saturate(y)};
}

PhysicalSize physical_size(LogicalSize size, double scale) {
  // scaled_extent is never negative, so the casts keep the value.
  return {static_cast<std::uint32_t>(scaled_extent(size.width, scale)),
          static_cast<std::uint32_t>(scaled_extent(size.height, scale))};
}

}  // namespace zuli
