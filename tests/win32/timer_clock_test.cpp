#include <gtest/gtest.h>

#include "win32/sim/sim_desktop.hpp"
#include "win32/sim/stepping_clock.hpp"
#include "win32/timer_clock.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

TEST(TimerClock, WaitsOnAHighResolutionTimerAndFallsBackToSleep) {
  auto clock = std::make_shared<SteppingClock>();
  auto desk = std::make_shared<SimDesktop>(clock);
  TimerClock timer_clock(desk, clock);
  EXPECT_EQ(timer_clock.now(), clock->now());

  timer_clock.sleep_for(4ms);
  EXPECT_EQ(desk->timer_due_times(), (std::vector<std::int64_t>{-40000}));
  EXPECT_EQ(clock->slept(), 4ms);
  EXPECT_EQ(desk->sleep_calls(), 0);

  desk->fail_timer = true;
  timer_clock.sleep_for(4ms);
  EXPECT_EQ(desk->sleep_calls(), 1);  // the whole 4 ms passed: no extra millisecond
  EXPECT_EQ(clock->slept(), 8ms);
  EXPECT_EQ(desk->timer_due_times().size(), 1u);
}

// A timer clock is what its base is: system time over the system clock, and
// over a test clock it moves (and wakes waits) when its base moves.
TEST(TimerClock, IsSystemTimeAndMovesExactlyAsItsBase) {
  auto desk = std::make_shared<SimDesktop>(std::make_shared<SteppingClock>());
  EXPECT_TRUE(TimerClock(desk, system_clock()).is_system_time());

  auto base = std::make_shared<SteppingClock>();
  TimerClock timer_clock(desk, base);
  EXPECT_FALSE(timer_clock.is_system_time());
  int moves = 0;
  auto handle = timer_clock.on_move([&moves] { ++moves; });
  base->sleep_for(1ms);
  base->advance(1ms);
  base->sleep_for(0ms);  // no move
  EXPECT_EQ(moves, 2);
  handle.reset();
  base->advance(1ms);
  EXPECT_EQ(moves, 2);
}

}  // namespace
}  // namespace zuli
