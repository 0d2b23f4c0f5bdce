// A clock whose sleeps wait on a high-resolution waitable timer of the Win32
// port, for threads that step every few milliseconds (the pointer glide). Its
// instants, its bounded waits and its moves are those of the clock it is built
// on, and so is whether it is system time.
#pragma once

#include <memory>

#include "util/clock.hpp"
#include "win32/port.hpp"

namespace zuli {

class TimerClock final : public Clock {
 public:
  TimerClock(std::shared_ptr<Win32Port> port, std::shared_ptr<const Clock> base);

  Mono now() const override;
  Wall wall_now() const override;
  // A timer set `duration` ahead (relative, no period), waited for and closed.
  // When the timer cannot be made, set or waited for: Sleep the whole
  // milliseconds, and one more when less than `duration` passed.
  void sleep_for(std::chrono::nanoseconds duration) const override;
  bool wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock, Mono deadline,
                  const std::function<bool()>& done) const override;
  bool is_system_time() const override;
  std::shared_ptr<void> on_move(std::function<void()> moved) const override;

 private:
  std::shared_ptr<Win32Port> port_;
  std::shared_ptr<const Clock> base_;
};

}  // namespace zuli
