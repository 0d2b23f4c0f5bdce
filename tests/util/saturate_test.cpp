/*
 * Checks converting a double to a 32-bit integer: the value is truncated toward zero (or, for the
 * rounded form, rounded with halves going away from zero), then clamped to the target type's
 * range, and NaN becomes 0.
 */
#include "util/saturate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zuli {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(SaturateTest, SignedTruncationSaturatesAndNanIsZero) {
  struct Case {
    double in;
    std::int32_t out;
  };
  // 2147483647.5 truncates past the top of the range and saturates to kMax, while -2147483648.0 is
  // exactly kMin.
  for (const Case& c :
       {Case{2.9, 2}, Case{-2.9, -2}, Case{kNan, 0}, Case{1e12, kMax}, Case{-1e12, kMin},
        Case{kInf, kMax}, Case{-kInf, kMin}, Case{2147483647.5, kMax}, Case{-2147483648.0, kMin}})
    EXPECT_EQ(saturating_i32(c.in), c.out) << c.in;
}

TEST(SaturateTest, UnsignedTruncationStopsAtZeroAndTheTop) {
  struct Case {
    double in;
    std::uint32_t out;
  };
  // Negative inputs stop at zero instead of wrapping around.
  for (const Case& c :
       {Case{1920.7, 1920u}, Case{-5.0, 0u}, Case{kNan, 0u}, Case{1e12, 4294967295u},
        Case{kInf, 4294967295u}, Case{-kInf, 0u}, Case{4294967295.0, 4294967295u}})
    EXPECT_EQ(saturating_u32(c.in), c.out) << c.in;
}

TEST(SaturateTest, RoundingTakesHalvesAwayFromZeroBeforeSaturating) {
  // Halves round away from zero in both directions; 2.49 rounds down to 2.
  EXPECT_EQ(rounded_i32(2.5), 3);
  EXPECT_EQ(rounded_i32(-2.5), -3);
  EXPECT_EQ(rounded_i32(2.49), 2);
  EXPECT_EQ(rounded_i32(kNan), 0);
  EXPECT_EQ(rounded_i32(1e12), kMax);
  EXPECT_EQ(rounded_i32(-kInf), kMin);
}

}  // namespace
}  // namespace zuli
