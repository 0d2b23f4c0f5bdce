// Time seam: monotonic now, wall-clock now and sleeping, so that timers of
// seconds or minutes can be tested without waiting.
#pragma once

#include <chrono>
#include <condition_variable>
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
};

// The real clocks of the system.
class SystemClock final : public Clock {
 public:
  Mono now() const override;
  Wall wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) const override;
};

std::shared_ptr<const Clock> system_clock();

// A clock that moves only when told. sleep_for blocks until advance() has
// moved the clock past the sleeper's deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Wall wall_start = Wall(std::chrono::milliseconds(1'700'000'000'000)));

  Mono now() const override;
  Wall wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) const override;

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
