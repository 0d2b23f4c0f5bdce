// The "presenter-layer" thread on a manual clock: a step every 200 ms while the
// layer is hidden and every 16 ms while it is shown; it ends once Core is gone.
#include <gtest/gtest.h>

#include <thread>

#include "layer/layer_step.hpp"
#include "layer_fixture.hpp"
#include "platform/make_platform.hpp"
#include "support/hang_bound.hpp"
#include "win32/sim/sim_desktop.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::FakeDesk;

using test_support::eventually;

TEST(LayerTickerTest, TicksEvery200MsHiddenAnd16MsShown) {
  auto clock = std::make_shared<ManualClock>();
  auto desk = std::make_shared<FakeDesk>();
  std::shared_ptr<Core> core = make_core("https://relay.test").value();
  core->remote_control_on.store(true);
  std::thread thread(
      [weak = std::weak_ptr<Core>(core), desk, clock] { layer_ticker(weak, desk, clock); });

  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  {
    std::lock_guard guard(core->presenter->lock);
    core->presenter->value.presenter =
        protocol::Presenter{.on = true, .blank = false, .pointer = {}, .note = {}};
    core->presenter->value.presenter_at = clock->now();
  }
  clock->advance(199ms);
  EXPECT_EQ(desk->pointer_query_count(), 0) << "still asleep while hidden";
  clock->advance(1ms);
  // The step that shows the layer runs the pointer tick twice.
  ASSERT_TRUE(
      eventually([&] { return desk->pointer_query_count() == 2 && clock->sleepers() == 1; }));
  clock->advance(15ms);
  EXPECT_EQ(desk->pointer_query_count(), 2);
  clock->advance(1ms);
  ASSERT_TRUE(
      eventually([&] { return desk->pointer_query_count() == 3 && clock->sleepers() == 1; }));

  core.reset();
  clock->advance(16ms);
  thread.join();
}

// Windows' default timer would stretch the 16 ms tick to about 31 ms: on the
// step clock every sleep of the ticker waits on a high-resolution timer.
TEST(LayerTickerTest, OnTheStepClockEverySleepWaitsOnTheFineTimer) {
  auto clock = std::make_shared<ManualClock>();
  auto port = std::make_shared<SimDesktop>(clock);
  auto desk = std::make_shared<FakeDesk>();
  std::shared_ptr<Core> core = make_core("https://relay.test").value();
  core->remote_control_on.store(true);
  std::thread thread([weak = std::weak_ptr<Core>(core), desk, step = make_step_clock(port, clock)] {
    layer_ticker(weak, desk, step);
  });

  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  EXPECT_EQ(port->timer_due_times(), std::vector<std::int64_t>{-2'000'000});
  {
    std::lock_guard guard(core->presenter->lock);
    core->presenter->value.presenter =
        protocol::Presenter{.on = true, .blank = false, .pointer = {}, .note = {}};
    core->presenter->value.presenter_at = clock->now();
  }
  clock->advance(200ms);
  ASSERT_TRUE(
      eventually([&] { return port->timer_due_times().size() == 2 && clock->sleepers() == 1; }));
  EXPECT_EQ(port->timer_due_times().back(), -160'000) << "16 ms in 100 ns units";

  core.reset();
  clock->advance(16ms);
  thread.join();
}

}  // namespace
}  // namespace zuli
