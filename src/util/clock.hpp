// Time seam: monotonic now, wall-clock now and sleeping, so that timers of
// seconds or minutes can be tested without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace zuli {

class Clock {
 public:
  using Mono = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Mono now() const = 0;
  virtual Wall wall_now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) const = 0;
  // Waits on `woken` (with `lock` held by the caller) until `done` answers true
  // or this clock reaches `deadline`; answers `done`. The wait ends early only
  // through a notification of `woken` or a move of this clock.
  virtual bool wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock,
                          Mono deadline, const std::function<bool()>& done) const = 0;
  // True when now() is the system's monotonic clock, so that an operating
  // system timer can wait for its instants; test clocks answer false.
  virtual bool is_system_time() const { return false; }
  // Calls `moved` on the moving thread each time this clock moves by a step
  // (a test's advance, or a sleep on a clock that moves when slept on), until
  // the returned handle is dropped; dropping it waits for a call under way.
  // This is how waits on a test clock wake without polling. The system's
  // clocks move on their own: an empty handle, and no call.
  virtual std::shared_ptr<void> on_move(std::function<void()> moved) const = 0;
};

// The on_move callbacks of a clock that moves by steps. Copies share them.
class ClockMoveCalls {
 public:
  ClockMoveCalls();
  std::shared_ptr<void> add(std::function<void()> moved) const;
  // Calls every callback once. The clock calls it after each move, holding
  // none of its own locks.
  void call_all() const;
  // Callbacks registered now.
  std::size_t size() const;

 private:
  struct Entry;
  struct List;
  std::shared_ptr<List> list_;
};

// The real clocks of the system. sleep_for sleeps to an absolute monotonic
// deadline, so an interrupted sleep does not stretch the wait.
class SystemClock final : public Clock {
 public:
  Mono now() const override;
  Wall wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) const override;
  bool wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock, Mono deadline,
                  const std::function<bool()>& done) const override;
  bool is_system_time() const override { return true; }
  std::shared_ptr<void> on_move(std::function<void()>) const override { return nullptr; }
};

std::shared_ptr<const Clock> system_clock();

// wait_until for clocks that move by steps (test clocks): a notification of
// `woken` or a move of the clock (on_move) wakes the waiter, which looks at
// `done` and the clock again; no real time passes between looks. Before it
// answers it lets go of `lock` for a moment, as a wakeup does. A thread that
// moves the clock must not hold that lock then.
bool wait_until_moved(const Clock& clock, std::condition_variable& woken,
                      std::unique_lock<std::mutex>& lock, Clock::Mono deadline,
                      const std::function<bool()>& done);

namespace detail {
// Sleeps the calling thread until the monotonic clock reaches `deadline`
// (one file per operating system).
void sleep_until_monotonic(Clock::Mono deadline);
}  // namespace detail

// A clock that moves only when told. sleep_for blocks until advance() has
// moved the clock past the sleeper's deadline; advance() also wakes the
// waits on it (wait_until, the runtime's sleep_until).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Wall wall_start = Wall(std::chrono::milliseconds(1'700'000'000'000)));

  Mono now() const override;
  Wall wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) const override;
  // Ends at the deadline only once advance() has moved the clock there.
  bool wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock, Mono deadline,
                  const std::function<bool()>& done) const override;

  std::shared_ptr<void> on_move(std::function<void()> moved) const override;

  void advance(std::chrono::nanoseconds duration);
  void set_wall(Wall wall);
  // Number of threads blocked in sleep_for right now.
  int sleepers() const;
  // Number of waits that a move would wake right now (wait_until and the
  // runtime's sleep_until register one each).
  std::size_t waiters() const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable moved_;
  mutable int sleepers_ = 0;
  std::chrono::nanoseconds elapsed_{0};
  Wall wall_;
  ClockMoveCalls move_calls_;
};

}  // namespace zuli
