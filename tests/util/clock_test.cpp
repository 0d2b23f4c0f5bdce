/*
 * Checks the two clocks' sleep and bounded condition-variable wait: SystemClock against real time,
 * and ManualClock, where a deadline passes only when advance moves the clock and each move wakes
 * registered waiters to test their predicate again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/hang_bound.hpp"
#include "util/clock.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, SleepsAtLeastTheTimeAsked) {
  SystemClock clock;
  const auto start = clock.now();
  clock.sleep_for(3ms);
  EXPECT_GE(clock.now() - start, 3ms);
  clock.sleep_for(-1ms);  // nothing to wait for
}

TEST(SystemClock, ABoundedWaitEndsWhenWokenOrAtItsDeadline) {
  SystemClock clock;
  std::mutex lock;
  std::condition_variable woken;
  bool done = false;
  std::unique_lock held(lock);
  const auto start = clock.now();
  // No one sets done, so the wait runs to its deadline and returns the predicate's false.
  EXPECT_FALSE(clock.wait_until(woken, held, start + 2ms, [&] { return done; }));
  EXPECT_GE(clock.now() - start, 2ms);

  std::thread waker([&] {
    std::lock_guard guard(lock);
    done = true;
    woken.notify_all();
  });
  // The waker can take the lock only while this wait releases it, so done turns true during the
  // wait and it returns true long before the hour.
  EXPECT_TRUE(clock.wait_until(woken, held, clock.now() + 1h, [&] { return done; }));
  held.unlock();
  waker.join();
}

TEST(ManualClock, ABoundedWaitEndsOnlyOnceTheClockIsMovedThere) {
  ManualClock clock;
  std::mutex lock;
  std::condition_variable woken;
  const auto deadline = clock.now() + 10s;
  std::thread mover([&] { clock.advance(10s); });
  std::unique_lock held(lock);
  EXPECT_FALSE(clock.wait_until(woken, held, deadline, [] { return false; }));
  EXPECT_GE(clock.now(), deadline);
  held.unlock();
  mover.join();
}

// A move of the clock wakes a bounded wait even when nobody notifies it: the
// waiter looks at `done` again and finds it true.
TEST(ManualClock, AMoveWakesABoundedWaitToLookAgain) {
  ManualClock clock;
  std::mutex lock;
  std::condition_variable woken;
  bool done = false;
  std::atomic<bool> answer{false};
  std::thread waiter([&] {
    std::unique_lock held(lock);
    answer = clock.wait_until(woken, held, clock.now() + 10s, [&] { return done; });
  });
  // Waiting for the waiter to register makes sure it is already asleep when done changes, so only
  // the clock's move can wake it.
  ASSERT_TRUE(test_support::eventually([&] { return clock.waiters() == 1; }));
  {
    std::lock_guard guard(lock);
    done = true;  // no notification
  }
  clock.advance(1s);  // short of the deadline
  waiter.join();
  EXPECT_TRUE(answer.load());
  EXPECT_EQ(clock.waiters(), 0u);
}

}  // namespace
}  // namespace zuli
