// The phone's ink and note messages through the dispatcher's presenter hook:
// which switch lets which stroke through, where strokes and shapes land, the
// slide's editable shapes and strokes, undo, the pen, draw mode and the note.
#include "layer/ink_messages.hpp"

#include <gtest/gtest.h>

#include "layer/presenter_hooks.hpp"
#include "layer_fixture.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::LayerTest;
using Lines = std::vector<std::string>;

// Feeds parsed phone messages through the presenter hooks, so tests can check the resulting ink
// state, log lines and page events.
class InkMessagesTest : public LayerTest {
 protected:
  InkMessagesTest() {
    // The aliasing constructors with an empty owner give the hooks pointers to the fixture's desk
    // and clock without owning them, so the hooks must not outlive the fixture.
    hooks = make_presenter_hooks(core, std::shared_ptr<LayerDesk>(std::shared_ptr<void>(), &desk),
                                 std::shared_ptr<const Clock>(std::shared_ptr<void>(), &clock));
  }
  // An ASSERT failure here returns only from this helper. The calling test then continues.
  void phone(std::string_view text) {
    auto message = protocol::read_message(text);
    ASSERT_TRUE(message.has_value()) << text;
    hooks->handle_ink_or_presenter(sink, *message);
  }
  // The pointer on a 1920 x 1080 layer; with a slide screen of 1000 x 600.
  void pointer_at(double x, double y, bool slide_screen = false) {
    std::lock_guard guard(presenter().lock);
    state().pointer_on_layer = PointerOnLayer{x, y, 1920, 1080};
    // The slide screen's 2000 x 1200 rectangle has a logical size of 1000 x 600. Slide marks use
    // the logical size, so (0.5, 0.5) lands at (500, 300).
    if (slide_screen) state().slide_screen = SlideScreen{{0, 0, 2000, 1200}, 1000, 600};
  }
  // Slide draw is set before draw mode, and draw mode uses scale 1.0, all under the presenter
  // lock.
  void switches(bool slide_draw, bool draw_mode) {
    std::lock_guard guard(presenter().lock);
    set_slide_draw(state().ink, slide_draw);
    set_draw_mode(state().ink, 1.0, draw_mode);
  }
  // Returns the info lines of the ink target. It then clears every captured line, including lines
  // from other targets.
  Lines ink_lines() {
    Lines out = logs.texts(log::Level::info, "zuli_desktop_lib::ink");
    logs.clear();
    return out;
  }
  // at() throws if the mark is absent, which fails the test instead of reading past the end.
  const Mark& mark(std::size_t i) { return state().ink.marks.at(i); }

  std::shared_ptr<PresenterHooks> hooks;
};

// With the pointer at the layer centre (960, 540) and scale 1, the drawing square has side 216 on
// the 1080-high layer. Its top-left corner is (852, 432), so (0, 0) maps there and (0.5, 1) maps
// to (960, 648). Size M gives width 6.
TEST_F(InkMessagesTest, ADrawModeStrokeFillsTheSquareAroundThePointerAndReachesThePage) {
  presenter_message(true, false,
                    {.shape = {},
                     .color = protocol::InkColor::Amber,
                     .size = protocol::MarkSize::M,
                     .shown = true});
  step();  // shown, the pointer at the middle of the 1920 x 1080 display
  phone(R"({"type":"draw_mode","on":true,"scale":1})");
  phone(R"({"type":"ink","stroke":4,"phase":"start","points":[[0,0],[0.5,1]]})");
  EXPECT_EQ(std::get<InkStroke>(mark(0)), (InkStroke{.points = {{852, 432}, {960, 648}},
                                                     .id = std::nullopt,
                                                     .width = 6,
                                                     .color = protocol::InkColor::Amber}));
  (void)desk.take();
  // The first event after a new stroke carries the whole marks list and the window. A later move
  // changes only the open stroke, so the next event carries just "open" with index 0. The move (1,
  // 1) maps to (1068, 648).
  step();
  EXPECT_EQ(
      desk.take(),
      Lines{
          R"(layer-ink {"window":{"x":960.0,"y":540.0,"d":216.0},"marks":[{"type":"stroke","points":[[852.0,432.0],[960.0,648.0]],"color":"amber","width":6.0}]})"});
  phone(R"({"type":"ink","stroke":4,"phase":"move","points":[[1,1]]})");
  step();
  EXPECT_EQ(
      desk.take(),
      Lines{
          R"(layer-ink {"window":{"x":960.0,"y":540.0,"d":216.0},"open":{"index":0,"points":[[852.0,432.0],[960.0,648.0],[1068.0,648.0]]}})"});
  // Two quiet seconds later the tick closes it.
  advance(2s);
  // The tick closes a stroke that has been quiet for two seconds and logs it with closed=quiet.
  step();
  EXPECT_FALSE(state().ink.open_stroke);
  EXPECT_TRUE(logs.contains("event=ink_stroke points=3 closed=quiet"));
}

// Plain ink needs draw mode on and slide draw off. Slide ink needs slide draw on. Every other
// pairing drops the stroke and logs a specific reason.
TEST_F(InkMessagesTest, EachStrokeKindNeedsItsOwnSwitch) {
  pointer_at(100, 100, true);
  struct Case {
    bool slide_draw;
    bool draw_mode;
    std::string_view kind;
    std::string_view line;  // empty: drawn
  };
  const Case cases[] = {
      {false, false, "ink", "event=ink_dropped reason=draw_off stroke=1"},
      {true, true, "ink", "event=ink_dropped reason=slide_draw stroke=1"},
      {false, true, "ink", ""},
      {false, true, "slide_ink", "event=ink_dropped reason=slide_off stroke=1"},
      {true, false, "slide_ink", ""},
  };
  for (const Case& c : cases) {
    switches(c.slide_draw, c.draw_mode);
    {
      std::lock_guard guard(presenter().lock);
      // Marks and drop_run are reset so that no case starts with state left by the one before.
      clear_ink(state().ink, ClearReason::Clear);
      state().ink.drop_run.reset();
    }
    (void)ink_lines();
    // The doubled braces are literal braces in fmt::format, and {} takes the kind.
    phone(
        fmt::format(R"({{"type":"{}","stroke":1,"phase":"start","points":[[0.5,0.5]]}})", c.kind));
    EXPECT_EQ(ink_lines(), c.line.empty() ? Lines{} : Lines{std::string(c.line)})
        << c.kind << " " << c.slide_draw << c.draw_mode;
    // A drawn stroke adds exactly one mark. A dropped one adds none.
    EXPECT_EQ(state().ink.marks.size(), c.line.empty() ? 1u : 0u);
  }
  // A slide stroke keeps its id and lands on the slide screen's logical size.
  EXPECT_EQ(std::get<InkStroke>(mark(0)).points, (std::vector<InkPoint>{{500, 300}}));
  EXPECT_EQ(std::get<InkStroke>(mark(0)).id, 1u);
}

// Size l gives a width of 0.2 x 600 x 1.6 = 192 on the slide screen, centred on (500, 300).
TEST_F(InkMessagesTest, SlideShapesAndFiguresAreSizedByTheSlideScreenAndClamped) {
  pointer_at(0, 0, true);
  switches(true, false);
  (void)ink_lines();
  phone(R"({"type":"slide_shape","shape":"circle","x":0.5,"y":0.5,"size":"l"})");
  const auto& shape = std::get<ShapeMark>(mark(0));
  EXPECT_DOUBLE_EQ(shape.w, 192);
  EXPECT_DOUBLE_EQ(shape.x + shape.w / 2, 500);
  EXPECT_DOUBLE_EQ(shape.y + shape.h / 2, 300);

  // Out-of-range box values are clamped: cx 2 becomes 1000, cy -1 becomes 0, h 0.5 gives 300, w 10
  // stops at 2400 and rot 400 stops at 180.
  phone(
      R"({"type":"slide_shape_set","id":3,"key":"circle","variant":"oval","color":"blue","live":false,"box":{"cx":2,"cy":-1,"w":10,"h":0.5,"rot":400}})");
  EXPECT_EQ(std::get<FigureMark>(mark(1)).geom,
            (std::variant<FigureBox, FigureEnds>{FigureBox{1000, 0, 2400, 300, 180}}));
  // The same id replaces mark 1 in place. This live update changes the variant without a log line,
  // while the non-live one that follows is logged with new=false.
  phone(
      R"({"type":"slide_shape_set","id":3,"key":"circle","variant":"box","color":"red","live":true,"box":{"cx":0,"cy":0,"w":1,"h":1,"rot":0}})");
  EXPECT_EQ(state().ink.marks.size(), 2u) << "replaced in place";
  EXPECT_EQ(std::get<FigureMark>(mark(1)).variant, protocol::ShapeVariant::Box);
  phone(
      R"({"type":"slide_shape_set","id":3,"key":"circle","variant":"box","color":"red","live":false,"box":{"cx":0,"cy":0,"w":1,"h":1,"rot":0}})");
  phone(
      R"({"type":"slide_shape_set","id":4,"key":"arrow","variant":"straight","color":"red","live":true,"box":{"cx":0,"cy":0,"w":1,"h":1,"rot":0}})");
  // The arrow was sent a box instead of ends, so it is dropped as bad_geometry even though it is
  // live.
  EXPECT_EQ(ink_lines(), (Lines{"event=ink_shape kind=circle slide=true",
                                "event=slide_shape_set key=circle variant=oval new=true marks=2",
                                "event=slide_shape_set key=circle variant=box new=false marks=2",
                                "event=ink_dropped reason=bad_geometry kind=shape_set key=arrow"}));

  // With slide draw off, a live set is refused silently, and the final set and the shape each log
  // slide_off.
  switches(false, false);
  (void)ink_lines();
  phone(
      R"({"type":"slide_shape_set","id":5,"key":"arrow","variant":"straight","color":"red","live":true,"ends":{"a":[0,0],"b":[1,1],"bend":0}})");
  phone(
      R"({"type":"slide_shape_set","id":5,"key":"arrow","variant":"straight","color":"red","live":false,"ends":{"a":[0,0],"b":[1,1],"bend":0}})");
  phone(R"({"type":"slide_shape","shape":"rect","x":0.5,"y":0.5,"size":"m"})");
  EXPECT_EQ(ink_lines(), (Lines{"event=ink_dropped reason=slide_off kind=shape_set",
                                "event=ink_dropped reason=slide_off"}))
      << "a live shape set is refused without a line";
}

// A set of 5000 points keeps 2048. The same id replaces the points. A delete succeeds only when
// both the mark kind and the id match.
TEST_F(InkMessagesTest, SlideStrokeSetsKeep2048PointsAndAreReplacedAndDeletedById) {
  pointer_at(0, 0, true);
  switches(true, false);
  (void)ink_lines();
  std::string points = "[0.5,0.5]";
  // Builds 5000 identical points, well over the 2048 cap.
  for (int i = 1; i < 5000; ++i) points += ",[0.5,0.5]";
  phone(R"({"type":"slide_stroke_set","id":9,"color":"teal","points":[)" + points + "]}");
  ASSERT_EQ(state().ink.marks.size(), 1u);
  EXPECT_EQ(std::get<InkStroke>(mark(0)).points.size(), 2048u);
  phone(R"({"type":"slide_stroke_set","id":9,"color":"red","points":[[0,0]]})");
  EXPECT_EQ(std::get<InkStroke>(mark(0)).points, (std::vector<InkPoint>{{0, 0}}));
  phone(R"({"type":"slide_mark_delete","mark":"shape","id":9})");
  phone(R"({"type":"slide_mark_delete","mark":"stroke","id":9})");
  EXPECT_EQ(ink_lines(), (Lines{"event=slide_stroke_set points=2048 new=true marks=1",
                                "event=slide_stroke_set points=1 new=false marks=1",
                                "event=slide_mark_delete mark=shape found=false marks=1",
                                "event=slide_mark_delete mark=stroke found=true marks=0"}));
}

// Undo with no marks logs nothing. Undo while stroke 2 is open removes it, so a later move for
// stroke 2 is dropped as unknown_stroke.
TEST_F(InkMessagesTest, UndoTakesTheOpenStrokeWhoseNextMoveIsThenUnknown) {
  phone(R"({"type":"ink_undo"})");
  EXPECT_TRUE(ink_lines().empty());
  pointer_at(500, 500);
  switches(false, true);
  phone(R"({"type":"ink","stroke":2,"phase":"start","points":[[0.5,0.5]]})");
  (void)ink_lines();
  phone(R"({"type":"ink_undo"})");
  phone(R"({"type":"ink","stroke":2,"phase":"move","points":[[0.5,0.5]]})");
  EXPECT_EQ(ink_lines(),
            (Lines{"event=ink_undo marks=0", "event=ink_dropped reason=unknown_stroke stroke=2"}));
}

// The first shape fails with no_cursor because the pointer is unknown. Size l then gives 0.2 x
// 1080 x 1.6 = 345.6, centred on the pointer, and colour "pointer" becomes red. Once slide draw is
// on, shapes at the pointer are refused with reason slide_draw.
TEST_F(InkMessagesTest, ShapesAtThePointerTakeTheirSizeAndColour) {
  phone(R"({"type":"ink_shape","shape":"cross","color":"pointer","size":"l"})");
  pointer_at(960, 540);
  phone(R"({"type":"ink_shape","shape":"cross","color":"pointer","size":"l"})");
  const auto& shape = std::get<ShapeMark>(mark(0));
  EXPECT_DOUBLE_EQ(shape.w, 0.2 * 1080 * 1.6);
  EXPECT_DOUBLE_EQ(shape.x + shape.w / 2, 960);
  EXPECT_EQ(shape.color, protocol::InkColor::Red);
  EXPECT_EQ(shape.kind, protocol::InkShapeKind::Cross);
  switches(true, false);
  phone(R"({"type":"ink_shape","shape":"check","color":"teal","size":"s"})");
  EXPECT_EQ(ink_lines(),
            (Lines{"event=ink_dropped reason=no_cursor", "event=ink_shape kind=cross",
                   "event=slide_draw on=true", "event=ink_dropped reason=slide_draw"}));
}

// The pen is ignored while neither mode is on, and draw mode stays off until the pointer is known.
// A repeated pen colour adds no second line. Turning draw mode off works without a pointer and
// also clears the pen.
TEST_F(InkMessagesTest, ThePenAndDrawModeFollowTheirRules) {
  phone(R"({"type":"draw_pen","color":"blue"})");
  EXPECT_FALSE(state().ink.pen_color) << "neither mode is on";
  phone(R"({"type":"draw_mode","on":true,"scale":1.5})");
  EXPECT_FALSE(state().ink.draw_mode_on) << "the pointer's place is unknown";
  pointer_at(10, 10);
  phone(R"({"type":"draw_mode","on":true,"scale":1.5})");
  phone(R"({"type":"draw_pen","color":"blue"})");
  phone(R"({"type":"draw_pen","color":"blue"})");
  EXPECT_EQ(state().ink.pen_color, protocol::InkColor::Blue);
  {
    std::lock_guard guard(presenter().lock);
    state().pointer_on_layer.reset();
  }
  phone(R"({"type":"draw_mode","on":false,"scale":1})");
  EXPECT_FALSE(state().ink.draw_mode_on);
  EXPECT_FALSE(state().ink.pen_color);
  EXPECT_EQ(ink_lines(),
            (Lines{"event=draw_mode on=true", "event=draw_pen", "event=draw_mode on=false"}));
}

// Each new note logs the replaced one as cleared, then its own size in characters ("안녕" counts 2),
// and bumps note_serial. Since "é" takes two bytes, a note cut at kMaxNoteChars characters is
// twice that long in bytes, and the log shows 1000 characters.
TEST_F(InkMessagesTest, NotesAreReplacedCountedInCharactersCutAndClearedWithTheInk) {
  phone(R"({"type":"presenter_note","text":"Intro"})");
  phone(R"({"type":"presenter_note","text":"안녕"})");
  EXPECT_EQ(state().note, "안녕");
  EXPECT_EQ(state().note_serial, 2u);
  std::string long_text;
  for (std::size_t i = 0; i < kMaxNoteChars + 5; ++i) long_text += "é";
  phone(R"({"type":"presenter_note","text":")" + long_text + R"("})");
  EXPECT_EQ(state().note->size(), kMaxNoteChars * 2);
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::commands"),
            (Lines{"event=presenter_note chars=5", "event=presenter_note_cleared reason=replaced",
                   "event=presenter_note chars=2", "event=presenter_note_cleared reason=replaced",
                   "event=presenter_note chars=1000"}));

  // A clear without a note still takes the ink.
  phone(R"({"type":"presenter_clear"})");
  {
    std::lock_guard guard(presenter().lock);
    for (int i = 0; i < 3; ++i) push_ink_mark(state().ink, ShapeMark{});
  }
  logs.clear();
  // With no note left, the clear writes no commands line but still removes the three marks.
  phone(R"({"type":"presenter_clear"})");
  EXPECT_FALSE(state().note);
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::commands"), Lines{});
  EXPECT_EQ(ink_lines(), Lines{"event=ink_cleared reason=clear marks=3"});
}

}  // namespace
}  // namespace zuli
