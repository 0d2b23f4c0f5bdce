// A clock for simulated desktops: it stands still until a test advances it or
// someone sleeps on it, and a sleep moves it forward at once by the time slept.
// A bounded wait (wait_until) is not a sleep: it ends at its deadline only when
// the clock gets there through advance() or another thread's sleep, each of
// which wakes it.
#pragma once

#include <chrono>
#include <mutex>

#include "util/clock.hpp"

namespace zuli {

class SteppingClock final : public Clock {
 public:
  Mono now() const override;
  Wall wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) const override;
  bool wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock, Mono deadline,
                  const std::function<bool()>& done) const override;
  std::shared_ptr<void> on_move(std::function<void()> moved) const override;

  void advance(std::chrono::nanoseconds duration) const;
  // Total time passed in sleep_for.
  std::chrono::nanoseconds slept() const;

 private:
  mutable std::mutex lock_;
  mutable std::chrono::nanoseconds elapsed_{0};
  mutable std::chrono::nanoseconds slept_{0};
  ClockMoveCalls move_calls_;
};

}  // namespace zuli
