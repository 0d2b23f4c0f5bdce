// The pointer tick while the layer is shown: the window on its display, the
// pointer on the page only when it moved, display changes and a show that
// ends after the phone moved slide drawing.
#include <gtest/gtest.h>

#include "layer/layer_step.hpp"
#include "layer_fixture.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::LayerTest;
using Strings = std::vector<std::string>;

using test_support::kLeft;
using test_support::kRight;

class PointerTickTest : public LayerTest {
 protected:
  PointerTickTest() {
    // The constructor only stores the message; tests call show to run the step that shows the
    // layer.
    desk.displays = {kLeft, kRight};
    presenter_message(true);
  }
  // Shows the layer and forgets what that sent.
  void show(bool blank = false) {
    presenter_message(true, blank);
    step();
    (void)desk.take();
    (void)sink.take();
  }
  // This renews the message with the current blank, so the six-second quiet rule does not hide the
  // layer when a test advances a second or more.
  void keep_presenter() { presenter_message(true, tick.last_view.blank); }
  void slide_drawing_on(const LayerDisplay& display, std::uint64_t index) {
    std::lock_guard guard(presenter().lock);
    set_slide_draw(state().ink, true);
    // The slide screen's logical size is the pixel size over the scale, and the slot counts the
    // current displays.
    state().slide_screen =
        SlideScreen{display.rect(), display.width / display.scale, display.height / display.scale};
    state().slide_screen_slot = SlideScreenSlot{index, desk.displays.size()};
  }
  void set_note() {
    std::lock_guard guard(presenter().lock);
    state().note = "n";
    // The serial is bumped so the note counts as new.
    state().note_serial += 1;
  }
  bool has_note() {
    std::lock_guard guard(presenter().lock);
    return state().note.has_value();
  }
};

TEST_F(PointerTickTest, ThePointerIsSentOnlyWhenItMovesInLogicalPixels) {
  show();
  step();
  EXPECT_TRUE(desk.take().empty());
  desk.pointer = DeskPointer{2020, 301};
  step();
  // Traced: (2020, 301) is on the right display at scale 2, so the page gets ((2020 - 1920) / 2,
  // 301 / 2) = (50, 150.5). The window first moves to that display and takes its size.
  EXPECT_EQ(desk.take(),
            (Strings{"move 1920 0", "size 2560 1440", R"(layer-pointer {"x":50.0,"y":150.5})"}));
  EXPECT_EQ(state().pointer_on_layer, (PointerOnLayer{50, 150.5, 1280, 720}));
  step();
  // The same pointer again sends nothing.
  EXPECT_TRUE(desk.take().empty());
  desk.pointer.reset();
  step();
  EXPECT_TRUE(desk.take().empty()) << "an unreadable pointer ends the run quietly";
}

TEST_F(PointerTickTest, WithoutBlankTheLayerFollowsThePointerAndTheNoteGoes) {
  show();
  set_note();
  desk.pointer = DeskPointer{2000, 10};
  step();
  // The layer moved to the other display, which clears the note with reason display.
  EXPECT_FALSE(has_note());
  EXPECT_TRUE(logs.contains("event=presenter_note_cleared reason=display"));
}

TEST_F(PointerTickTest, ABlankLayerStaysOnItsDisplay) {
  show(true);
  set_note();
  desk.pointer = DeskPointer{2000, 10};
  step();
  // A blank layer stays on the left display. The pointer is sent in that display's coordinates and
  // the note is placed there again.
  EXPECT_EQ(
      desk.take(),
      (Strings{
          R"(layer-pointer {"x":2000.0,"y":10.0})",
          R"(layer-note {"text":"n","x":2000.0,"y":10.0,"shape":"sticky","size":"m","color":"red"})"}));
  EXPECT_TRUE(has_note()) << "the layer did not move";
}

TEST_F(PointerTickTest, APointerOffEveryDisplayPicksTheNearest) {
  show();
  desk.pointer = DeskPointer{5000, 100};
  step();
  // x 5000 is past the right display, which is the nearest, so the layer moves there.
  EXPECT_EQ(desk.take().front(), "move 1920 0");
}

TEST_F(PointerTickTest, ANewDisplayBesideTheSlideScreenOnlyRenumbersIt) {
  desk.displays = {kLeft};
  show();
  slide_drawing_on(kLeft, 0);
  set_note();
  desk.displays = {kRight, kLeft};
  advance(999ms);
  // Still inside the one-second gap since the last read of the displays.
  keep_presenter();
  step();
  EXPECT_TRUE(sink.take().empty()) << "displays are read at most once a second";
  advance(1ms);
  step();
  // The slide screen still exists but is now second in the list, so only its number changes and
  // the note stays.
  EXPECT_EQ(sink.take(), Strings{R"({"type":"slide_screens","count":2,"current":1})"});
  EXPECT_EQ(lines().back(), "event=slide_screens reason=displays count=2 current=1");
  EXPECT_EQ(state().slide_screen_slot, (SlideScreenSlot{1, 2}));
  EXPECT_TRUE(has_note());
}

TEST_F(PointerTickTest, WhenTheSlideScreenGoesANewOneIsPlacedAndTheNoteCleared) {
  show();
  slide_drawing_on(kRight, 1);
  set_note();
  desk.displays = {kLeft};
  advance(1s);
  keep_presenter();
  step();
  // The right display is gone, so the only remaining display becomes the slide screen and the note
  // is cleared.
  EXPECT_EQ(sink.take(), Strings{R"({"type":"slide_screens","count":1,"current":0})"});
  EXPECT_EQ(lines().back(), "event=slide_screens reason=displays count=1 current=0");
  EXPECT_FALSE(has_note());
  EXPECT_EQ(state().slide_screen->rect, kLeft.rect());
}

TEST_F(PointerTickTest, MoreThanSixtyFourDisplaysAreReportedAsSixtyFour) {
  std::vector<LayerDisplay> many;
  // 70 displays in one row, each 100 pixels wide; the pointer at x 6950 is on the last one.
  for (int i = 0; i < 70; ++i) many.push_back({i * 100.0, 0, 100, 100, 1});
  desk.displays = many;
  desk.pointer = DeskPointer{6950, 50};
  show();
  slide_drawing_on(many[69], 69);
  many.push_back({0, 100, 100, 100, 1});
  desk.displays = many;
  advance(1s);
  keep_presenter();
  step();
  // With 71 displays, count 71 and index 69 are reported as 64 and 63.
  EXPECT_EQ(sink.take(), Strings{R"({"type":"slide_screens","count":64,"current":63})"});
}

TEST_F(PointerTickTest, DisplayChangesWithoutSlideDrawingSendNothing) {
  show();
  desk.displays = {kLeft};
  advance(1s);
  keep_presenter();
  step();
  EXPECT_TRUE(sink.take().empty());
  // The new display list is kept in the tick state even though nothing is sent.
  EXPECT_EQ(tick.displays, std::vector<LayerDisplay>{kLeft});
}

TEST_F(PointerTickTest, ChangesWhileHiddenAreNotReportedWhenTheLayerShowsAgain) {
  show();
  slide_drawing_on(kRight, 1);
  presenter_message(false);
  step();
  (void)sink.take();
  desk.displays = {kRight};
  advance(2s);
  show();
  // The last layer line is the show itself; no slide_screens report follows it for the change made
  // while hidden.
  EXPECT_TRUE(logs.texts(log::Level::info, "zuli_desktop_lib::layer")
                  .back()
                  .starts_with("event=presenter_layer shown=true"));
}

TEST_F(PointerTickTest, AShowThatEndsAfterTheScreenMovedResetsTheSlideScreenOnce) {
  show();
  slide_drawing_on(kRight, 1);
  {
    std::lock_guard guard(presenter().lock);
    state().screen_moved = true;
  }
  // A full-screen window on the slide screen's display counts as the show; the pointer on the left
  // display does not change that.
  desk.windows = {{1920, 0, 2560, 1440}};
  desk.pointer = DeskPointer{10, 10};
  advance(1s);
  keep_presenter();
  step();
  EXPECT_TRUE(state().show_seen);
  // Seeing the show is only recorded; nothing is sent yet.
  EXPECT_TRUE(sink.take().empty());

  set_note();
  desk.windows.clear();
  advance(1s);
  keep_presenter();
  step();
  // Once the window goes, the slide screen goes back to the first display and the phone learns
  // current 0.
  EXPECT_EQ(sink.take(), Strings{R"({"type":"slide_screens","count":2,"current":0})"});
  EXPECT_EQ(logs.texts(log::Level::info, "zuli_desktop_lib::commands"),
            (Strings{"event=presenter_note_cleared reason=display",
                     "event=slide_screen_reset reason=show_gone count=2 current=0"}));
  EXPECT_EQ(state().slide_screen->rect, kLeft.rect());
  EXPECT_FALSE(state().screen_moved);

  advance(1s);
  keep_presenter();
  step();
  // screen_moved was cleared by the reset, so a step with no window no longer resets anything.
  EXPECT_TRUE(sink.take().empty()) << "the watch ended with the reset";
}

}  // namespace
}  // namespace zuli
