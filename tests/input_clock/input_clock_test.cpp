/*
 * Checks the input clock against a stepping clock that the test moves forward by hand. The fixture
 * gives one SteppingClock to an InputClockState. That state records the latest synthetic and
 * remote input instants and a count of pending remote requests. InputClock reads the same shared
 * state to report how much of a quiet period is left and whether remote input is pending. Instants
 * only ever rise, except through reset_for_tests.
 */
#include <gtest/gtest.h>

#include "input_clock/input_clock.hpp"
#include "win32/sim/stepping_clock.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

// clock and state are shared pointers, so time advanced through clock is seen by state and by
// input_clock alike.
struct InputClockTest : ::testing::Test {
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  std::shared_ptr<InputClockState> state = std::make_shared<InputClockState>(clock);
  InputClock input_clock{state};
};

TEST_F(InputClockTest, QuietRemainingCountsFromTheLatestSyntheticInput) {
  EXPECT_EQ(input_clock.input_quiet_remaining(2s), 0ns);
  state->note_input();
  clock->advance(500ms);
  // Remaining is the window minus the time since the last note_input: 2 s - 500 ms = 1500 ms. With
  // no input yet, or once the window has passed, it is zero and never negative.
  EXPECT_EQ(input_clock.input_quiet_remaining(2s), 1500ms);
  clock->advance(2s);
  EXPECT_EQ(input_clock.input_quiet_remaining(2s), 0ns);
  input_clock.sleep(250ms);
  // sleep goes through the stepping clock, which records the duration it was asked for.
  EXPECT_EQ(clock->slept(), 250ms);
}

TEST_F(InputClockTest, InstantsOnlyMoveForward) {
  clock->advance(10s);
  state->note_input();
  auto later = clock->now();
  // A remote instant older than the synthetic one leaves the synthetic unchanged, while a newer
  // remote instant lifts both.
  state->note_remote_input(later - 3s);
  EXPECT_EQ(state->latest_synthetic_input(), later);
  EXPECT_EQ(state->latest_remote_input(), later - 3s);
  state->note_remote_input(later + 1s);
  EXPECT_EQ(state->latest_synthetic_input(), later + 1s);
  EXPECT_EQ(state->latest_remote_input(), later + 1s);
  state->raise_synthetic_input(later);
  EXPECT_EQ(state->latest_synthetic_input(), later + 1s);
}

TEST_F(InputClockTest, FlagFollowsThePendingRemoteInput) {
  EXPECT_FALSE(input_clock.input_clock_flag());
  state->finish_pending_remote_input();  // at zero: stays zero
  EXPECT_EQ(state->pending_remote_input(), 0u);
  state->add_pending_remote_input();
  state->add_pending_remote_input();
  // The flag is true while any request is pending, and finishing at zero does not wrap below it.
  EXPECT_TRUE(input_clock.input_clock_flag());
  state->finish_pending_remote_input();
  state->finish_pending_remote_input();
  EXPECT_FALSE(input_clock.input_clock_flag());
}

TEST_F(InputClockTest, TheResetForTestsForgetsInstantsAndPendingRequests) {
  clock->advance(1s);
  state->note_remote_input(clock->now());
  state->add_pending_remote_input();
  state->reset_for_tests();
  EXPECT_FALSE(state->latest_synthetic_input());
  EXPECT_FALSE(state->latest_remote_input());
  EXPECT_EQ(state->pending_remote_input(), 0u);
  // Instants rise again from nothing, earlier ones included.
  state->raise_synthetic_input(clock->now() - 500ms);
  EXPECT_EQ(state->latest_synthetic_input(), clock->now() - 500ms);
}

}  // namespace
}  // namespace zuli
