// Time seam: monotonic now, wall-clock now and sleeping, so that timers of
// seconds or minutes can be tested without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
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
};

std::shared_ptr<const Clock> system_clock();

// wait_until for clocks that move only when told (test clocks): looks at the
// clock again every millisecond of real time while nothing wakes the waiter.
bool wait_until_polling(const Clock& clock, std::condition_variable& woken,
                        std::unique_lock<std::mutex>& lock, Clock::Mono deadline,
                        const std::function<bool()>& done);

namespace detail {
// Sleeps the calling thread until the monotonic clock reaches `deadline`
// (one file per operating system).
void sleep_until_monotonic(Clock::Mono deadline);
}  // namespace detail

// A clock that moves only when told. sleep_for blocks until advance() has
// moved the clock past the sleeper's deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Wall wall_start = Wall(std::chrono::milliseconds(1'700'000'000'000)));

  Mono now() const override;
  Wall wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) const override;
  // Ends at the deadline only once advance() has moved the clock there.
  bool wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock, Mono deadline,
                  const std::function<bool()>& done) const override;

  void advance(std::chrono::nanoseconds duration);
  void set_wall(Wall wall);
  // Number of threads blocked in sleep_for right now.
  int sleepers() const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable moved_;
  mutable int sleepers_ = 0;
  std::chrono::nanoseconds elapsed_{0};
  Wall wall_;
};

}  // namespace zuli
