// The size a page asks its own window to take (the page bridge's setSize), as
// both shells take it: logical pixels, each a number from 1 to 16384, rounded
// to a whole pixel. The window's inner size becomes that size at the window's
// scale, smaller or larger than before.
#pragma once

#include "shell/shell.hpp"

#include <expected>
#include <string>

namespace zuli {

struct PageSize {
  int width = 0;
  int height = 0;
};

std::expected<PageSize, std::string> page_size(double width, double height);

// The window's inner size in physical pixels for a page size at `scale`.
PhysicalSize page_physical_size(PageSize size, double scale);

}  // namespace zuli
