/*
 * Converts doubles to 32-bit integers by clamping before the cast, so the cast only ever sees a
 * value inside the target range.
 */
#include "util/saturate.hpp"

#include <cmath>
#include <limits>

namespace zuli {
namespace {

template <typename Int>
Int saturating(double value) {
  if (std::isnan(value)) return 0;
  constexpr Int lo = std::numeric_limits<Int>::min();
  constexpr Int hi = std::numeric_limits<Int>::max();
  // Infinities end here too: 3e9 for int32 gives 2147483647, and -0.5 for uint32 gives 0.
  if (value <= static_cast<double>(lo)) return lo;
  if (value >= static_cast<double>(hi)) return hi;
  return static_cast<Int>(value);
}

}  // namespace

std::int32_t saturating_i32(double value) {
  return saturating<std::int32_t>(value);
}

std::uint32_t saturating_u32(double value) {
  return saturating<std::uint32_t>(value);
}

std::int32_t rounded_i32(double value) {
  // std::round sends halves away from zero, so 2.5 gives 3 and -2.5 gives -3 before clamping.
  return saturating<std::int32_t>(std::round(value));
}

}  // namespace zuli
