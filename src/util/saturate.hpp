// Floating-point numbers as fixed-width integers without undefined behaviour:
// values beyond the range give its nearest end and not-a-number gives 0.
#pragma once

#include <cstdint>

namespace zuli {

// Truncated toward zero into the signed 32-bit range.
std::int32_t saturating_i32(double value);
// Truncated toward zero into 0 .. 4294967295.
std::uint32_t saturating_u32(double value);
// Rounded to the nearest integer (halves away from zero), then saturated to
// the signed 32-bit range.
std::int32_t rounded_i32(double value);

}  // namespace zuli
