// ScreenGrabber: copies a rectangle of the screen into an RGBA picture. Every
// problem gives the same CaptureFailure, without a log line; callers decide.
// A grabber keeps no state of a capture and may be used from several threads.
#pragma once

#include "picture/picture.hpp"
#include "screen_capture/display_rect.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace zuli {

struct CaptureFailure {
  bool operator==(const CaptureFailure&) const = default;
};

// A capture's picture is a ScreenPicture whose fourth byte is always 255:
// red, green, blue, alpha, exactly 4 * width * height bytes.
using CaptureResult = std::expected<ScreenPicture, CaptureFailure>;

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  virtual CaptureResult capture_region(const DisplayRect& rect) const = 0;
};

// The largest side a capture may have.
inline constexpr std::int32_t kMaxCaptureSide = 16384;

// A capture rectangle in whole pixels.
struct CaptureArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const CaptureArea&) const = default;
};

// Each number truncated to a 32-bit integer (saturating at the limits, NaN
// giving 0); none unless 1 <= width, height <= kMaxCaptureSide.
std::optional<CaptureArea> capture_area(const DisplayRect& rect);

}  // namespace zuli
