#include "util/task_set.hpp"
#include "unwound.hpp"
#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

namespace zuli {
namespace {

using namespace std::chrono_literals;

using test_support::Unwound;

class TaskSetTest : public ::testing::Test {
 protected:
  // Waits for nothing it will ever get: only an abort ends it.
  TaskHandle endless(std::atomic<bool>& unwound) {
    return rt.spawn([&unwound, this]() -> Task<> {
      Unwound guard{&unwound};
      co_await sleep_until(clock, never);
    });
  }

  // Never moved: a wait on it lasts until its task is aborted.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  const Clock::Mono never = clock->now() + 1h;

  Runtime rt{Runtime::Options{.worker_threads = 2, .blocking_threads = 1, .name = "test"}};
};

TEST_F(TaskSetTest, EndAllReturnsOnlyOnceEveryKeptTaskHasUnwound) {
  TaskSet tasks;
  std::atomic<bool> first{false};
  std::atomic<bool> second{false};
  tasks.add(endless(first));
  tasks.add(endless(second));
  EXPECT_EQ(tasks.size(), 2u);

  EXPECT_TRUE(tasks.end_all(60s));
  EXPECT_TRUE(first.load());
  EXPECT_TRUE(second.load());
  EXPECT_EQ(tasks.size(), 0u);
}

TEST_F(TaskSetTest, FinishedTasksAreNotKeptAndLateOnesAreAbortedAtOnce) {
  TaskSet tasks;
  TaskHandle done = rt.spawn([]() -> Task<> { co_return; });
  ASSERT_TRUE(done.wait_for(60s));
  tasks.add(done);
  EXPECT_EQ(tasks.size(), 0u);
  EXPECT_TRUE(tasks.end_all(60s));

  std::atomic<bool> late{false};
  TaskHandle handle = endless(late);
  tasks.add(handle);
  EXPECT_TRUE(handle.wait_for(60s));
  EXPECT_TRUE(late.load());
}

// A task blocked in a call does not hear the abort: end_all gives up at its
// limit and still counts the task, so that exit can name what it left running.
TEST_F(TaskSetTest, ATaskBlockedPastTheLimitIsStillCounted) {
  TaskSet tasks;
  std::latch entered{1};
  std::latch gate{1};
  TaskHandle blocked = rt.spawn([&entered, &gate]() -> Task<> {
    entered.count_down();
    gate.wait();
    co_return;
  });
  tasks.add(blocked);
  entered.wait();

  EXPECT_FALSE(tasks.end_all(0s));
  EXPECT_EQ(tasks.size(), 1u);
  gate.count_down();
  ASSERT_TRUE(blocked.wait_for(60s));
  EXPECT_EQ(tasks.size(), 0u);
}

}  // namespace
}  // namespace zuli
