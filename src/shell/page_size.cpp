/*
 * Validates a page's requested logical size and scales it to physical pixels through placement's
 * physical_size.
 */
#include "shell/page_size.hpp"

#include "shell/placement.hpp"

#include <cmath>

namespace zuli {

std::expected<PageSize, std::string> page_size(double width, double height) {
  // The negated form also rejects NaN; within range, lround takes 1.5 to 2.
  if (!(width >= 1 && width <= 16384) || !(height >= 1 && height <= 16384))
    return std::unexpected(std::string("a size is two numbers from 1 to 16384"));
  return PageSize{int(std::lround(width)), int(std::lround(height))};
}

PhysicalSize page_physical_size(PageSize size, double scale) {
  return physical_size(LogicalSize{double(size.width), double(size.height)}, scale);
}

}  // namespace zuli
