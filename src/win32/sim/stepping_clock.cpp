/*
 * Implements the stepping clock. Both time readings are a fixed base plus one shared elapsed
 * duration, which only sleep_for and advance change; each of them then runs the registered move
 * callbacks.
 */
#include "win32/sim/stepping_clock.hpp"

namespace zuli {

Clock::Mono SteppingClock::now() const {
  std::lock_guard lock(lock_);
  return Mono(std::chrono::hours(1)) + std::chrono::duration_cast<Mono::duration>(elapsed_);
}

Clock::Wall SteppingClock::wall_now() const {
  std::lock_guard lock(lock_);
  return Wall(std::chrono::milliseconds(1'700'000'000'000)) +
         std::chrono::duration_cast<Wall::duration>(elapsed_);
}

void SteppingClock::sleep_for(std::chrono::nanoseconds duration) const {
  // A zero or negative sleep neither moves the clock nor wakes anyone waiting on it.
  if (duration.count() <= 0) return;
  {
    std::lock_guard lock(lock_);
    elapsed_ += duration;
    slept_ += duration;
  }
  // The callbacks run after the lock is released, so they may read the clock themselves.
  move_calls_.call_all();
}

bool SteppingClock::wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock,
                               Mono deadline, const std::function<bool()>& done) const {
  return wait_until_moved(*this, woken, lock, deadline, done);
}

std::shared_ptr<void> SteppingClock::on_move(std::function<void()> moved) const {
  return move_calls_.add(std::move(moved));
}

// Unlike sleep_for, advance does not add to slept().
void SteppingClock::advance(std::chrono::nanoseconds duration) const {
  {
    std::lock_guard lock(lock_);
    elapsed_ += duration;
  }
  move_calls_.call_all();
}

std::chrono::nanoseconds SteppingClock::slept() const {
  std::lock_guard lock(lock_);
  return slept_;
}

}  // namespace zuli
