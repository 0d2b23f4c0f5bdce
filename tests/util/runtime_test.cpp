/*
 * Tests for the task runtime: spawning coroutine tasks, aborting them at a wait, owning or
 * releasing their handles, handing work to blocking threads, reporting escaping exceptions and
 * panics to the panic hook, moving work to another executor, and ending tasks when the runtime
 * goes away. Most tasks wait on a manual clock, so a test decides exactly when a wait ends by
 * advancing it. `eventually` and `wait_for(kWait)` only put a bound on a hang and never decide an
 * outcome.
 */
#include "util/runtime.hpp"

#include "panic_hook_recorder.hpp"
#include "support/hang_bound.hpp"
#include "unwound.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zuli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test_support::eventually;
using test_support::kWait;
using test_support::Unwound;

// Each test gets a fresh clock and a runtime with two worker threads and two blocking threads.
class RuntimeTest : public ::testing::Test {
 protected:
  // The tasks' waits are on this clock: they end only when a test moves it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // A sleep until `later` ends only once the clock has been moved by a full hour in total.
  const Clock::Mono later = clock->now() + 1h;
  // The name "test" is the prefix of the thread names checked below: "test-w…" for workers and
  // "test-blocking" for blocking jobs.
  Runtime rt{Runtime::Options{.worker_threads = 2, .blocking_threads = 2, .name = "test"}};
};

TEST_F(RuntimeTest, TaskRunsToTheEndAndReportsFinished) {
  std::atomic<int> steps{0};
  TaskHandle h = rt.spawn([&]() -> Task<> {
    ++steps;
    co_await sleep_until(clock, later);
    ++steps;
  });
  // A count of one shows the task has run up to its sleep, so it cannot have finished yet.
  ASSERT_TRUE(eventually([&] { return steps.load() == 1; }));
  EXPECT_FALSE(h.is_finished());
  clock->advance(1h);
  ASSERT_TRUE(h.wait_for(kWait));
  EXPECT_TRUE(h.is_finished());
  EXPECT_EQ(steps.load(), 2);
  // Aborting a finished task must not throw or crash.
  h.abort();  // after the end: nothing happens
}

// Each move wakes the sleep to look at the clock; only the deadline ends it.
TEST_F(RuntimeTest, ASleepOnATestClockLooksAgainAtEachMoveAndEndsAtItsDeadline) {
  TaskHandle h = rt.spawn([&]() -> Task<> { co_await sleep_until(clock, later); });
  // The test waits until the sleep has registered on the clock, so that each move below reaches a
  // waiting task.
  ASSERT_TRUE(eventually([&] { return clock->waiters() == 1; }));
  // The moves add up to 30 + 29 = 59 minutes, one short of `later`, so the task must still be
  // waiting.
  clock->advance(30min);
  clock->advance(29min);
  EXPECT_FALSE(h.is_finished());
  // The last minute brings the total to 60, which reaches the deadline.
  clock->advance(1min);
  ASSERT_TRUE(h.wait_for(kWait));
  // No waiter is left, so the ended sleep took itself off the clock.
  EXPECT_EQ(clock->waiters(), 0u);
}

TEST_F(RuntimeTest, AbortStopsATaskAtItsWaitAndUnwindsIt) {
  std::atomic<bool> unwound{false};
  std::atomic<bool> passed_wait{false};
  std::atomic<bool> waiting{false};
  TaskHandle h = rt.spawn([&]() -> Task<> {
    // Its destructor sets the flag when the coroutine frame is destroyed, showing that the abort
    // unwound the task.
    Unwound guard{&unwound};
    waiting = true;
    // The runtime's own real-time sleep: nothing but the abort ends it.
    co_await sleep_for(1h);
    passed_wait = true;
  });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  EXPECT_FALSE(h.is_finished());
  h.abort();
  ASSERT_TRUE(h.wait_for(kWait));
  EXPECT_TRUE(unwound.load());
  EXPECT_FALSE(passed_wait.load());
}

// The clock never moves in this test, so only the abort can end either wait.
TEST_F(RuntimeTest, AbortHonouredAtTheNextWaitEvenWhenTheTaskCatchesTheFirst) {
  std::atomic<bool> caught{false};
  std::atomic<bool> passed_second_wait{false};
  std::atomic<bool> waiting{false};
  TaskHandle h = rt.spawn([&]() -> Task<> {
    try {
      waiting = true;
      co_await sleep_until(clock, later);
    } catch (...) {
      caught = true;  // a careless task that swallows the abort
    }
    // The abort is still in force, so this second wait ends the task instead of letting it run on.
    co_await sleep_until(clock, later);
    passed_second_wait = true;
  });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  h.abort();
  ASSERT_TRUE(h.wait_for(kWait));
  EXPECT_TRUE(caught.load());
  EXPECT_FALSE(passed_second_wait.load());
}

// Each abort may land before the task has reached its sleep; every task must still end.
TEST_F(RuntimeTest, AbortRightAfterSpawnNeverLeavesATaskWaiting) {
  std::vector<TaskHandle> handles;
  for (int i = 0; i < 200; ++i) {
    TaskHandle h = rt.spawn([&]() -> Task<> { co_await sleep_until(clock, later); });
    h.abort();
    handles.push_back(h);
  }
  for (auto& h : handles) ASSERT_TRUE(h.wait_for(kWait));
}

TEST_F(RuntimeTest, OwnedTaskAbortsWhenDestroyedOrReplaced) {
  std::atomic<bool> first_unwound{false};
  std::atomic<bool> second_unwound{false};
  auto sleeper = [](std::atomic<bool>* flag, std::shared_ptr<const Clock> on,
                    Clock::Mono until) -> Task<> {
    Unwound guard{flag};
    co_await sleep_until(std::move(on), until);
  };
  TaskHandle first;
  TaskHandle second;
  {
    OwnedTask owner(rt.spawn(sleeper(&first_unwound, clock, later)));
    first = owner.handle();
    // Assigning a new owned task aborts the one it replaces (`first`) and keeps the new one
    // running.
    owner = OwnedTask(rt.spawn(sleeper(&second_unwound, clock, later)));
    second = owner.handle();
    ASSERT_TRUE(first.wait_for(kWait));
    EXPECT_FALSE(second.is_finished());
  }
  // Leaving the scope destroys the owner, which aborts `second`.
  ASSERT_TRUE(second.wait_for(kWait));
  EXPECT_TRUE(first_unwound.load());
  EXPECT_TRUE(second_unwound.load());
}

TEST_F(RuntimeTest, ReleasedTaskKeepsRunning) {
  std::atomic<bool> passed_wait{false};
  OwnedTask owner(rt.spawn([&]() -> Task<> {
    co_await sleep_until(clock, later);
    passed_wait = true;
  }));
  TaskHandle h = owner.release();
  { OwnedTask gone(std::move(owner)); }
  clock->advance(1h);
  ASSERT_TRUE(h.wait_for(kWait));
  EXPECT_TRUE(passed_wait.load());
}

TEST_F(RuntimeTest, RunBlockingResumesTheTaskWithTheResultOrTheException) {
  std::atomic<bool> done{false};
  std::thread::id task_thread;
  std::thread::id work_thread;
  int result = 0;
  std::string error;
  TaskHandle h = rt.spawn([&]() -> Task<> {
    task_thread = std::this_thread::get_id();
    // The lambda runs on a blocking thread, and its return value resumes the task.
    result = co_await rt.run_blocking([&] {
      work_thread = std::this_thread::get_id();
      return 42;
    });
    try {
      // An exception thrown by the blocking work is rethrown inside the task at this await.
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Work that returns void can be awaited as well.
    co_await rt.run_blocking([] {});
    done = true;
  });
  ASSERT_TRUE(h.wait_for(kWait));
  EXPECT_TRUE(done.load());
  EXPECT_EQ(result, 42);
  EXPECT_EQ(error, "boom");
  EXPECT_NE(task_thread, work_thread);
}

TEST_F(RuntimeTest, SpawnBlockingRunsOffTheCallerAndSurvivesExceptions) {
  log::Capture capture;
  std::atomic<int> ran{0};
  // A job that throws is logged, and the blocking pool goes on to run the next job.
  rt.spawn_blocking([] { throw std::runtime_error("bad job"); });
  rt.spawn_blocking([&] { ++ran; });
  ASSERT_TRUE(eventually([&] { return ran.load() == 1; }));
  // The log record is written on a blocking thread, so the test polls for it.
  ASSERT_TRUE(eventually([&] { return capture.contains("bad job"); }));
  EXPECT_TRUE(capture.contains("task ended by an exception: bad job"));
}

TEST_F(RuntimeTest, EscapingExceptionEndsOnlyThatTask) {
  log::Capture capture;
  TaskHandle bad = rt.spawn([&]() -> Task<> {
    co_await sleep_until(clock, later);
    throw std::runtime_error("task failed");
  });
  clock->advance(1h);
  ASSERT_TRUE(bad.wait_for(kWait));
  EXPECT_TRUE(capture.contains("task ended by an exception: task failed"));
  // The clock already stands at `later`, so this task ends at once; this shows the runtime still
  // runs tasks after one has failed.
  TaskHandle good = rt.spawn([&]() -> Task<> { co_await sleep_until(clock, later); });
  EXPECT_TRUE(good.wait_for(kWait));
}

using test_support::PanicHookRecorder;

TEST_F(RuntimeTest, ExceptionEscapingATaskRunsThePanicHook) {
  PanicHookRecorder hook;
  log::Capture capture;
  TaskHandle bad = rt.spawn([&]() -> Task<> {
    co_await sleep_until(clock, later);
    throw std::runtime_error("task failed");
  });
  clock->advance(1h);
  ASSERT_TRUE(bad.wait_for(kWait));
  // Waits for the hook to run once; the time bound only catches a hang.
  auto seen = hook.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "task failed");
  // An exception escaping a task is reported at a fixed location string rather than at a source
  // position.
  EXPECT_EQ(seen[0].location, "edge of a runtime task");
  // The worker threads are named after the runtime, followed by "-w".
  EXPECT_THAT(seen[0].thread, StartsWith("test-w"));
  EXPECT_TRUE(capture.contains("task ended by an exception: task failed"));
  TaskHandle good = rt.spawn([&]() -> Task<> { co_await sleep_until(clock, later); });
  EXPECT_TRUE(good.wait_for(kWait));
}

TEST_F(RuntimeTest, PanicInATaskRunsThePanicHookOnce) {
  PanicHookRecorder hook;
  TaskHandle bad = rt.spawn([&]() -> Task<> {
    co_await sleep_until(clock, later);
    // A panic reports the source position where it was raised, which is checked below.
    panic::panic("broken invariant");
  });
  clock->advance(1h);
  ASSERT_TRUE(bad.wait_for(kWait));
  // Every run of the hook for this task, the one at the panic and any at the
  // task's edge, comes before the task counts as finished.
  auto seen = hook.seen();
  // Exactly one run shows that the task's edge does not report the panic a second time.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "broken invariant");
  EXPECT_THAT(seen[0].location, HasSubstr("runtime_test.cpp"));
}

TEST_F(RuntimeTest, ExceptionEscapingABlockingJobRunsThePanicHook) {
  PanicHookRecorder hook;
  rt.spawn_blocking([] { throw std::runtime_error("bad job"); });
  auto seen = hook.wait_for(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "bad job");
  EXPECT_EQ(seen[0].location, "edge of a blocking job");
  // Blocking jobs run on the thread named from the runtime's name followed by "-blocking".
  EXPECT_EQ(seen[0].thread, "test-blocking");
}

// An executor whose work waits in a queue until the test runs it, one piece
// at a time: the test decides the order in which the two sides move.
class StepQueue {
 public:
  // A minimal executor for the asio standard executor model: it names a context, promises never to
  // block, and queues each piece of work for `run_one`.
  struct Executor {
    StepQueue* queue;
    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
      return queue->context_;
    }
    // Because it reports that it never blocks, asio queues the work here and never runs it inline
    // inside `execute`.
    static constexpr boost::asio::execution::blocking_t::never_t query(
        boost::asio::execution::blocking_t) noexcept {
      return {};
    }
    Executor require(boost::asio::execution::blocking_t::never_t) const { return *this; }
    template <typename F>
    void execute(F f) const {
      // The callable is wrapped in a shared_ptr because std::function needs a copyable target, and
      // the work asio hands over may be move-only.
      queue->work_.push_back([f = std::make_shared<F>(std::move(f))] { (*f)(); });
    }
    // Two executors compare equal exactly when they point at the same queue.
    bool operator==(const Executor&) const noexcept = default;
  };
  Executor executor() { return Executor{this}; }
  // Returns false when nothing is queued; this ends the stepping loop below.
  bool run_one() {
    if (work_.empty()) return false;
    // The work is moved out and popped before it runs, so it can queue further work without
    // disturbing the item being run.
    auto f = std::move(work_.front());
    work_.pop_front();
    f();
    return true;
  }

 private:
  boost::asio::execution_context context_;
  std::deque<std::function<void()>> work_;
};

// A task awaits work run on another executor, and is aborted either while the
// work waits (the abort reaches the work) or just as the work ends (the abort
// comes too late, and nothing of the ended work may be touched: under the
// address sanitizer a read of freed memory ends the test program).
TEST(RunOn, AnAbortReachesTheWorkAndOneAtItsEndTouchesNothingFreed) {
  // The same scenario runs twice: once with the abort sent while the work waits, and once as the
  // work ends.
  for (bool abort_at_end : {false, true}) {
    SCOPED_TRACE(abort_at_end ? "abort as the work ends" : "abort while the work waits");
    boost::asio::io_context io(1);
    StepQueue other;
    // It is bound to the spawned coroutine's cancellation slot below; emitting it aborts that
    // coroutine.
    boost::asio::cancellation_signal abort;
    // The task's home is a strand on `io`, which this thread drives by polling.
    Executor home = boost::asio::make_strand(io);
    std::optional<boost::asio::cancellation_type> seen;
    std::optional<int> value;
    boost::asio::co_spawn(
        home,
        [&]() -> Task<> {
          value = co_await run_on<int>(other.executor(), [&]() -> Task<int> {
            // This post yields once on the other executor, which gives the test a point to step
            // between.
            co_await boost::asio::post(boost::asio::use_awaitable);
            // It records whether the abort had reached the work by the time it looked: terminal if
            // it had, none if it had not.
            seen = (co_await boost::asio::this_coro::cancellation_state).cancelled();
            co_return 7;
          }());
        },
        boost::asio::bind_cancellation_slot(abort.slot(), boost::asio::detached));
    // `poll` runs only handlers that are ready, and `restart` is needed because a context that has
    // run out of work stays stopped for later polls.
    auto run_home = [&] {
      io.poll();
      io.restart();
    };
    // This starts the task, which hands the work over to `other`.
    run_home();
    if (abort_at_end) {
      // One step runs the work up to its post, so the abort sent next arrives just as the work
      // ends.
      ASSERT_TRUE(other.run_one());  // the work waits for its post
    }
    // The abort is emitted from the home strand, where the task runs.
    boost::asio::post(home, [&] { abort.emit(boost::asio::cancellation_type::terminal); });
    run_home();
    // Each step of the other side, and whatever it hands home.
    while (other.run_one()) run_home();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, abort_at_end ? boost::asio::cancellation_type::none
                                  : boost::asio::cancellation_type::terminal);
    // In both cases the work completes and returns 7; the cancellation state is only read, never
    // acted on.
    EXPECT_EQ(value, 7);
  }
}

TEST(RuntimeLifetime, DestroyingTheRuntimeUnwindsUnfinishedTasks) {
  std::atomic<bool> unwound{false};
  std::atomic<bool> waiting{false};
  auto clock = std::make_shared<ManualClock>();
  // This clock is never advanced, so only the runtime's end can stop the wait.
  const Clock::Mono never = clock->now() + 1h;
  TaskHandle h;
  {
    Runtime rt(Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .name = "t"});
    h = rt.spawn([&]() -> Task<> {
      Unwound guard{&unwound};
      waiting = true;
      co_await sleep_until(clock, never);
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  }
  EXPECT_TRUE(unwound.load());
}

// Each call to `default_runtime()` returns the same object, and that object runs a task spawned on
// it.
TEST(RuntimeLifetime, DefaultRuntimeIsOneObject) {
  EXPECT_EQ(&default_runtime(), &default_runtime());
  TaskHandle h = default_runtime().spawn([]() -> Task<> { co_return; });
  EXPECT_TRUE(h.wait_for(kWait));
}

}  // namespace
}  // namespace zuli
