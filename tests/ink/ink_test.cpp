// The ink operations the presenter layer uses: the two drawing switches with
// the pen colour, clearing, and closing a stroke that went quiet.
#include "ink/ink.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

TEST(InkTest, DrawModeClampsItsScaleAndChangesOnlyOnADifference) {
  InkState ink;
  log::Capture logs;
  set_draw_mode(ink, 3.0, true);
  EXPECT_EQ(ink.draw_scale, 2.0);
  set_draw_mode(ink, 0.1, true);
  EXPECT_EQ(ink.draw_scale, 0.5);
  const auto revision = ink.ink_revision;
  set_draw_mode(ink, 0.5, true);
  EXPECT_EQ(ink.ink_revision, revision);
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::ink"),
            std::vector<std::string>{"event=draw_mode on=true"})
      << "a change of the scale alone is not logged";
}

TEST(InkTest, ThePenColourLastsWhileEitherSwitchIsOn) {
  InkState ink;
  set_draw_mode(ink, 1.0, true);
  set_slide_draw(ink, true);
  ink.pen_color = protocol::InkColor::Teal;
  set_slide_draw(ink, false);
  EXPECT_EQ(ink.pen_color, protocol::InkColor::Teal);
  set_draw_mode(ink, 1.0, false);
  EXPECT_FALSE(ink.pen_color);
}

TEST(InkTest, ClearingAnEmptyListChangesNothingAndAFullOneIsLogged) {
  InkState ink;
  log::Capture logs;
  clear_ink(ink, ClearReason::Clear);
  EXPECT_EQ(ink.marks_revision, 0u);
  ink.marks.assign(3, InkStroke{});
  clear_ink(ink, ClearReason::Display);
  EXPECT_TRUE(ink.marks.empty());
  EXPECT_EQ(ink.marks_revision, 1u);
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::ink"),
            std::vector<std::string>{"event=ink_cleared reason=display marks=3"});
}

TEST(InkTest, AStrokeClosesAfterTwoQuietSecondsAndSlideDrawingClosesItAtOnce) {
  InkState ink;
  log::Capture logs;
  const Clock::Mono t0{std::chrono::seconds(100)};
  ink.marks.push_back(InkStroke{.points = {{1, 1}, {2, 2}}, .id = {}, .width = 6, .color = {}});
  ink.open_stroke =
      OpenStroke{.last_point_at = t0, .index = 0, .origin = {}, .extent = {}, .stroke_id = 3};
  close_idle_stroke(ink, t0 - 5s);
  close_idle_stroke(ink, t0 + 1999ms);
  EXPECT_TRUE(ink.open_stroke);
  close_idle_stroke(ink, t0 + 2s);
  EXPECT_FALSE(ink.open_stroke);

  ink.open_stroke =
      OpenStroke{.last_point_at = t0, .index = 0, .origin = {}, .extent = {}, .stroke_id = 4};
  set_slide_draw(ink, true);
  EXPECT_FALSE(ink.open_stroke);
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::ink"),
            (std::vector<std::string>{"event=ink_stroke points=2 closed=quiet",
                                      "event=slide_draw on=true",
                                      "event=ink_stroke points=2 closed=slide_draw"}));
}

TEST(InkTest, AStrokeMarkIsWrittenForThePage) {
  const Mark mark =
      InkStroke{.points = {{1.5, 2}}, .id = 9, .width = 4, .color = protocol::InkColor::Amber};
  EXPECT_EQ(json::write(mark_value(mark)),
            R"({"type":"stroke","id":9,"points":[[1.5,2.0]],"color":"amber","width":4.0})");
}

}  // namespace
}  // namespace zuli
