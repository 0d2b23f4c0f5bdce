// The "layer-ink" event: copied under the presenter lock (the marks only when
// a mark changed, else at most the open stroke), built after it, and held back
// while the page has not yet taken the previous one.
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "layer_fixture.hpp"

namespace zuli {
namespace {

using test_support::LayerTest;
using Strings = std::vector<std::string>;

InkStroke full_stroke(double offset) {
  InkStroke stroke;
  stroke.points.reserve(kMaxStrokePoints);
  for (std::size_t i = 0; i < kMaxStrokePoints; ++i)
    stroke.points.push_back({offset + double(i), double(i % 100)});
  return stroke;
}

// At the ink limits, points added to the open stroke copy that stroke alone;
// a changed mark copies the marks, and the copy owns them.
TEST(InkSnapshot, AtTheInkLimitsOnlyWhatChangedIsCopied) {
  InkState ink;
  for (std::size_t i = 0; i < kMaxMarks; ++i) push_ink_mark(ink, full_stroke(double(i)));
  ink.open_stroke = OpenStroke{
      .last_point_at = {}, .index = kMaxMarks - 1, .origin = {}, .extent = {}, .stroke_id = 1};
  const LayerTickState::SentInk sent{std::nullopt, ink.ink_revision, ink.marks_revision};
  EXPECT_FALSE(take_ink_snapshot(sent, ink, std::nullopt));

  ++ink.ink_revision;  // a point more on the open stroke
  auto open = take_ink_snapshot(sent, ink, std::nullopt);
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->marks);
  ASSERT_TRUE(open->open);
  EXPECT_EQ(open->open->index, kMaxMarks - 1);
  EXPECT_EQ(open->open->points.size(), kMaxStrokePoints);

  remove_ink_mark(ink, 0);
  auto all = take_ink_snapshot(sent, ink, InkWindow{1, 2, 3});
  ASSERT_TRUE(all && all->marks);
  EXPECT_EQ(all->marks->size(), kMaxMarks - 1);
  const std::string before = json::write(ink_event_value(*all));
  clear_ink(ink, ClearReason::Hidden);
  EXPECT_EQ(json::write(ink_event_value(*all)), before);
  EXPECT_EQ(before.rfind(R"({"window":{"x":1.0,"y":2.0,"d":3.0},"marks":[{"type":"stroke",)", 0),
            0u);
}

// While the page is still taking the last ink, changes wait; the next event
// then carries everything that changed meanwhile.
TEST_F(LayerTest, InkWaitsWhileThePageHasNotTakenTheLastEvent) {
  presenter_message(true);
  step();
  (void)desk.take();
  {
    std::lock_guard guard(desk.lock);
    desk.page_busy = true;
  }
  for (double x : {10.0, 20.0}) {
    {
      std::lock_guard guard(presenter().lock);
      push_ink_mark(state().ink, InkStroke{.points = {{x, x}},
                                           .id = std::nullopt,
                                           .width = 6.0,
                                           .color = protocol::InkColor::Red});
    }
    step();
    EXPECT_EQ(desk.take(), Strings{});
  }
  {
    std::lock_guard guard(desk.lock);
    desk.page_busy = false;
  }
  step();
  EXPECT_EQ(
      desk.take(),
      Strings{
          R"(layer-ink {"window":null,"marks":[{"type":"stroke","points":[[10.0,10.0]],"color":"red","width":6.0},{"type":"stroke","points":[[20.0,20.0]],"color":"red","width":6.0}]})"});
  step();
  EXPECT_EQ(desk.take(), Strings{});
}

}  // namespace
}  // namespace zuli
