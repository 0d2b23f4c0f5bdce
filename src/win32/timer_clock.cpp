#include "win32/timer_clock.hpp"

namespace zuli {

TimerClock::TimerClock(std::shared_ptr<Win32Port> port, std::shared_ptr<const Clock> base)
    : port_(std::move(port)), base_(std::move(base)) {}

Clock::Mono TimerClock::now() const {
  return base_->now();
}

Clock::Wall TimerClock::wall_now() const {
  return base_->wall_now();
}

void TimerClock::sleep_for(std::chrono::nanoseconds duration) const {
  if (duration.count() <= 0) return;
  if (auto timer = port_->create_high_resolution_timer()) {
    const std::int64_t due = -(duration.count() + 99) / 100;  // relative, 100 ns units
    if (port_->set_waitable_timer(*timer, due) && port_->wait_for_timer(*timer)) return;
  }
  const Mono start = base_->now();
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
  port_->sleep(static_cast<std::uint32_t>(ms.count()));
  if (base_->now() - start < duration) port_->sleep(1);
}

bool TimerClock::wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock,
                            Mono deadline, const std::function<bool()>& done) const {
  return base_->wait_until(woken, lock, deadline, done);
}

bool TimerClock::is_system_time() const {
  return base_->is_system_time();
}

std::shared_ptr<void> TimerClock::on_move(std::function<void()> moved) const {
  return base_->on_move(std::move(moved));
}

}  // namespace zuli
