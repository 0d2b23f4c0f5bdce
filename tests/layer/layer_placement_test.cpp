// Where the layer goes: the slide show's display, the full-screen foreground
// window's display, else the display under or nearest the pointer; and the
// next display for the phone's slide_screen_next.
#include "layer/layer_placement.hpp"

#include <gtest/gtest.h>

#include "layer_fixture.hpp"

namespace zuli {
namespace {

using test_support::FakeDesk;

using test_support::kLeft;
using test_support::kRight;

// The shared edge at x 1920 goes to the right display, so a display holds the x range from its
// left edge up to, but not including, left plus width. A point outside every display takes the
// nearest one, and a tie goes to the earlier one. Traced with the 100-wide squares: (150, 50) is
// 50 from each and gets index 0, while (250, 150) is 50 below the second but 150 across and 50
// below the first, so it gets index 1.
TEST(LayerPlacementTest, MonitorAtPoint) {
  const std::vector<ScreenRect> two{kLeft.rect(), kRight.rect()};
  struct Case {
    double x, y;
    std::vector<ScreenRect> rects;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {10, 10, {}, std::nullopt},
      {1919.5, 10, two, 0},
      {1920, 10, two, 1},   // the shared edge belongs to the right display
      {-50, 5000, two, 0},  // outside both: the nearer one
      {5000, -3, two, 1},
      {250, 150, {{0, 0, 100, 100}, {200, 0, 100, 100}}, 1},
      {150, 50, {{0, 0, 100, 100}, {200, 0, 100, 100}}, 0},  // equal distance: the first
      {9999, 9999, {{0, 0, 100, 100}}, 0},                   // one display: that one
  };
  for (const Case& c : cases)
    EXPECT_EQ(monitor_at_point(c.x, c.y, c.rects), c.want) << c.x << "," << c.y;
}

// The result is an index into the displays, not into the candidates. Candidates are tried in
// order, and the first that is within one pixel of a display in x, y, width and height decides. So
// {1921, -1, 2559, 1441} matches kRight, while a field off by two, such as x 1922 or height 1082,
// matches nothing.
TEST(LayerPlacementTest, SameRectAllowsOnePixelInEachField) {
  const std::vector<ScreenRect> displays{kLeft.rect(), kRight.rect()};
  struct Case {
    std::vector<ScreenRect> candidates;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {{{1921, -1, 2559, 1441}}, 1},
      {{{1922, 0, 2560, 1440}}, std::nullopt},
      {{{0, 0, 1920, 1082}}, std::nullopt},
      {{{100, 100, 800, 600}, {1, 1, 1919, 1079}}, 0},
      {{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}, 0},  // the first candidate wins
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(same_rect(displays, c.candidates), c.want);
  // With no displays, even an exact candidate gives no index.
  EXPECT_EQ(same_rect({}, std::vector<ScreenRect>{kLeft.rect()}), std::nullopt);
}

class PlaceTest : public ::testing::Test {
 protected:
  // Both displays, so placement can choose between index 0 and index 1.
  PlaceTest() { desk.displays = {kLeft, kRight}; }
  FakeDesk desk;
};

TEST_F(PlaceTest, AFullScreenShowOnTheSecondDisplayWinsOverThePointer) {
  desk.pointer = DeskPointer{100, 100};
  desk.windows = {{1920, 0, 2560, 1440}};
  const auto placement = place_layer_window(desk);
  ASSERT_TRUE(placement);
  // The logical size is the pixel size over the scale: 2560 by 1440 at scale 2 gives 1280 by 720.
  // The slot counts all displays.
  EXPECT_EQ(*placement,
            (LayerPlacement{
                .screen = {.rect = kRight.rect(), .logical_width = 1280, .logical_height = 720},
                .slot = {.index = 1, .count = 2}}));
}

TEST_F(PlaceTest, AWindowedShowOrAnOffWindowLeavesItToThePointer) {
  desk.pointer = DeskPointer{2000, 100};
  // Neither window fits a display within one pixel: the second is two pixels short. So the pointer
  // at x 2000, on the right display, decides.
  desk.windows = {{100, 100, 1024, 768}, {0, 0, 1920, 1078}};
  const auto placement = place_layer_window(desk);
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->slot.index, 1u);
}

TEST_F(PlaceTest, NoPointerNoMatchNoLayerOrNoDisplayGivesNone) {
  desk.pointer.reset();
  EXPECT_FALSE(place_layer_window(desk));
  desk.windows = {{0, 0, 1920, 1080}};
  // With no pointer, only a full-screen window can place the layer.
  EXPECT_EQ(place_layer_window(desk)->slot.index, 0u) << "a match needs no pointer";
  desk.has_layer = false;
  EXPECT_FALSE(place_layer_window(desk));
  desk.has_layer = true;
  desk.displays.clear();
  desk.pointer = DeskPointer{1, 1};
  // With no displays there is nothing to place on, even with a readable pointer.
  EXPECT_FALSE(place_layer_window(desk));
}

TEST_F(PlaceTest, NextDisplayWrapsAndStartsFromTheFirstForAnUnknownOne) {
  const LayerDisplay third{-1280, 0, 1280, 1024, 1};
  desk.displays = {kLeft, kRight, third};
  // The third display is the last at index 2, so its next wraps to 0. A rect that matches no
  // display, or none at all, starts again at 0.
  EXPECT_EQ(next_layer_display(desk, third.rect())->slot, (SlideScreenSlot{0, 3}));
  EXPECT_EQ(next_layer_display(desk, kLeft.rect())->slot, (SlideScreenSlot{1, 3}));
  EXPECT_EQ(next_layer_display(desk, ScreenRect{5, 5, 5, 5})->slot, (SlideScreenSlot{0, 3}));
  EXPECT_EQ(next_layer_display(desk, std::nullopt)->slot, (SlideScreenSlot{0, 3}));
  desk.displays.clear();
  EXPECT_FALSE(next_layer_display(desk, std::nullopt));
  desk.displays = {kLeft};
  desk.has_layer = false;
  EXPECT_FALSE(next_layer_display(desk, std::nullopt));
}

TEST(LayerPlacementTest, SlideScreenNumbersAreClampedForThePhone) {
  // Traced: {0, 0} gives count 1 and current 0, {69, 70} gives count 64 and current 63, and {2, 3}
  // gives count 3 and current 2. The input is index then count; the output is count then current.
  EXPECT_EQ(clamp_screens({0, 0}), (ClampedScreens{1, 0}));
  EXPECT_EQ(clamp_screens({69, 70}), (ClampedScreens{64, 63}));
  EXPECT_EQ(clamp_screens({2, 3}), (ClampedScreens{3, 2}));
}

}  // namespace
}  // namespace zuli
