// The writer's wake-up queue: an unbounded queue of empty messages with one
// sending end. Dropping the sender closes the queue; wake-ups sent before the
// close are still delivered.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace zuli::detail {

struct WakeQueueState {
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t pending = 0;
  bool closed = false;
};

class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<WakeQueueState> q) : q_(std::move(q)) {}
  WakeSender(WakeSender&& other) noexcept : q_(std::move(other.q_)) {}
  WakeSender& operator=(WakeSender&& other) noexcept {
    if (this != &other) {
      close();
      q_ = std::move(other.q_);
    }
    return *this;
  }
  WakeSender(const WakeSender&) = delete;
  WakeSender& operator=(const WakeSender&) = delete;
  ~WakeSender() { close(); }

  void send() {
    if (!q_) return;
    {
      std::lock_guard lock(q_->mutex);
      ++q_->pending;
    }
    q_->ready.notify_one();
  }

 private:
  void close() {
    if (!q_) return;
    {
      std::lock_guard lock(q_->mutex);
      q_->closed = true;
    }
    q_->ready.notify_all();
    q_.reset();
  }
  std::shared_ptr<WakeQueueState> q_;
};

class WakeReceiver {
 public:
  explicit WakeReceiver(std::shared_ptr<WakeQueueState> q) : q_(std::move(q)) {}

  // Blocks for one wake-up; false once the queue is closed and empty.
  bool wait() {
    std::unique_lock lock(q_->mutex);
    q_->ready.wait(lock, [&] { return q_->pending > 0 || q_->closed; });
    if (q_->pending == 0) return false;
    --q_->pending;
    return true;
  }

  // Takes every waiting wake-up without blocking; false when the queue is closed.
  bool drain() {
    std::lock_guard lock(q_->mutex);
    q_->pending = 0;
    return !q_->closed;
  }

 private:
  std::shared_ptr<WakeQueueState> q_;
};

inline std::pair<WakeSender, WakeReceiver> make_wake_queue() {
  auto q = std::make_shared<WakeQueueState>();
  return {WakeSender(q), WakeReceiver(q)};
}

}  // namespace zuli::detail
