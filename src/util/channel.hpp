// Channels: first-in first-out queues between threads and tasks, with many
// senders and one receiver.
//
//   auto [tx, rx] = unbounded_channel<Event>();   // sending never waits
//   auto [tx, rx] = bounded_channel<Event>(64);   // senders wait for room
//
// Senders are copyable and counted: the channel closes for the receiver once
// the last sender is gone and the queue is empty. Dropping the receiver closes
// the channel for the senders (their values are then refused) and drops what
// was queued.
//
// Receiving: recv() blocks a thread, async_recv() suspends a task (any Asio
// completion token; use_awaitable by default), try_recv() and drain() never
// wait. Sending: send() (blocks a thread while a bounded channel is full),
// try_send() and async_send() (suspends a task while full). A task aborted
// while it waits in async_recv loses nothing: the value stays queued.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace zuli {

enum class SendStatus { sent, full, closed };
enum class RecvError { empty, closed };

namespace detail {

// A waiting asynchronous receiver or sender. complete() is called once,
// without the channel lock held; it posts the handler to its executor.
template <typename T>
struct RecvWaiter {
  std::uint64_t id = 0;
  virtual ~RecvWaiter() = default;
  virtual void complete(boost::system::error_code ec, std::optional<T> value) = 0;
};

struct SendWaiterBase {
  std::uint64_t id = 0;
  virtual ~SendWaiterBase() = default;
  virtual void complete(boost::system::error_code ec, bool sent) = 0;
};

template <typename T>
struct SendWaiter : SendWaiterBase {
  std::optional<T> value;
};

template <typename Handler, typename... Args>
void post_completion(Handler handler, Args... args) {
  auto executor = boost::asio::get_associated_executor(handler);
  auto work = boost::asio::make_work_guard(executor);
  boost::asio::post(executor, [handler = std::move(handler), work = std::move(work),
                               values = std::make_tuple(std::move(args)...)]() mutable {
    // The operation is over: its cancellation handler must not outlive it.
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.clear();
    std::apply([&](auto&... v) { std::move(handler)(std::move(v)...); }, values);
    work.reset();
  });
}

// Gives a handler without an associated executor the fallback one (when
// given); other associations (the cancellation slot) stay with the handler.
template <typename Handler>
auto bind_default_executor(Handler handler, const boost::asio::any_io_executor& fallback) {
  if (fallback) {
    auto executor = boost::asio::get_associated_executor(handler, fallback);
    return boost::asio::bind_executor(executor, std::move(handler));
  }
  auto executor = boost::asio::get_associated_executor(handler);
  return boost::asio::bind_executor(boost::asio::any_io_executor(executor), std::move(handler));
}

template <typename T, typename Handler>
struct RecvWaiterImpl final : RecvWaiter<T> {
  explicit RecvWaiterImpl(Handler h) : handler(std::move(h)) {}
  void complete(boost::system::error_code ec, std::optional<T> value) override {
    post_completion(std::move(handler), ec, std::move(value));
  }
  Handler handler;
};

template <typename T, typename Handler>
struct SendWaiterImpl final : SendWaiter<T> {
  explicit SendWaiterImpl(Handler h) : handler(std::move(h)) {}
  void complete(boost::system::error_code ec, bool sent) override {
    post_completion(std::move(handler), ec, sent);
  }
  Handler handler;
};

template <typename T>
class ChannelState : public std::enable_shared_from_this<ChannelState<T>> {
 public:
  explicit ChannelState(std::size_t capacity) : capacity_(capacity) {}

  void add_sender() {
    std::lock_guard guard(lock_);
    ++senders_;
  }

  void remove_sender() {
    std::deque<std::unique_ptr<RecvWaiter<T>>> woken;
    {
      std::lock_guard guard(lock_);
      if (--senders_ > 0) return;
      // Waiters exist only while the queue is empty: they learn of the end.
      woken.swap(recv_waiters_);
    }
    readable_.notify_all();
    for (auto& w : woken) w->complete({}, std::nullopt);
  }

  void close_receiver() {
    std::deque<T> dropped;
    std::deque<std::unique_ptr<SendWaiterBase>> refused;
    {
      std::lock_guard guard(lock_);
      if (receiver_gone_) return;
      receiver_gone_ = true;
      dropped.swap(items_);
      refused.swap(send_waiters_);
    }
    writable_.notify_all();
    for (auto& w : refused) w->complete({}, false);
    // `dropped` is destroyed here, outside the lock.
  }

  bool receiver_gone() const {
    std::lock_guard guard(lock_);
    return receiver_gone_;
  }

  std::size_t size() const {
    std::lock_guard guard(lock_);
    return items_.size();
  }

  std::size_t waiting_senders() const {
    std::lock_guard guard(lock_);
    return blocked_senders_ + send_waiters_.size();
  }

  bool receiver_waiting() const {
    std::lock_guard guard(lock_);
    return !recv_waiters_.empty();
  }

  SendStatus try_send(T& value) {
    std::unique_ptr<RecvWaiter<T>> taker;
    {
      std::lock_guard guard(lock_);
      if (receiver_gone_) return SendStatus::closed;
      if (!recv_waiters_.empty()) {
        taker = std::move(recv_waiters_.front());
        recv_waiters_.pop_front();
      } else {
        if (!has_room()) return SendStatus::full;
        items_.push_back(std::move(value));
      }
    }
    if (taker) {
      taker->complete({}, std::optional<T>(std::move(value)));
    } else {
      readable_.notify_one();
    }
    return SendStatus::sent;
  }

  bool send_blocking(T value) {
    std::unique_lock guard(lock_);
    ++blocked_senders_;
    writable_.wait(guard, [&] { return receiver_gone_ || !recv_waiters_.empty() || has_room(); });
    --blocked_senders_;
    if (receiver_gone_) return false;
    if (!recv_waiters_.empty()) {
      auto taker = std::move(recv_waiters_.front());
      recv_waiters_.pop_front();
      guard.unlock();
      taker->complete({}, std::optional<T>(std::move(value)));
      return true;
    }
    items_.push_back(std::move(value));
    guard.unlock();
    readable_.notify_one();
    return true;
  }

  // Takes one value; serves a waiting sender when that makes room.
  std::expected<T, RecvError> try_recv() {
    std::unique_ptr<SendWaiterBase> admitted;
    std::optional<T> value;
    {
      std::lock_guard guard(lock_);
      if (items_.empty())
        return std::unexpected(senders_ == 0 ? RecvError::closed : RecvError::empty);
      value.emplace(std::move(items_.front()));
      items_.pop_front();
      admitted = admit_waiting_sender();
    }
    after_take(std::move(admitted));
    return std::move(*value);
  }

  std::expected<T, RecvError> recv_until(
      std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_ptr<SendWaiterBase> admitted;
    std::optional<T> value;
    {
      std::unique_lock guard(lock_);
      auto ready = [&] { return !items_.empty() || senders_ == 0; };
      if (deadline) {
        if (!readable_.wait_until(guard, *deadline, ready))
          return std::unexpected(RecvError::empty);
      } else {
        readable_.wait(guard, ready);
      }
      if (items_.empty()) return std::unexpected(RecvError::closed);
      value.emplace(std::move(items_.front()));
      items_.pop_front();
      admitted = admit_waiting_sender();
    }
    after_take(std::move(admitted));
    return std::move(*value);
  }

  std::vector<T> drain() {
    std::vector<T> out;
    std::deque<std::unique_ptr<SendWaiterBase>> admitted;
    {
      std::lock_guard guard(lock_);
      // Waiting senders go in behind what was queued, so the drain sees them too.
      while (!send_waiters_.empty()) {
        auto waiter = std::move(send_waiters_.front());
        send_waiters_.pop_front();
        items_.push_back(std::move(*static_cast<SendWaiter<T>&>(*waiter).value));
        admitted.push_back(std::move(waiter));
      }
      out.reserve(items_.size());
      for (auto& item : items_) out.push_back(std::move(item));
      items_.clear();
    }
    writable_.notify_all();
    for (auto& w : admitted) w->complete({}, true);
    return out;
  }

  // Registers an asynchronous receiver, or completes it at once (posted)
  // when a value is queued or the channel is closed.
  template <typename Handler>
  void start_recv(Handler handler) {
    std::unique_ptr<SendWaiterBase> admitted;
    std::optional<T> value;
    bool closed = false;
    {
      std::lock_guard guard(lock_);
      if (!items_.empty()) {
        value.emplace(std::move(items_.front()));
        items_.pop_front();
        admitted = admit_waiting_sender();
      } else if (senders_ == 0) {
        closed = true;
      } else {
        auto waiter = std::make_unique<RecvWaiterImpl<T, Handler>>(std::move(handler));
        waiter->id = ++next_id_;
        install_canceller(waiter->handler, waiter->id, /*receiving=*/true);
        recv_waiters_.push_back(std::move(waiter));
        return;
      }
    }
    if (value) {
      after_take(std::move(admitted));
      post_completion(std::move(handler), boost::system::error_code{}, std::move(value));
    } else {
      (void)closed;
      post_completion(std::move(handler), boost::system::error_code{}, std::optional<T>{});
    }
  }

  template <typename Handler>
  void start_send(Handler handler, T value) {
    std::unique_ptr<RecvWaiter<T>> taker;
    {
      std::lock_guard guard(lock_);
      if (receiver_gone_) {
        post_completion(std::move(handler), boost::system::error_code{}, false);
        return;
      }
      if (!recv_waiters_.empty()) {
        taker = std::move(recv_waiters_.front());
        recv_waiters_.pop_front();
      } else if (has_room()) {
        items_.push_back(std::move(value));
      } else {
        auto waiter = std::make_unique<SendWaiterImpl<T, Handler>>(std::move(handler));
        waiter->id = ++next_id_;
        waiter->value.emplace(std::move(value));
        install_canceller(waiter->handler, waiter->id, /*receiving=*/false);
        send_waiters_.push_back(std::move(waiter));
        return;
      }
    }
    if (taker) {
      taker->complete({}, std::optional<T>(std::move(value)));
    } else {
      readable_.notify_one();
    }
    post_completion(std::move(handler), boost::system::error_code{}, true);
  }

 private:
  bool has_room() const { return capacity_ == 0 || items_.size() < capacity_; }

  // Called with the lock held after a value was taken.
  std::unique_ptr<SendWaiterBase> admit_waiting_sender() {
    if (send_waiters_.empty() || !has_room()) return nullptr;
    auto waiter = std::move(send_waiters_.front());
    send_waiters_.pop_front();
    items_.push_back(std::move(*static_cast<SendWaiter<T>&>(*waiter).value));
    return waiter;
  }

  void after_take(std::unique_ptr<SendWaiterBase> admitted) {
    if (admitted) {
      admitted->complete({}, true);
    } else {
      writable_.notify_one();
    }
  }

  template <typename Handler>
  void install_canceller(Handler& handler, std::uint64_t id, bool receiving) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (!slot.is_connected()) return;
    slot.template emplace<Canceller>(this->weak_from_this(), id, receiving);
  }

  // Removes a waiter that is still waiting; a waiter that was already served
  // completes with its value as usual.
  struct Canceller {
    std::weak_ptr<ChannelState> state;
    std::uint64_t id;
    bool receiving;
    Canceller(std::weak_ptr<ChannelState> s, std::uint64_t i, bool r)
        : state(std::move(s)), id(i), receiving(r) {}
    void operator()(boost::asio::cancellation_type_t) {
      if (auto s = state.lock()) s->cancel(id, receiving);
    }
  };

  void cancel(std::uint64_t id, bool receiving) {
    std::unique_ptr<RecvWaiter<T>> recv_waiter;
    std::unique_ptr<SendWaiterBase> send_waiter;
    {
      std::lock_guard guard(lock_);
      if (receiving) {
        for (auto it = recv_waiters_.begin(); it != recv_waiters_.end(); ++it) {
          if ((*it)->id == id) {
            recv_waiter = std::move(*it);
            recv_waiters_.erase(it);
            break;
          }
        }
      } else {
        for (auto it = send_waiters_.begin(); it != send_waiters_.end(); ++it) {
          if ((*it)->id == id) {
            send_waiter = std::move(*it);
            send_waiters_.erase(it);
            break;
          }
        }
      }
    }
    if (recv_waiter) recv_waiter->complete(boost::asio::error::operation_aborted, std::nullopt);
    if (send_waiter) send_waiter->complete(boost::asio::error::operation_aborted, false);
  }

  mutable std::mutex lock_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::deque<T> items_;
  std::size_t capacity_;  // 0: unbounded
  std::size_t senders_ = 0;
  std::size_t blocked_senders_ = 0;  // threads waiting in send_blocking
  bool receiver_gone_ = false;
  std::deque<std::unique_ptr<RecvWaiter<T>>> recv_waiters_;
  std::deque<std::unique_ptr<SendWaiterBase>> send_waiters_;
  std::uint64_t next_id_ = 0;
};

}  // namespace detail

// Throws operation_aborted inside a task whose abort was requested (the
// runtime ends such a task quietly). A wait satisfied at once, or one that an
// abort interrupted and that reports it as an error value rather than by
// throwing, so still honours the abort.
inline boost::asio::awaitable<void> throw_if_aborted() {
  auto cs = co_await boost::asio::this_coro::cancellation_state;
  if (cs.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    if (state_) state_->add_sender();
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this sender now (the channel closes when it was the last one).
  void reset() {
    if (auto state = std::move(state_)) state->remove_sender();
  }
  bool valid() const { return static_cast<bool>(state_); }
  // True when the receiver is gone (or this sender is empty).
  bool is_closed() const { return !state_ || state_->receiver_gone(); }
  // How many values wait in the queue right now.
  std::size_t size() const { return state_ ? state_->size() : 0; }
  // Whether the receiver waits in an asynchronous receive right now.
  bool receiver_waiting() const { return state_ && state_->receiver_waiting(); }

  // Never waits: `full` when a bounded channel has no room, `closed` when the
  // receiver is gone. `value` is moved from only when sent.
  SendStatus try_send(T&& value) const {
    if (!state_) return SendStatus::closed;
    return state_->try_send(value);
  }
  // Blocks the calling thread while a bounded channel is full; false when the
  // receiver is gone. Never call it from a task.
  bool send(T value) const { return state_ && state_->send_blocking(std::move(value)); }

  // Suspends the task while a bounded channel is full. Completes with true
  // when queued, false when the receiver is gone. Executors as for
  // Receiver::async_recv.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto async_send(T value, Token&& token = {}) const {
    return async_send(std::move(value), boost::asio::any_io_executor{}, std::forward<Token>(token));
  }
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto async_send(T value, boost::asio::any_io_executor executor, Token&& token = {}) const {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, bool)>(
        [state = state_, executor](auto handler, T v) {
          auto bound = detail::bind_default_executor(std::move(handler), executor);
          if (!state) {
            detail::post_completion(std::move(bound), boost::system::error_code{}, false);
            return;
          }
          state->start_send(std::move(bound), std::move(v));
        },
        token, std::move(value));
  }

  // Task form with a fast path: queues at once when there is room.
  boost::asio::awaitable<bool> send_async(T value) const {
    co_await throw_if_aborted();
    if (!state_) co_return false;
    switch (state_->try_send(value)) {
      case SendStatus::sent:
        co_return true;
      case SendStatus::closed:
        co_return false;
      case SendStatus::full:
        break;
    }
    co_return co_await async_send(std::move(value));
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Refuses further values and drops what is queued.
  void close() {
    if (auto state = std::move(state_)) state->close_receiver();
  }
  bool valid() const { return static_cast<bool>(state_); }
  std::size_t size() const { return state_ ? state_->size() : 0; }
  // How many senders (threads and tasks) wait for room right now.
  std::size_t waiting_senders() const { return state_ ? state_->waiting_senders() : 0; }

  // Blocks until a value comes; none once the channel is closed and empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    auto got = state_->recv_until(std::nullopt);
    if (!got) return std::nullopt;
    return std::move(*got);
  }
  // Blocks for at most `timeout`; `empty` when the time passed.
  std::expected<T, RecvError> recv_for(std::chrono::steady_clock::duration timeout) {
    if (!state_) return std::unexpected(RecvError::closed);
    return state_->recv_until(std::chrono::steady_clock::now() + timeout);
  }
  std::expected<T, RecvError> try_recv() {
    if (!state_) return std::unexpected(RecvError::closed);
    return state_->try_recv();
  }
  // Takes everything queued right now without waiting.
  std::vector<T> drain() { return state_ ? state_->drain() : std::vector<T>{}; }

  // Completes with the next value, or with none once the channel is closed
  // and empty; with operation_aborted when cancelled (the value stays queued).
  // The completion runs on the handler's associated executor (a task's own);
  // a handler without one (an operation of a parallel group) runs on `executor`.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto async_recv(Token&& token = {}) {
    return async_recv(boost::asio::any_io_executor{}, std::forward<Token>(token));
  }
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto async_recv(boost::asio::any_io_executor executor, Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::optional<T>)>(
        [state = state_, executor](auto handler) {
          auto bound = detail::bind_default_executor(std::move(handler), executor);
          if (!state) {
            detail::post_completion(std::move(bound), boost::system::error_code{},
                                    std::optional<T>{});
            return;
          }
          state->start_recv(std::move(bound));
        },
        token);
  }

  // Task form with a fast path: takes a queued value without suspending.
  boost::asio::awaitable<std::optional<T>> recv_async() {
    co_await throw_if_aborted();
    if (!state_) co_return std::nullopt;
    auto got = state_->try_recv();
    if (got) co_return std::move(*got);
    if (got.error() == RecvError::closed) co_return std::nullopt;
    co_return co_await async_recv();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(0);
  return {Sender<T>(state), Receiver<T>(state)};
}

// capacity must be at least 1.
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace zuli
