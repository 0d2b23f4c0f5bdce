// AsyncLock: a lock for tasks on the runtime.
#pragma once

#include "util/channel.hpp"
#include "util/runtime.hpp"

#include <utility>

namespace zuli {

// A lock for tasks: waiting suspends the task, never a thread. Waiters are
// served in order; a task aborted while it holds the lock releases it.
class AsyncLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (auto* lock = std::exchange(lock_, nullptr)) (void)lock->free_.try_recv();
    }

   private:
    AsyncLock* lock_ = nullptr;
  };

  AsyncLock() {
    auto [tx, rx] = bounded_channel<char>(1);
    take_ = std::move(tx);
    free_ = std::move(rx);
  }
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // The one slot of the channel is the lock: queuing a value takes it, taking
  // the value out frees it.
  Task<Guard> lock() {
    co_await take_.send_async('x');
    co_return Guard(this);
  }
  bool try_lock_guard(Guard& guard) {
    char token = 'x';
    if (take_.try_send(std::move(token)) != SendStatus::sent) return false;
    guard = Guard(this);
    return true;
  }

 private:
  Sender<char> take_;
  Receiver<char> free_;
};

}  // namespace zuli
