// The pairing records that Core holds: the session last started with the
// queue that carries the user's decision to its listener, and the lock that
// lets pairing sessions start one at a time. Kept light so that core.hpp can
// include it.
#pragma once

#include "core/guarded.hpp"
#include "util/channel.hpp"
#include "util/runtime.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zuli {

// The user's answer to a phone's pair request.
struct PairingDecision {
  bool allow = false;
  std::optional<std::string> name;  // the name given to this computer, only with allow
};

// The pairing session last started.
struct PendingPairing {
  std::string qr;                                 // the QR text answered to the window
  double expires_at = 0;                          // the session's end, Unix seconds
  std::chrono::steady_clock::time_point created;  // when this record was made
  TaskHandle listener;                            // the session's listener task
  Sender<PairingDecision> decisions;              // read by the listener
  // Set by the listener when the session's first event arrives.
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};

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

// What Core keeps of pairing (Core::pairing).
struct PairingSlot {
  Guarded<std::optional<PendingPairing>> decision;  // the session last started
  AsyncLock lock;                                   // held by each start_pairing for its whole run
};

}  // namespace zuli
