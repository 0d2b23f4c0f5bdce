// The presenter hooks of the core loop and the dispatcher: the answer to a
// presenter message, switching slide drawing with its slide screen, the next
// slide screen, the way back after a stopped show, note clearing and sign-out.
#include "layer/presenter_hooks.hpp"

#include <gtest/gtest.h>

#include "layer_fixture.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::LayerTest;
using Strings = std::vector<std::string>;

using test_support::kLeft;
using test_support::kRight;

class PresenterHooksTest : public LayerTest {
 protected:
  PresenterHooksTest() {
    desk.displays = {kLeft, kRight};
    // The shared pointers have an empty owner, so the hooks use the fixture's desk and clock
    // without owning them. Both outlive hooks because base-class members are destroyed after
    // derived ones.
    hooks = make_presenter_hooks(core, std::shared_ptr<LayerDesk>(std::shared_ptr<void>(), &desk),
                                 std::shared_ptr<const Clock>(std::shared_ptr<void>(), &clock));
  }
  void presenter(bool on, bool blank) {
    // This goes through the same entry as a phone message, not through a step.
    hooks->handle_ink_or_presenter(sink, protocol::Message(protocol::Presenter{
                                             .on = on, .blank = blank, .pointer = {}, .note = {}}));
  }
  // The layer shown with the pointer on it.
  void layer_shown() {
    presenter(true, false);
    step();
    (void)desk.take();
    (void)sink.take();
  }
  std::vector<std::string> command_lines() {
    return logs.texts(log::Level::info, "zuli_desktop_lib::commands");
  }
  void set_note() {
    std::lock_guard guard(core->presenter->lock);
    state().note = "n";
  }

  std::shared_ptr<PresenterHooks> hooks;
};

TEST_F(PresenterHooksTest, APresenterMessageIsStoredAndAnsweredAtOnce) {
  presenter(true, true);
  // The answer is sent at once and the message is stamped with the current clock time.
  EXPECT_EQ(sink.take(), Strings{R"({"type":"presenter_layer","shown":true,"blank":true})"});
  EXPECT_EQ(state().presenter_at, clock.now());
  core->remote_control_on.store(false);
  presenter(true, true);
  // Even with blank asked, the refused layer answers as not blank.
  EXPECT_EQ(sink.take(), Strings{R"({"type":"presenter_layer","shown":false,"blank":false})"})
      << "a hidden layer is never blank";
  core->presentation_on.store(true);
  // With permission given, an off message still answers hidden.
  presenter(false, false);
  EXPECT_EQ(sink.take(), Strings{R"({"type":"presenter_layer","shown":false,"blank":false})"});
}

TEST_F(PresenterHooksTest, SlideDrawingNeedsThePointerOnTheLayer) {
  // No step has run, so the pointer is not on the layer. Slide drawing stays off and the phone
  // hears nothing, but the desk is still told viewing is off.
  hooks->slide_draw(sink, true);
  EXPECT_FALSE(state().ink.slide_draw_on);
  EXPECT_TRUE(sink.take().empty());
  EXPECT_EQ(desk.take(), Strings{"screen-viewing false"});
}

TEST_F(PresenterHooksTest, SlideDrawingOnPlacesTheSlideScreenAndAnswers) {
  layer_shown();
  desk.windows = {{1920, 0, 2560, 1440}};
  hooks->slide_draw(sink, true);
  EXPECT_TRUE(state().ink.slide_draw_on);
  // The full-screen window puts the slide screen on the right display, though the pointer is on
  // the left.
  EXPECT_EQ(state().slide_screen, (SlideScreen{kRight.rect(), 1280, 720}));
  EXPECT_EQ(sink.take(), Strings{R"({"type":"slide_screens","count":2,"current":1})"});
  EXPECT_EQ(desk.take(), Strings{"screen-viewing true"});
  EXPECT_TRUE(logs.contains("event=slide_draw on=true"));

  hooks->slide_draw(sink, false);
  // Turning it off drops both the screen and its slot, and the phone gets no message.
  EXPECT_FALSE(state().slide_screen);
  EXPECT_FALSE(state().slide_screen_slot);
  EXPECT_TRUE(sink.take().empty());
  EXPECT_EQ(desk.take(), Strings{"screen-viewing false"});
}

TEST_F(PresenterHooksTest, NextSlideScreenMovesOnOrReportsTheSameDisplay) {
  hooks->slide_screen_next(sink);
  // Without slide drawing, only a line is logged.
  EXPECT_EQ(command_lines(), Strings{"event=slide_screen_next outcome=not_drawing"});
  EXPECT_TRUE(sink.take().empty());

  layer_shown();
  hooks->slide_draw(sink, true);  // the pointer is on the left display
  (void)sink.take();
  set_note();
  hooks->slide_screen_next(sink);
  // From the left display (index 0), next goes to index 1. It marks the screen as moved and clears
  // the note.
  EXPECT_EQ(sink.take(), Strings{R"({"type":"slide_screens","count":2,"current":1})"});
  EXPECT_EQ(command_lines().back(), "event=slide_screen_next count=2 current=1");
  EXPECT_TRUE(state().screen_moved);
  EXPECT_FALSE(state().note);
  EXPECT_EQ(state().slide_screen->rect, kRight.rect());

  desk.displays = {kRight};
  hooks->slide_screen_next(sink);
  EXPECT_EQ(sink.take(), Strings{R"({"type":"slide_screens","count":1,"current":0})"});
  // With a single display, next finds the same one and reports it as same.
  EXPECT_EQ(command_lines().back(), "event=slide_screen_next outcome=same count=1 current=0");

  desk.displays.clear();
  hooks->slide_screen_next(sink);
  EXPECT_EQ(command_lines().back(), "event=slide_screen_next outcome=no_display");
  EXPECT_TRUE(sink.take().empty());
}

TEST_F(PresenterHooksTest, AStoppedShowBringsSlideDrawingBackOnce) {
  layer_shown();
  hooks->slide_draw(sink, true);
  hooks->slide_screen_next(sink);
  (void)sink.take();
  hooks->slide_show_stopped(sink);
  // A stopped show returns slide drawing to the first display and clears screen_moved.
  EXPECT_EQ(sink.take(), Strings{R"({"type":"slide_screens","count":2,"current":0})"});
  EXPECT_EQ(command_lines().back(), "event=slide_screen_reset reason=show_stop count=2 current=0");
  EXPECT_FALSE(state().screen_moved);
  // With screen_moved already clear, a second stop sends nothing.
  hooks->slide_show_stopped(sink);
  EXPECT_TRUE(sink.take().empty());
}

TEST_F(PresenterHooksTest, ClearingTheNoteClearsTheInkWithTheSameReason) {
  {
    std::lock_guard guard(core->presenter->lock);
    state().ink.marks.push_back(InkStroke{});
  }
  // With no note, only the ink is cleared, logged with the caller's reason.
  hooks->clear_presenter_note("key");
  EXPECT_TRUE(logs.contains("event=ink_cleared reason=key marks=1"));
  EXPECT_FALSE(logs.contains("presenter_note_cleared"));
  set_note();
  hooks->clear_presenter_note("clear");
  // With a note, the note line carries the given reason.
  EXPECT_EQ(command_lines(), Strings{"event=presenter_note_cleared reason=clear"});
}

TEST_F(PresenterHooksTest, SignOutForgetsThePresenterAndBothSwitches) {
  layer_shown();
  hooks->slide_draw(sink, true);
  {
    std::lock_guard guard(core->presenter->lock);
    set_draw_mode(state().ink, 2, true);
    state().screen_moved = true;
  }
  hooks->sign_out_reset();
  // The presenter time is forgotten, so the next step treats the layer as off.
  EXPECT_FALSE(state().presenter_at);
  EXPECT_FALSE(state().ink.slide_draw_on);
  EXPECT_FALSE(state().ink.draw_mode_on);
  EXPECT_EQ(state().ink.draw_scale, 1.0);
  EXPECT_FALSE(state().screen_moved);
  step();
  // The forgotten message gives reason off, not quiet.
  EXPECT_EQ(lines().back(), "event=presenter_layer shown=false reason=off");
}

}  // namespace
}  // namespace zuli
