// The layer's view from the phone's presenter messages: what reaches the
// page, the phone, the window and the log on each change, and what a hidden
// layer takes away.
#include <gtest/gtest.h>

#include "layer/layer_step.hpp"
#include "layer_fixture.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::LayerTest;
using Strings = std::vector<std::string>;

// A hidden layer reports this dot, red, medium style even when the last message asked for the
// ring.
const std::string kHiddenState =
    R"(layer-state {"shown":false,"blank":false,"pointer":{"shape":"dot","color":"red","size":"m","shown":true}})";
// The state a shown layer reports for kRing.
const std::string kShownState =
    R"(layer-state {"shown":true,"blank":false,"pointer":{"shape":"ring","color":"blue","size":"l","shown":true}})";
const protocol::PointerStyle kRing{.shape = protocol::PointerShape::Ring,
                                   .color = protocol::InkColor::Blue,
                                   .size = protocol::MarkSize::L,
                                   .shown = true};
// The phone's answers; blank is false whenever shown is false.
const std::string kHiddenMessage = R"({"type":"presenter_layer","shown":false,"blank":false})";
const std::string kShownMessage = R"({"type":"presenter_layer","shown":true,"blank":false})";

class LayerViewTest : public LayerTest {
 protected:
  LayerViewTest() {
    // Each test starts after the first tick, which sends the empty ink.
    step();  // the first tick: the empty ink, no view
    (void)desk.take();
  }
};

TEST_F(LayerViewTest, TheFirstTickSendsEmptyInkAndNoView) {
  // A fresh tick state runs the first-tick path again, even though the fixture's step already ran.
  LayerTickState fresh;
  layer_step(fresh, desk, *core, sink, clock.now());
  EXPECT_EQ(desk.take(), Strings{R"(layer-ink {"window":null,"marks":[]})"});
  EXPECT_TRUE(sink.take().empty());
  EXPECT_TRUE(lines().empty());
}

TEST_F(LayerViewTest, ShownUntilSixSecondsPassThenQuietThenOffWithoutASecondHide) {
  presenter_message(true, false, kRing);
  step();
  // A show sends, in order: the state, the move and size for the pointer's display, the pointer,
  // then the window's show. The pointer (960, 540) sits on the 1080p display at scale 1, so it is
  // sent unchanged.
  EXPECT_EQ(desk.take(), (Strings{kShownState, "move 0 0", "size 1920 1080",
                                  R"(layer-pointer {"x":960.0,"y":540.0})", "show"}));
  EXPECT_EQ(sink.take(), Strings{kShownMessage});
  EXPECT_EQ(lines(), Strings{"event=presenter_layer shown=true reason=on blank=false pointer=ring "
                             "pointer_shown=true"});

  // A message is fresh for six seconds inclusive; one nanosecond more makes it quiet.
  advance(6s);
  step();
  EXPECT_TRUE(desk.take().empty()) << "exactly 6 s old still counts";
  EXPECT_TRUE(sink.take().empty());

  advance(1ns);
  step();
  EXPECT_EQ(desk.take(), (Strings{kHiddenState, "hide"}));
  EXPECT_EQ(sink.take(), Strings{kHiddenMessage});
  EXPECT_EQ(lines().back(), "event=presenter_layer shown=false reason=quiet");
  EXPECT_FALSE(state().pointer_on_layer);

  // The off message changes only the reason. The state and the phone message go out again, but the
  // window is already hidden.
  presenter_message(false);
  step();
  EXPECT_EQ(desk.take(), Strings{kHiddenState}) << "hidden already: no second hide";
  EXPECT_EQ(sink.take(), Strings{kHiddenMessage});
  EXPECT_EQ(lines().back(), "event=presenter_layer shown=false reason=off");

  // With nothing new, a step sends nothing.
  step();
  EXPECT_TRUE(desk.take().empty());
  EXPECT_TRUE(sink.take().empty());
}

TEST_F(LayerViewTest, PermissionFlagsDecideWithoutANewMessage) {
  // With remote control off, even an on message is refused with reason control_off.
  core->remote_control_on.store(false);
  presenter_message(true, false, kRing);
  step();
  EXPECT_EQ(desk.take(), Strings{kHiddenState});
  EXPECT_EQ(sink.take(), Strings{kHiddenMessage});
  EXPECT_EQ(lines().back(), "event=presenter_layer shown=false reason=control_off");

  // Presentation permission alone is enough to show.
  core->presentation_on.store(true);
  step();
  EXPECT_EQ(desk.take().back(), "show");
  EXPECT_EQ(sink.take(), Strings{kShownMessage});

  core->presentation_on.store(false);  // mouse control is off too
  step();
  EXPECT_EQ(desk.take(), (Strings{kHiddenState, "hide"}));
  EXPECT_EQ(lines().back(), "event=presenter_layer shown=false reason=control_off");

  // Still refused when the messages stop: quiet is another view.
  advance(6001ms);
  step();
  EXPECT_EQ(desk.take(), Strings{kHiddenState});
  // Two messages: the one from the control_off step above, which was never taken, and the quiet
  // one.
  EXPECT_EQ(sink.take().size(), 2u);
  EXPECT_EQ(lines().back(), "event=presenter_layer shown=false reason=quiet");
}

TEST_F(LayerViewTest, BlankAndPointerStyleChangesKeepTheWindowShown) {
  presenter_message(true, false, kRing);
  step();
  (void)desk.take();
  (void)sink.take();

  // Blank changes only the state. No move, size or show is sent because the window stays as it is.
  presenter_message(true, true, kRing);
  step();
  EXPECT_EQ(
      desk.take(),
      Strings{
          R"(layer-state {"shown":true,"blank":true,"pointer":{"shape":"ring","color":"blue","size":"l","shown":true}})"});
  EXPECT_EQ(sink.take(), Strings{R"({"type":"presenter_layer","shown":true,"blank":true})"});
  EXPECT_EQ(
      lines().back(),
      "event=presenter_layer shown=true reason=on blank=true pointer=ring pointer_shown=true");

  protocol::PointerStyle teal = kRing;
  teal.color = protocol::InkColor::Teal;
  // A style change alone still sends the phone its presenter_layer, though shown and blank are
  // unchanged.
  presenter_message(true, true, teal);
  step();
  EXPECT_EQ(
      desk.take(),
      Strings{
          R"(layer-state {"shown":true,"blank":true,"pointer":{"shape":"ring","color":"teal","size":"l","shown":true}})"});
  EXPECT_EQ(sink.take(), Strings{R"({"type":"presenter_layer","shown":true,"blank":true})"});

  presenter_message(true, true, teal);  // the same again
  step();
  EXPECT_TRUE(desk.take().empty());
  EXPECT_TRUE(sink.take().empty());
}

TEST_F(LayerViewTest, AHiddenLayerTakesTheNoteAndTheInkAndBothDrawingSwitches) {
  {
    std::lock_guard guard(presenter().lock);
    state().note = "Hello";
    state().note_serial = 1;
    set_draw_mode(state().ink, 1.5, true);
    set_slide_draw(state().ink, true);
    state().ink.marks.push_back(InkStroke{.points = {{1, 2}}, .id = 4, .width = 6, .color = {}});
    ++state().ink.marks_revision;
    state().screen_moved = true;
  }
  step();
  EXPECT_EQ(lines(), Strings{"event=presenter_note_cleared reason=hidden"});
  // The ink line is not among the layer target's info lines, so it is checked anywhere in the log.
  EXPECT_TRUE(logs.contains("event=ink_cleared reason=hidden marks=1"));
  EXPECT_EQ(desk.take(), Strings{R"(layer-ink {"window":null,"marks":[]})"});
  EXPECT_FALSE(state().note);
  EXPECT_FALSE(state().ink.slide_draw_on);
  EXPECT_FALSE(state().ink.draw_mode_on);
  // Clearing draw mode also puts the scale back to 1.0.
  EXPECT_EQ(state().ink.draw_scale, 1.0);
  EXPECT_FALSE(state().screen_moved);
}

TEST_F(LayerViewTest, TheNoteSitsWhereThePointerWasSentAndGoesAsNull) {
  presenter_message(true, false, kRing);
  step();
  (void)desk.take();
  {
    std::lock_guard guard(presenter().lock);
    state().note = "Slide 3";
    state().note_serial = 1;
  }
  desk.pointer = DeskPointer{100, 50};
  step();
  // The note goes after the pointer, at that pointer's position. Its colour follows the pointer
  // style: blue here for kRing, red with the default style.
  EXPECT_EQ(
      desk.take(),
      (Strings{
          R"(layer-pointer {"x":100.0,"y":50.0})",
          R"(layer-note {"text":"Slide 3","x":100.0,"y":50.0,"shape":"sticky","size":"m","color":"blue"})"}));
  desk.pointer = DeskPointer{300, 50};
  step();
  // Only the pointer moves; the note keeps its first position until it changes.
  EXPECT_EQ(desk.take(), Strings{R"(layer-pointer {"x":300.0,"y":50.0})"}) << "the note stays put";
  {
    std::lock_guard guard(presenter().lock);
    state().note.reset();
  }
  step();
  // A cleared note is sent once as null.
  EXPECT_EQ(desk.take(), Strings{"layer-note null"});
}

TEST_F(LayerViewTest, TheInkWindowFollowsDrawModeAndTheTrayFollowsSlideDrawing) {
  presenter_message(true, false, kRing);
  step();
  (void)desk.take();
  {
    std::lock_guard guard(presenter().lock);
    set_draw_mode(state().ink, 1.5, true);
  }
  step();
  // With draw mode on, the ink window is centred on the pointer.
  EXPECT_EQ(desk.take(), Strings{R"(layer-ink {"window":{"x":960.0,"y":540.0,"d":324.0}})"});
  desk.pointer = DeskPointer{10, 20};
  step();
  // When the pointer moves, the pointer goes first, then the ink window at the new position.
  EXPECT_EQ(desk.take(), (Strings{R"(layer-pointer {"x":10.0,"y":20.0})",
                                  R"(layer-ink {"window":{"x":10.0,"y":20.0,"d":324.0}})"}));
  {
    std::lock_guard guard(presenter().lock);
    set_slide_draw(state().ink, true);
  }
  step();
  // Slide drawing replaces the ink window with null and tells the desk the screen is being viewed.
  EXPECT_EQ(desk.take(), (Strings{R"(layer-ink {"window":null})", "screen-viewing true"}));
}

}  // namespace
}  // namespace zuli
