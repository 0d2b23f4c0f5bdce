// A mutex that knows its owner, so that a thread which already holds it gets a
// plain "taken" answer from try_lock instead of undefined behaviour. The panic
// path depends on that: a crash inside a locked section must not hang.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "util/clock.hpp"

namespace zuli::detail {

class OwnedMutex {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  // False when another thread holds the mutex, and also when this thread does.
  bool try_lock() {
    // Only this thread ever stores its own id, so the relaxed read is exact
    // for the question "do I hold it?".
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }

  void unlock() {
    owner_.store(std::thread::id{}, std::memory_order_relaxed);
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

// Tries the mutex in 1 ms steps of `clock` until `limit` has passed on it.
// The panic path passes the system clock: it must end even when the store
// runs on a test clock that nobody moves.
inline bool try_lock_within(OwnedMutex& mutex, std::chrono::milliseconds limit,
                            const Clock& clock) {
  const Clock::Mono deadline = clock.now() + limit;
  for (;;) {
    if (mutex.try_lock()) return true;
    if (clock.now() >= deadline) return false;
    clock.sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zuli::detail
