// Window actions: fill and back through a mover that keeps windows in memory.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "remote_access/window_do/window_do.hpp"
#include "util/clock.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using protocol::WindowAction;
using protocol::WindowReason;

// A desktop of windows by id; the front one is what front_window answers.
class MemoryMover final : public WindowMover {
 public:
  // Holds the ManualClock so restore_window can advance time and imitate a slow restore.
  explicit MemoryMover(ManualClock& clock) : clock_(clock) {}

  std::map<WindowId, DisplayRect> frames;
  WindowId front = 7;
  bool needs_restore = false;
  bool resizable = true;
  MoveOutcome next_place = MoveOutcome::done;
  MoveOutcome restore = MoveOutcome::done;
  std::chrono::nanoseconds restore_takes{0};
  int restores = 0;

  // Ignores the display and the time, and answers no_window when the front id has no frame.
  std::expected<WindowInfo, MoveOutcome> front_window(const DisplayRect&, Clock::Mono) override {
    auto found = frames.find(front);
    if (found == frames.end()) return std::unexpected(MoveOutcome::no_window);
    return WindowInfo{found->second, front, needs_restore, resizable};
  }
  MoveOutcome place_window(WindowId window, const DisplayRect& frame, Clock::Mono) override {
    // next_place applies to one call and then resets to done. A frame is stored only on done, so a
    // failed placement leaves the window where it was.
    const MoveOutcome outcome = std::exchange(next_place, MoveOutcome::done);
    if (outcome == MoveOutcome::done) frames[window] = frame;
    return outcome;
  }
  MoveOutcome restore_window(WindowId, Clock::Mono) override {
    ++restores;
    clock_.advance(restore_takes);
    return restore;
  }
  // Window existence is just membership in frames, so erasing a frame closes that window.
  bool window_exists(WindowId window) override { return frames.contains(window); }

 private:
  ManualClock& clock_;
};

class WindowDoTest : public ::testing::Test {
 protected:
  // Runs the action on kDisplay with the given work area, kArea by default; passing nullopt tests
  // a missing area.
  std::expected<void, WindowActionFailure> act(WindowAction action,
                                               std::optional<DisplayRect> a = kArea) {
    return do_window_action(mover, placements, action, kDisplay, a, clock);
  }
  static constexpr DisplayRect kDisplay{0, 0, 1920, 1080};
  static constexpr DisplayRect kArea{0, 0, 1920, 1040};
  static constexpr DisplayRect kStart{100, 100, 640, 480};
  ManualClock clock;
  MemoryMover mover{clock};
  SavedPlacements placements;
};

// Fill, move, Fill, then Back returns to kStart, the frame before the first fill, and not to {5,
// 5, 50, 50}. The second fill therefore does not overwrite the frame that was already saved.
TEST_F(WindowDoTest, TwoFillsThenOneBackReturnToTheFirstFrame) {
  mover.frames[7] = kStart;
  ASSERT_TRUE(act(WindowAction::Fill).has_value());
  EXPECT_EQ(mover.frames[7], kArea);
  mover.frames[7] = DisplayRect{5, 5, 50, 50};  // moved by the user in between
  ASSERT_TRUE(act(WindowAction::Fill).has_value());
  ASSERT_TRUE(act(WindowAction::Back).has_value());
  EXPECT_EQ(mover.frames[7], kStart);
  // The saved frame was used up.
  EXPECT_EQ(act(WindowAction::Back).error(),
            (WindowActionFailure{"no_back", WindowReason::NoBack}));
}

// A placement answering slow fails the Back with reason Failed but keeps the saved frame, so the
// retry succeeds.
TEST_F(WindowDoTest, AFailedBackKeepsTheFrameForTheNextTry) {
  mover.frames[7] = kStart;
  ASSERT_TRUE(act(WindowAction::Fill).has_value());
  mover.next_place = MoveOutcome::slow;
  EXPECT_EQ(act(WindowAction::Back).error(), (WindowActionFailure{"slow", WindowReason::Failed}));
  ASSERT_TRUE(act(WindowAction::Back).has_value());
  EXPECT_EQ(mover.frames[7], kStart);
}

TEST_F(WindowDoTest, RefusalsBeforeAnythingMoves) {
  mover.frames[7] = kStart;
  const WindowActionFailure bad_area{"bad_area", WindowReason::Failed};
  EXPECT_EQ(act(WindowAction::Fill, std::nullopt).error(), bad_area);
  // A zero-width area and a NaN left edge are both refused as bad_area.
  EXPECT_EQ(act(WindowAction::Fill, DisplayRect{0, 0, 0, 1040}).error(), bad_area);
  EXPECT_EQ(act(WindowAction::Fill, DisplayRect{NAN, 0, 10, 10}).error(), bad_area);
  EXPECT_EQ(act(WindowAction::Back).error(),
            (WindowActionFailure{"no_back", WindowReason::NoBack}));
  mover.resizable = false;
  EXPECT_EQ(act(WindowAction::Fill).error(),
            (WindowActionFailure{"not_resizable", WindowReason::NotResizable}));
  // None of these refusals moved the window or saved a frame.
  EXPECT_EQ(mover.frames[7], kStart);
  EXPECT_TRUE(placements.frames.empty());
  mover.front = 8;  // nothing in front
  EXPECT_EQ(act(WindowAction::Fill).error(),
            (WindowActionFailure{"no_window", WindowReason::NoWindow}));
}

// A window needing restore is restored and then filled even though it reports not resizable, and
// its frame is not saved, so a later Back would answer no_back.
TEST_F(WindowDoTest, ARestoredWindowIsFilledWithoutSavingItsFrame) {
  mover.frames[7] = kStart;
  mover.needs_restore = true;
  mover.resizable = false;
  ASSERT_TRUE(act(WindowAction::Fill).has_value());
  EXPECT_EQ(mover.restores, 1);
  EXPECT_EQ(mover.frames[7], kArea);
  EXPECT_TRUE(placements.frames.empty());

  // A restore that uses up the two seconds leaves the window where it is.
  mover.frames[7] = kStart;
  // The restore advances the clock by 2 s, which uses up the time allowed, so the action answers
  // slow and the window is never placed.
  mover.restore_takes = 2s;
  EXPECT_EQ(act(WindowAction::Fill).error(), (WindowActionFailure{"slow", WindowReason::Failed}));
  EXPECT_EQ(mover.frames[7], kStart);
  mover.restore_takes = 0s;
  // A restore that answers no_permission surfaces as reason NoPermission.
  mover.restore = MoveOutcome::no_permission;
  EXPECT_EQ(act(WindowAction::Fill).error(),
            (WindowActionFailure{"no_permission", WindowReason::NoPermission}));
}

// Back forgets the saved frame of window 7, which no longer exists, while answering no_back for
// window 9, which never had one.
TEST_F(WindowDoTest, FramesOfClosedWindowsAreForgotten) {
  mover.frames[7] = kStart;
  ASSERT_TRUE(act(WindowAction::Fill).has_value());
  mover.frames.erase(7);
  mover.frames[9] = kStart;
  mover.front = 9;
  EXPECT_EQ(act(WindowAction::Back).error(),
            (WindowActionFailure{"no_back", WindowReason::NoBack}));
  EXPECT_FALSE(placements.frames.contains(7));
}

// make_window_mover here gives a mover under which both actions fail with "failed" and no window
// exists.
TEST_F(WindowDoTest, ThisDesktopsMoverFailsEveryAction) {
  auto none = make_window_mover();
  for (WindowAction action : {WindowAction::Fill, WindowAction::Back})
    EXPECT_EQ(do_window_action(*none, placements, action, kDisplay, kArea, clock).error(),
              (WindowActionFailure{"failed", WindowReason::Failed}));
  EXPECT_FALSE(none->window_exists(1));
}

}  // namespace
}  // namespace zuli
