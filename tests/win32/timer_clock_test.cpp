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

}  // namespace
}  // namespace zuli
