// Named threads with a chosen stack size. A thread's body runs behind a catch
// at its edge: a panic or an escaping exception runs the panic hook and ends
// that thread only; join() then reports it as Panicked.
#pragma once

#include "util/panic.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zuli {

// Linux keeps at most 15 bytes of a thread's name.
inline constexpr std::size_t max_thread_name_bytes = 15;

struct ThreadOptions {
  std::string name;             // at most 15 bytes; empty leaves the thread unnamed
  std::size_t stack_bytes = 0;  // 0: the platform's default
};

struct SpawnError {
  int error_number = 0;  // errno value; EINVAL for a name that is too long
  std::string text;
};

namespace detail {

// A started thread that has not been joined or detached.
class ThreadHandle {
 public:
  ThreadHandle() = default;
  explicit ThreadHandle(unsigned long native) : native_(native), joinable_(true) {}
  ThreadHandle(ThreadHandle&& other) noexcept
      : native_(other.native_), joinable_(std::exchange(other.joinable_, false)) {}
  ThreadHandle& operator=(ThreadHandle&& other) noexcept;
  ~ThreadHandle();

  bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  unsigned long native_ = 0;
  bool joinable_ = false;
};

// A thread's body, type-erased without asking it to be copyable.
struct ThreadBody {
  virtual ~ThreadBody() = default;
  virtual void run() = 0;
};

template <typename F>
struct ThreadBodyOf final : ThreadBody {
  explicit ThreadBodyOf(F f) : body(std::move(f)) {}
  void run() override { body(); }
  F body;
};

// Starts body on a new thread with the name and stack size of options. The
// body is run through panic::catch_panic and never throws.
std::expected<ThreadHandle, SpawnError> start_thread(const ThreadOptions& options,
                                                     std::unique_ptr<ThreadBody> body);

template <typename T>
struct ThreadSlot {
  std::optional<std::expected<T, panic::Panicked>> outcome;
};

}  // namespace detail

// Owns a running thread and, after join(), its outcome. Destroying a handle
// that was not joined detaches the thread.
template <typename T>
class JoinHandle {
 public:
  JoinHandle(detail::ThreadHandle handle, std::shared_ptr<detail::ThreadSlot<T>> slot)
      : handle_(std::move(handle)), slot_(std::move(slot)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  bool joinable() const { return handle_.joinable(); }

  // Waits for the thread; gives its value, or Panicked when its body panicked.
  std::expected<T, panic::Panicked> join() {
    handle_.join();
    if (!slot_->outcome)
      return std::unexpected(panic::Panicked{"the thread ended without an outcome"});
    auto outcome = std::move(*slot_->outcome);
    slot_->outcome.reset();
    return outcome;
  }

  void detach() { handle_.detach(); }

 private:
  detail::ThreadHandle handle_;
  std::shared_ptr<detail::ThreadSlot<T>> slot_;
};

// Starts body() on a new named thread. The body may be move-only. The value it
// returns (or the panic that ended it) is kept for join().
template <typename F>
auto spawn_thread(ThreadOptions options, F body)
    -> std::expected<JoinHandle<std::invoke_result_t<F&>>, SpawnError> {
  using T = std::invoke_result_t<F&>;
  auto slot = std::make_shared<detail::ThreadSlot<T>>();
  std::string edge =
      options.name.empty() ? std::string("thread edge") : "edge of thread " + options.name;
  auto run = [slot, body = std::move(body), edge]() mutable {
    auto outcome = panic::catch_panic(
        [&] {
          if constexpr (std::is_void_v<T>) {
            body();
            slot->outcome.emplace();
          } else {
            slot->outcome.emplace(body());
          }
        },
        edge);
    if (!outcome) slot->outcome.emplace(std::unexpected(std::move(outcome.error())));
  };
  auto started = detail::start_thread(
      options, std::make_unique<detail::ThreadBodyOf<decltype(run)>>(std::move(run)));
  if (!started) return std::unexpected(std::move(started.error()));
  return JoinHandle<T>(std::move(*started), std::move(slot));
}

}  // namespace zuli
