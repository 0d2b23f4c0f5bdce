// The ink operations: strokes with their limits, the list of marks, the two
// drawing switches with the pen colour, clearing, closing a stroke that went
// quiet, refusals folded into runs and the marks as the page reads them.
#include "ink/ink.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "json/json.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

// Scale 3.0 clamps down to 2.0 and 0.1 clamps up to 0.5. Repeating the same switch and scale must
// leave ink_revision as it was.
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
  // Only the first call, which turned the switch on, writes a line. The second call changed only
  // the scale, and the third changed nothing.
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::ink"),
            std::vector<std::string>{"event=draw_mode on=true"})
      << "a change of the scale alone is not logged";
}

// The pen colour survives turning slide drawing off while draw mode is still on. It is cleared
// only once both switches are off.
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

// Clearing an empty list gives no revision bump and no log line, since the capture holds only one
// line.
TEST(InkTest, ClearingAnEmptyListChangesNothingAndAFullOneIsLogged) {
  InkState ink;
  log::Capture logs;
  clear_ink(ink, ClearReason::Clear);
  EXPECT_EQ(ink.marks_revision, 0u);
  ink.marks.assign(3, InkStroke{});
  // The three marks are removed with a single marks_revision bump, and the line names the reason
  // and how many marks went.
  clear_ink(ink, ClearReason::Display);
  EXPECT_TRUE(ink.marks.empty());
  EXPECT_EQ(ink.marks_revision, 1u);
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::ink"),
            std::vector<std::string>{"event=ink_cleared reason=display marks=3"});
}

// close_idle_stroke compares the given instant with last_point_at. An instant before it (t0 - 5s)
// and one 1999 ms after it keep the stroke open. Exactly 2 s after closes it, so the limit is
// inclusive.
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
  // Each closing line counts the points of the mark at open_stroke.index (two here) and names the
  // cause. Turning slide drawing on logs its own line before the line for the stroke it closed.
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::ink"),
            (std::vector<std::string>{"event=ink_stroke points=2 closed=quiet",
                                      "event=slide_draw on=true",
                                      "event=ink_stroke points=2 closed=slide_draw"}));
}

// Builds a message with the given stroke id and phase and the given number of default-constructed
// points, for tests where only the count matters.
protocol::Ink stroke_message(std::uint32_t id, protocol::StrokePhase phase, std::size_t points) {
  return protocol::Ink{
      .stroke = id, .phase = phase, .points = std::vector<protocol::Point>(points)};
}

constexpr auto kStart = protocol::StrokePhase::Start;
constexpr auto kMove = protocol::StrokePhase::Move;
constexpr auto kEnd = protocol::StrokePhase::End;
// The first pair is the area's origin and the second its size, so a point (x, y) in [0, 1] lands
// at (100 + 200x, 50 + 100y).
const DrawingArea kArea{{100, 50}, {200, 100}};
const Clock::Mono kT0{std::chrono::seconds(10)};

// Counts the points in the open stroke's mark. value() and at() throw when there is no open stroke
// or its index is out of range, so a broken state fails the test.
std::size_t open_points(const InkState& ink) {
  return std::get<InkStroke>(ink.marks.at(ink.open_stroke.value().index)).points.size();
}

// With kArea, (0.5, 0.5) maps to (200, 100). A NaN or -inf x becomes 0 and gives 100. An inf y and
// the finite 2 both clamp to 1 and give 150. Coordinates are held to [0, 1] before mapping.
TEST(InkTest, PointsMapThroughTheAreaOfTheirStrokesStartWithNonFiniteOnesClamped) {
  InkState ink;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  protocol::Ink start{.stroke = 1, .phase = kStart, .points = {{0.5, 0.5}, {nan, inf}, {-inf, 2}}};
  handle_ink(ink, start, 7, kArea,
             {.size = protocol::MarkSize::L, .color = protocol::InkColor::Blue}, kT0);
  // A later area does not move the open stroke's points.
  protocol::Ink move{.stroke = 1, .phase = kMove, .points = {{1, 0}}};
  // This move maps through the start's area, not the unit area passed here, so (1, 0) becomes
  // (300, 50).
  handle_ink(ink, move, 7, DrawingArea{{0, 0}, {1, 1}}, {}, kT0);
  ASSERT_EQ(ink.marks.size(), 1u);
  // Size L is expected to give width 9. The stroke takes the id 7 and the pointer colour passed
  // with its start.
  EXPECT_EQ(std::get<InkStroke>(ink.marks[0]),
            (InkStroke{.points = {{200, 100}, {100, 150}, {100, 150}, {300, 50}},
                       .id = 7,
                       .width = 9,
                       .color = protocol::InkColor::Blue}));

  // The pen colour wins over the pointer's; a draw-mode stroke has no id.
  ink.pen_color = protocol::InkColor::Teal;
  // No id and no pointer colour are passed here, yet the stroke still starts and takes its colour
  // from pen_color.
  handle_ink(ink, stroke_message(2, kStart, 1), std::nullopt, kArea, {}, kT0);
  const auto& second = std::get<InkStroke>(ink.marks.at(1));
  EXPECT_EQ(second.color, protocol::InkColor::Teal);
  EXPECT_FALSE(second.id);
}

TEST(InkTest, AStrokeHoldsAtMost2048PointsFromItsFirstMessageOn) {
  InkState ink;
  log::Capture logs;
  handle_ink(ink, stroke_message(1, kStart, 2040), 1, kArea, {}, kT0);
  const auto revision = ink.ink_revision;
  // The cap applies to the running total: after 2040 points, only 8 of these 10 fit, reaching
  // 2048.
  handle_ink(ink, stroke_message(1, kMove, 10), 1, kArea, {}, kT0);
  EXPECT_EQ(open_points(ink), 2048u);
  EXPECT_EQ(ink.ink_revision, revision + 1);
  handle_ink(ink, stroke_message(1, kMove, 10), 1, kArea, {}, kT0 + 1s);
  EXPECT_EQ(ink.ink_revision, revision + 1) << "nothing was added";
  EXPECT_EQ(ink.open_stroke->last_point_at, kT0 + 1s) << "a full stroke is still refreshed";
  // Ending the full stroke logs its final count, which is still 2048.
  handle_ink(ink, stroke_message(1, kEnd, 1), 1, kArea, {}, kT0);
  EXPECT_FALSE(ink.open_stroke);

  // A start of 3000 is cut to 2048 at once, and the cut logs nothing; this stroke is still open
  // when the test ends.
  handle_ink(ink, stroke_message(2, kStart, 3000), 2, kArea, {}, kT0);
  EXPECT_EQ(open_points(ink), 2048u);
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::ink"),
            std::vector<std::string>{"event=ink_stroke points=2048 closed=end"});
}

TEST(InkTest, ANewStartClosesTheOpenStrokeAndAStrangeMoveIsRefused) {
  InkState ink;
  log::Capture logs;
  handle_ink(ink, stroke_message(8, kStart, 3), 8, kArea, {}, kT0);
  // Start 9 closes stroke 8, logged as closed=new.
  handle_ink(ink, stroke_message(9, kStart, 1), 9, kArea, {}, kT0);
  // A move for stroke 7, which is not the open stroke, is refused as unknown_stroke and leaves
  // stroke 9 open.
  handle_ink(ink, stroke_message(7, kMove, 1), 7, kArea, {}, kT0);
  // With no drawing area, start 10 still closes stroke 9 first and is only then refused as
  // no_cursor. That leaves two marks and nothing open.
  handle_ink(ink, stroke_message(10, kStart, 1), 10, std::nullopt, {}, kT0);
  EXPECT_EQ(ink.marks.size(), 2u);
  EXPECT_FALSE(ink.open_stroke);
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::ink"),
            (std::vector<std::string>{"event=ink_stroke points=3 closed=new",
                                      "event=ink_dropped reason=unknown_stroke stroke=7",
                                      "event=ink_stroke points=1 closed=new",
                                      "event=ink_dropped reason=no_cursor stroke=10"}));
}

TEST(InkTest, The201stMarkDropsTheOldestAndMovesTheOpenStroke) {
  // open_at is the open stroke's index before the push, and after is the index expected
  // afterwards, or none when its mark was the one dropped.
  struct Case {
    std::size_t open_at;
    std::optional<std::size_t> after;
  };
  for (const Case c : {Case{0, std::nullopt}, Case{5, 4}}) {
    InkState ink;
    // Mark i holds the single point (i, 0), so the front's x shows how many marks were dropped.
    for (std::size_t i = 0; i < kMaxMarks; ++i)
      push_ink_mark(ink, InkStroke{.points = {{double(i), 0}}, .id = {}, .width = 6, .color = {}});
    ink.open_stroke = OpenStroke{
        .last_point_at = kT0, .index = c.open_at, .origin = {}, .extent = {}, .stroke_id = 1};
    log::Capture logs;
    const auto revision = ink.marks_revision;
    // One mark past kMaxMarks drops the front. The count stays at kMaxMarks, marks_revision bumps
    // once, and no info line is written. An open stroke further on shifts down by one.
    push_ink_mark(ink, ShapeMark{});
    EXPECT_EQ(ink.marks.size(), kMaxMarks);
    EXPECT_EQ(std::get<InkStroke>(ink.marks.front()).points.front().x, 1.0);
    EXPECT_EQ(ink.marks_revision, revision + 1);
    EXPECT_EQ(ink.open_stroke ? std::optional(ink.open_stroke->index) : std::nullopt, c.after);
    EXPECT_TRUE(logs.texts(log::Level::info, "zuli_desktop_lib::ink").empty());
  }
}

TEST(InkTest, RepeatedRefusalsFoldIntoARun) {
  InkState ink;
  log::Capture logs;
  // The first refusal of a run is logged in full, and the four repeats with the same reason and
  // stroke are held back. When a refusal with another reason arrives, a run line with count=5
  // (which includes the first) goes out before it.
  for (int i = 0; i < 5; ++i) note_ink_dropped(ink, InkDrop::SlideOff, 3);
  note_ink_dropped(ink, InkDrop::NoCursor, 4);
  // A new stroke with the same reason starts a new line, and a run of one writes no run line.
  note_ink_dropped(ink, InkDrop::NoCursor, 5);
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::ink"),
            (std::vector<std::string>{"event=ink_dropped reason=slide_off stroke=3",
                                      "event=ink_dropped_run reason=slide_off stroke=3 count=5",
                                      "event=ink_dropped reason=no_cursor stroke=4",
                                      "event=ink_dropped reason=no_cursor stroke=5"}));
}

TEST(InkTest, RemovingAMarkKeepsTheOpenStrokeOnItsOwnMark) {
  InkState ink;
  for (int i = 0; i < 3; ++i) push_ink_mark(ink, InkStroke{});
  ink.open_stroke =
      OpenStroke{.last_point_at = kT0, .index = 2, .origin = {}, .extent = {}, .stroke_id = 1};
  // Removing a mark before the open stroke's mark moves its index down, from 2 to 1.
  remove_ink_mark(ink, 0);
  EXPECT_EQ(ink.open_stroke->index, 1u);
  // Removing the open stroke's own mark clears open_stroke.
  remove_ink_mark(ink, 1);
  EXPECT_FALSE(ink.open_stroke);
  EXPECT_EQ(ink.marks.size(), 1u);
}

TEST(InkTest, AStrokeMarkIsWrittenForThePage) {
  const Mark mark =
      InkStroke{.points = {{1.5, 2}}, .id = 9, .width = 4, .color = protocol::InkColor::Amber};
  // mark_value writes the type first and then the fields in a fixed order for each mark kind.
  // Doubles come out with a decimal point (4 as 4.0), while the id stays an integer.
  EXPECT_EQ(json::write(mark_value(mark)),
            R"({"type":"stroke","id":9,"points":[[1.5,2.0]],"color":"amber","width":4.0})");
  const Mark shape = ShapeMark{.x = 1,
                               .y = 2,
                               .w = 3,
                               .h = 3,
                               .width = 6,
                               .kind = protocol::InkShapeKind::Check,
                               .color = protocol::InkColor::Lilac};
  EXPECT_EQ(
      json::write(mark_value(shape)),
      R"({"type":"shape","kind":"check","rect":{"x":1.0,"y":2.0,"w":3.0,"h":3.0},"color":"lilac","width":6.0})");
  const Mark box = FigureMark{.geom = FigureBox{.cx = 1, .cy = 2, .w = 3, .h = 4, .rot = -90},
                              .width = 9,
                              .id = 5,
                              .key = protocol::ShapeKey::Circle,
                              .color = protocol::InkColor::Red,
                              .variant = protocol::ShapeVariant::Rounded};
  EXPECT_EQ(
      json::write(mark_value(box)),
      R"({"type":"figure","id":5,"key":"circle","variant":"rounded","color":"red","width":9.0,"geom":{"box":{"cx":1.0,"cy":2.0,"w":3.0,"h":4.0,"rot":-90.0}}})");
  const Mark ends = FigureMark{
      .geom =
          FigureEnds{.a = {1, 2}, .b = {3, std::numeric_limits<double>::infinity()}, .bend = 0.5},
      .width = 4,
      .id = 6,
      .key = protocol::ShapeKey::Arrow,
      .color = protocol::InkColor::Teal,
      .variant = protocol::ShapeVariant::Curved};
  // The infinite coordinate in b is written as null, as the writer does for any non-finite number.
  EXPECT_EQ(
      json::write(mark_value(ends)),
      R"({"type":"figure","id":6,"key":"arrow","variant":"curved","color":"teal","width":4.0,"geom":{"ends":{"a":[1.0,2.0],"b":[3.0,null],"bend":0.5}}})");
}

}  // namespace
}  // namespace zuli
