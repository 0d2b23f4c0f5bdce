/*
 * Turns a display rectangle given in doubles into an integer capture area. Each value is clamped
 * to the int32 range, and an area with a width or height below 1 or above kMaxCaptureSide is
 * rejected.
 */
#include "host/screen_grabber.hpp"

#include <cmath>
#include <limits>

namespace zuli {

std::int32_t saturating_i32(double value) {
  // NaN maps to 0; in-range values truncate toward zero, so 1.9 gives 1 and a width of 0.5 becomes
  // 0 and is rejected.
  if (std::isnan(value)) return 0;
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (value <= double(lo)) return lo;
  if (value >= double(hi)) return hi;
  return static_cast<std::int32_t>(value);
}

std::optional<CaptureArea> capture_area(const DisplayRect& rect) {
  CaptureArea area{saturating_i32(rect.left), saturating_i32(rect.top), saturating_i32(rect.width),
                   saturating_i32(rect.height)};
  if (area.width < 1 || area.width > kMaxCaptureSide) return std::nullopt;
  if (area.height < 1 || area.height > kMaxCaptureSide) return std::nullopt;
  return area;
}

}  // namespace zuli
