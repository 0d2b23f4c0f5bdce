#include "shell/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zuli {
namespace {

Display monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
  return Display{"m", {{x, y}, {w, h}}, {{x, y}, {w, h}}, scale};
}

TEST(Placement, ScaledExtentsRoundAndStayNonNegative) {
  EXPECT_EQ(scaled_extent(-10, 1.5), 0);
  EXPECT_EQ(scaled_extent(444, 1.5), 666);
}

TEST(Placement, NearThePointerAtEachScale) {
  struct Case {
    double scale;
    PhysicalPosition pointer;
    PhysicalPosition expected;
  };
  // A 444 x 69 logical bubble on a 1920 x 1080 monitor at (0, 0).
  const Case cases[] = {
      // Near the top-left: 16 logical pixels right of and below the pointer.
      {1.0, {100, 100}, {116, 116}},
      {1.5, {100, 100}, {124, 124}},
      {2.0, {100, 100}, {132, 132}},
      // Near the bottom-right: the window's edges meet the monitor's.
      {1.0, {1900, 1070}, {1920 - 444, 1080 - 69}},
      {1.5, {1900, 1070}, {1920 - 666, 1080 - 104}},  // 69 x 1.5 = 103.5 -> 104
      {2.0, {1900, 1070}, {1920 - 888, 1080 - 138}},
  };
  for (const auto& c : cases) {
    const auto placed =
        place_near_pointer({444, 69}, c.pointer, monitor(0, 0, 1920, 1080, c.scale));
    EXPECT_EQ(placed, c.expected) << "scale " << c.scale << " pointer " << c.pointer.x;
  }
}

TEST(Placement, OnASecondMonitorLeftOfThePrimary) {
  const Display left = monitor(-2560, -200, 2560, 1440, 1.5);
  EXPECT_EQ(place_near_pointer({444, 69}, {-10, 1230}, left),
            (PhysicalPosition{-666, -200 + 1440 - 104}));
  EXPECT_EQ(place_near_pointer({444, 69}, {-2560, -200}, left), (PhysicalPosition{-2536, -176}));
}

TEST(Placement, ClampMovesLeftOrUpOnlyAsFarAsNeeded) {
  struct Case {
    double scale;
    PhysicalPosition point;
    PhysicalPosition expected;
  };
  // A 484 x 140 logical card.
  const Case cases[] = {
      {1.0, {300, 200}, {300, 200}},
      {1.0, {1800, 1000}, {1920 - 484, 1080 - 140}},
      {1.5, {1800, 1000}, {1920 - 726, 1080 - 210}},
      {2.0, {1800, 1000}, {1920 - 968, 1080 - 280}},
      {2.0, {1000, 500}, {952, 500}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clamp_to_monitor({484, 140}, c.point, monitor(0, 0, 1920, 1080, c.scale)), c.expected)
        << "scale " << c.scale;
  // Larger than the monitor: the left and top edges meet the monitor's.
  EXPECT_EQ(clamp_to_monitor({3000, 2000}, {500, 500}, monitor(10, 20, 1920, 1080, 1.0)),
            (PhysicalPosition{10, 20}));
}

TEST(Placement, PrimaryCornerWhenThePointerIsUnknown) {
  struct Case {
    double scale;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      {1.0, {1452, 48}},             // 1920 - 444 - 24
      {1.5, {1920 - 666 - 36, 72}},  // 24 x 1.5, 48 x 1.5
      {2.0, {1920 - 888 - 48, 96}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(place_in_primary_corner({444, 69}, monitor(0, 0, 1920, 1080, c.scale)), c.expected)
        << "scale " << c.scale;
  // Not clamped: a window wider than the monitor starts left of it.
  EXPECT_EQ(place_in_primary_corner({2000, 10}, monitor(0, 0, 1920, 1080, 1.0)).x, -104);
}

TEST(Placement, LogicalSizeAtAScale) {
  EXPECT_EQ(physical_size({484, 140}, 2.0), (PhysicalSize{968, 280}));
  EXPECT_EQ(physical_size({484, 140}, 1.5), (PhysicalSize{726, 210}));
  EXPECT_EQ(physical_size({444, 69}, 1.5), (PhysicalSize{666, 104}));
}

}  // namespace
}  // namespace zuli
