/*
 * Turns a display rectangle into whole-pixel capture coordinates and rejects a width or height
 * below 1 or above the limit. For example, a width of 0.5 truncates to 0 and fails.
 */
#include "screen_capture/screen_grabber.hpp"

#include "util/saturate.hpp"

namespace zuli {

std::optional<CaptureArea> capture_area(const DisplayRect& rect) {
  CaptureArea area{saturating_i32(rect.left), saturating_i32(rect.top), saturating_i32(rect.width),
                   saturating_i32(rect.height)};
  if (area.width < 1 || area.width > kMaxCaptureSide) return std::nullopt;
  if (area.height < 1 || area.height > kMaxCaptureSide) return std::nullopt;
  return area;
}

}  // namespace zuli
