// A rectangle of the virtual screen in physical pixels: a display's bounds or
// work area, and the region a screen grabber captures.
#pragma once

namespace zuli {

struct DisplayRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  bool operator==(const DisplayRect&) const = default;
};

}  // namespace zuli
