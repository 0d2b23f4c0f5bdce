/*
 * Implements the real system clock, a manual test clock and the move-callback registry that ties
 * them to waits. SystemClock forwards to the standard steady and system clocks. ManualClock keeps
 * an elapsed duration and a wall time under one mutex. advance() updates both, wakes sleep_for
 * callers, then runs every registered move callback with no clock lock held. wait_until_moved
 * registers one such callback, which notifies the caller's condition variable, so an advance wakes
 * the waiter without polling.
 */
#include "util/clock.hpp"

#include <list>
#include <vector>

namespace zuli {

Clock::Mono SystemClock::now() const {
  return std::chrono::steady_clock::now();
}
Clock::Wall SystemClock::wall_now() const {
  return std::chrono::system_clock::now();
}
void SystemClock::sleep_for(std::chrono::nanoseconds duration) const {
  // Zero or negative durations return at once without reaching the operating system sleep.
  if (duration.count() <= 0) return;
  detail::sleep_until_monotonic(now() + std::chrono::duration_cast<Mono::duration>(duration));
}

bool SystemClock::wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock,
                             Mono deadline, const std::function<bool()>& done) const {
  return woken.wait_until(lock, deadline, done);
}

struct ClockMoveCalls::Entry {
  std::mutex gate;  // held by a call under way
  bool live = true;
  std::function<void()> moved;
};

struct ClockMoveCalls::List {
  mutable std::mutex lock;
  std::list<std::shared_ptr<Entry>> entries;
};

ClockMoveCalls::ClockMoveCalls() : list_(std::make_shared<List>()) {}

std::shared_ptr<void> ClockMoveCalls::add(std::function<void()> moved) const {
  auto entry = std::make_shared<Entry>();
  entry->moved = std::move(moved);
  std::list<std::shared_ptr<Entry>>::iterator at;
  {
    std::lock_guard guard(list_->lock);
    // A std::list iterator stays valid across other inserts and erases, so the handle can later
    // erase exactly its own entry.
    at = list_->entries.insert(list_->entries.end(), entry);
  }
  // The handle: once it is dropped the callback is not running and never runs again.
  struct Handle {
    Handle(std::weak_ptr<List> list_in, std::shared_ptr<Entry> entry_in,
           std::list<std::shared_ptr<Entry>>::iterator at_in)
        : list(std::move(list_in)), entry(std::move(entry_in)), at(at_in) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    std::weak_ptr<List> list;
    std::shared_ptr<Entry> entry;
    std::list<std::shared_ptr<Entry>>::iterator at;
    // Clearing live under the gate waits out a call under way in call_all and makes later calls
    // skip the entry. The list is reached through a weak pointer because it may already be
    // destroyed.
    ~Handle() {
      {
        std::lock_guard gate(entry->gate);
        entry->live = false;
      }
      if (auto held = list.lock()) {
        std::lock_guard guard(held->lock);
        held->entries.erase(at);
      }
    }
  };
  return std::make_shared<Handle>(list_, std::move(entry), at);
}

void ClockMoveCalls::call_all() const {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard guard(list_->lock);
    // Copying the shared pointers lets callbacks run without the list lock, so a callback may add
    // or drop handles. An entry dropped after the copy stays alive here but is skipped through
    // live.
    entries.assign(list_->entries.begin(), list_->entries.end());
  }
  for (const auto& entry : entries) {
    std::lock_guard gate(entry->gate);
    if (entry->live) entry->moved();
  }
}

std::size_t ClockMoveCalls::size() const {
  std::lock_guard guard(list_->lock);
  return list_->entries.size();
}

bool wait_until_moved(const Clock& clock, std::condition_variable& woken,
                      std::unique_lock<std::mutex>& lock, Clock::Mono deadline,
                      const std::function<bool()>& done) {
  if (done()) return true;
  // A deadline already reached answers false without registering a callback.
  if (clock.now() >= deadline) return false;
  // A move wakes the waiter through its own lock: between the waiter's look
  // at the clock and its sleep the lock is held, so no move falls between.
  std::mutex& held = *lock.mutex();
  auto handle = clock.on_move([&woken, &held] {
    std::lock_guard guard(held);
    woken.notify_all();
  });
  while (!done() && clock.now() < deadline) woken.wait(lock);
  // Dropping the handle may wait for a call under way, which needs the lock.
  lock.unlock();
  handle.reset();
  lock.lock();
  return done();
}

std::shared_ptr<const Clock> system_clock() {
  // A function-local static, so every caller shares one instance, built once even under concurrent
  // first calls.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

ManualClock::ManualClock(Wall wall_start) : wall_(wall_start) {}

Clock::Mono ManualClock::now() const {
  std::lock_guard lock(lock_);
  // Readings are offset by one hour from the steady epoch: with 90 s elapsed, now() reads epoch +
  // 1 h 90 s.
  return Mono(std::chrono::duration_cast<Mono::duration>(elapsed_)) + std::chrono::hours(1);
}

Clock::Wall ManualClock::wall_now() const {
  std::lock_guard lock(lock_);
  return wall_;
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) const {
  std::unique_lock lock(lock_);
  // The deadline is counted on elapsed_, so a zero or negative duration satisfies the predicate
  // and returns without blocking.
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
  // Runs after lock_ is released, so callbacks that take a waiter's lock, as in wait_until_moved,
  // never nest inside the clock's lock.
  move_calls_.call_all();
}

std::shared_ptr<void> ManualClock::on_move(std::function<void()> moved) const {
  return move_calls_.add(std::move(moved));
}

std::size_t ManualClock::waiters() const {
  // Counts registered on_move handles, not threads in sleep_for, which sleepers() reports.
  return move_calls_.size();
}

void ManualClock::set_wall(Wall wall) {
  std::lock_guard lock(lock_);
  wall_ = wall;
}

bool ManualClock::wait_until(std::condition_variable& woken, std::unique_lock<std::mutex>& lock,
                             Mono deadline, const std::function<bool()>& done) const {
  return wait_until_moved(*this, woken, lock, deadline, done);
}

int ManualClock::sleepers() const {
  std::lock_guard lock(lock_);
  return sleepers_;
}

}  // namespace zuli
