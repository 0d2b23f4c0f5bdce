#include "util/clock.hpp"

namespace zuli {

Clock::Mono SystemClock::now() const {
  return std::chrono::steady_clock::now();
}
Clock::Wall SystemClock::wall_now() const {
  return std::chrono::system_clock::now();
}
void SystemClock::sleep_for(std::chrono::nanoseconds duration) const {
  if (duration.count() <= 0) return;
  detail::sleep_until_monotonic(now() + std::chrono::duration_cast<Mono::duration>(duration));
}

bool SystemClock::wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock,
                             Mono deadline, const std::function<bool()>& done) const {
  return woken.wait_until(lock, deadline, done);
}

bool wait_until_polling(const Clock& clock, std::condition_variable& woken,
                        std::unique_lock<std::mutex>& lock, Clock::Mono deadline,
                        const std::function<bool()>& done) {
  while (!done()) {
    if (clock.now() >= deadline) return false;
    woken.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

ManualClock::ManualClock(Wall wall_start) : wall_(wall_start) {}

Clock::Mono ManualClock::now() const {
  std::lock_guard lock(lock_);
  return Mono(std::chrono::duration_cast<Mono::duration>(elapsed_)) + std::chrono::hours(1);
}

Clock::Wall ManualClock::wall_now() const {
  std::lock_guard lock(lock_);
  return wall_;
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) const {
  std::unique_lock lock(lock_);
  auto deadline = elapsed_ + duration;
  ++sleepers_;
  moved_.notify_all();
  moved_.wait(lock, [&] { return elapsed_ >= deadline; });
  --sleepers_;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(lock_);
    elapsed_ += duration;
    wall_ += std::chrono::duration_cast<Wall::duration>(duration);
  }
  moved_.notify_all();
}

void ManualClock::set_wall(Wall wall) {
  std::lock_guard lock(lock_);
  wall_ = wall;
}

bool ManualClock::wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock,
                             Mono deadline, const std::function<bool()>& done) const {
  return wait_until_polling(*this, woken, lock, deadline, done);
}

int ManualClock::sleepers() const {
  std::lock_guard lock(lock_);
  return sleepers_;
}

}  // namespace zuli
