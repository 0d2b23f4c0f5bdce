// The asynchronous runtime: one io_context run by a small thread pool carries
// the tasks (C++20 coroutines); a separate pool runs blocking work.
//
//   Runtime& rt = default_runtime();
//   TaskHandle h = rt.spawn([]() -> Task<> { co_await sleep_for(1s); });
//   h.abort();                           // takes effect at the task's next wait
//   int n = co_await rt.run_blocking([] { return slow_call(); });
//
// Every task runs on its own strand, so its code never runs on two threads at
// once; abort() is delivered on that strand. A task body must not let an
// exception escape: one that does is caught at the task's edge, where it runs
// the panic hook (util/panic.hpp) as at a thread's edge, is logged at warn
// level and ends the task; the runtime's threads go on.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zuli {

template <typename T = void>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

namespace detail {

// Shared between a running task and its handles.
struct TaskState {
  Executor strand;  // under `lock`; emptied when finished
  // Touched only on `strand`. Its slot holds a copy of the strand, so the
  // runtime empties it when it goes, before the strand service does.
  std::optional<boost::asio::cancellation_signal> signal{std::in_place};
  bool abort_requested = false;  // touched only on `strand`
  std::atomic<bool> finished{false};
  std::mutex lock;
  std::condition_variable done;

  void mark_finished();
};

// Runs the panic hook for an exception that escaped a task or a job (located at
// `edge`) and logs it. Panics raised with panic::panic ran the hook already.
void on_task_exception(std::exception_ptr error, std::string_view edge = "edge of a runtime task");
// True for what a cancelled wait throws: operation_aborted, or a parallel wait's
// multiple_exceptions whose first is operation_aborted.
bool is_cancellation(std::exception_ptr error);
void name_pool_thread(const std::string& name);

// Runs the body unless an abort came before it started; swallows exceptions so
// that none crosses the runtime.
template <typename T>
Task<void> task_body(std::shared_ptr<TaskState> state, Task<T> body) {
  if (state->abort_requested) co_return;
  try {
    co_await std::move(body);
  } catch (...) {
    // An aborted task ends by what its pending wait throws when cancelled: that
    // is the abort taking effect, not a fault.
    if (!state->abort_requested && !is_cancellation(std::current_exception()))
      on_task_exception(std::current_exception());
  }
}

}  // namespace detail

// A handle to a spawned task. Copies refer to the same task; dropping a handle
// leaves the task running (see OwnedTask for a handle that aborts).
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  // Asks the task to stop at its current or next wait. Safe from any thread;
  // does nothing when the task has finished or the handle is empty.
  void abort() const;
  bool is_finished() const { return !state_ || state_->finished.load(); }
  bool valid() const { return static_cast<bool>(state_); }
  // Blocks the calling thread until the task has finished or the time passed.
  // Never call it from a task of the same runtime.
  bool wait_for(std::chrono::nanoseconds timeout) const;

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// Owns a task: aborts it when destroyed or replaced.
class OwnedTask {
 public:
  OwnedTask() = default;
  explicit OwnedTask(TaskHandle handle) : handle_(std::move(handle)) {}
  ~OwnedTask() { handle_.abort(); }
  OwnedTask(OwnedTask&& other) noexcept : handle_(std::exchange(other.handle_, TaskHandle{})) {}
  OwnedTask& operator=(OwnedTask&& other) noexcept {
    if (this != &other) {
      handle_.abort();
      handle_ = std::exchange(other.handle_, TaskHandle{});
    }
    return *this;
  }
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;

  const TaskHandle& handle() const { return handle_; }
  void abort() const { handle_.abort(); }
  bool is_finished() const { return handle_.is_finished(); }
  // Gives up ownership without aborting.
  TaskHandle release() { return std::exchange(handle_, TaskHandle{}); }

 private:
  TaskHandle handle_;
};

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 2;    // threads that run the io_context
    std::size_t blocking_threads = 4;  // threads of the blocking pool
    std::string name = "rt";           // thread name prefix, at most 10 bytes
  };

  Runtime();
  explicit Runtime(Options options);
  // Aborts the unfinished tasks and lets them unwind (for at most 2 s), then
  // stops the io_context and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io_context() { return io_; }
  Executor executor() { return io_.get_executor(); }
  Executor make_strand() { return boost::asio::make_strand(io_); }

  // Starts a task on a fresh strand.
  template <typename T>
  TaskHandle spawn(Task<T> task) {
    auto state = std::make_shared<detail::TaskState>();
    Executor strand = make_strand();
    state->strand = strand;
    track(state);
    boost::asio::co_spawn(strand, detail::task_body(state, std::move(task)),
                          // The completion keeps the state (and so the signal its slot lives in)
                          // until the spawn machinery is done with it.
                          boost::asio::bind_cancellation_slot(state->signal->slot(),
                                                              [state](std::exception_ptr error) {
                                                                if (error)
                                                                  detail::on_task_exception(error);
                                                                state->mark_finished();
                                                              }));
    return TaskHandle(state);
  }

  // Starts a task from a callable returning a Task (a coroutine lambda). The
  // callable is kept alive for as long as the task runs.
  template <typename F>
  requires std::is_invocable_v<F&> TaskHandle spawn(F&& make_task) {
    return spawn(call_kept(std::forward<F>(make_task)));
  }

  // Runs a function on the blocking pool. An exception that escapes it is
  // treated as one escaping a task.
  void spawn_blocking(std::function<void()> work);

  // Runs a function on the blocking pool; the awaiting task resumes on its own
  // executor with the result (or the function's exception).
  template <typename F>
  auto run_blocking(F work) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto body = [work = std::move(work), name = blocking_name_]() mutable -> Task<R> {
      detail::name_pool_thread(name);
      if constexpr (std::is_void_v<R>) {
        work();
        co_return;
      } else {
        co_return work();
      }
    };
    // No cancellation is passed on: blocking work cannot be stopped, and a
    // signal emitted on the pool would race with the work's own end (see
    // run_on). An abort takes effect at the task's next wait.
    return boost::asio::co_spawn(blocking_.get_executor(), std::move(body),
                                 boost::asio::bind_cancellation_slot(
                                     boost::asio::cancellation_slot(), boost::asio::use_awaitable));
  }

 private:
  template <typename F>
  static auto call_kept(F make_task) -> Task<typename decltype(make_task())::value_type> {
    co_return co_await make_task();
  }

  void track(const std::shared_ptr<detail::TaskState>& state);

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  std::string blocking_name_;
  std::mutex tasks_lock_;
  std::vector<std::weak_ptr<detail::TaskState>> tasks_;  // for the shutdown
};

// The process-wide runtime, made on first use. Tests may make private ones.
Runtime& default_runtime();

namespace detail {

// The end of work run by run_on: resumes the awaiting task on its executor.
// It names its cancellation slot itself and has no executor of its own, and
// so co_spawn emits that slot's signal in place (with an executor it would
// hand a raw pointer to a signal elsewhere).
template <typename T, typename Resume>
struct RunOnEnd {
  using cancellation_slot_type = boost::asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return signal->slot(); }

  void operator()(std::exception_ptr error, T value) {
    boost::asio::dispatch(home,
                          [resume = std::move(resume), error, value = std::move(value)]() mutable {
                            std::move(resume)(error, std::move(value));
                          });
  }

  Executor home;
  std::shared_ptr<boost::asio::cancellation_signal> signal;
  Resume resume;
};

}  // namespace detail

// Runs `work` on `executor` (another strand, say) and gives its value to the
// awaiting task, which resumes on its own executor. The task's cancellation
// (an abort) is passed on to `work`, on `executor`.
//
// Awaiting boost::asio::co_spawn(executor, work, use_awaitable) does the same,
// but it hands `executor` a raw pointer to a signal that is freed as soon as the
// awaiting task resumes: an abort that reaches `executor` just after `work`
// ended reads freed memory. Here the signal belongs to every party that may
// still emit it, and it is emitted on `executor` only, where `work` runs.
template <typename T>
requires(!std::is_void_v<T>) Task<T> run_on(Executor executor, Task<T> work) {
  Executor home = co_await boost::asio::this_coro::executor;
  auto start = [&](auto resume) {
    auto signal = std::make_shared<boost::asio::cancellation_signal>();
    // The awaiting task's slot, emitted on the task's executor.
    auto slot = boost::asio::get_associated_cancellation_slot(resume);
    if (slot.is_connected())
      slot.assign([executor, signal](boost::asio::cancellation_type type) {
        boost::asio::dispatch(executor, [signal, type] { signal->emit(type); });
      });
    boost::asio::co_spawn(executor, std::move(work),
                          detail::RunOnEnd<T, decltype(resume)>{home, signal, std::move(resume)});
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(std::exception_ptr, T)>(
      std::move(start), boost::asio::use_awaitable);
}

// Waits inside a task for a duration (a real timer on the task's executor).
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Waits inside a task until `clock` reaches `deadline`. On the system clock
// this is one timer of the task's executor; on a clock that moves by steps
// (tests), each move of the clock wakes the wait to look at it again (the
// executor must be a strand or run on one thread, as a task's is).
// Cancellable like any wait; `clock` is kept alive by the wait.
Task<void> sleep_until(std::shared_ptr<const Clock> clock, Clock::Mono deadline);
Task<void> sleep_for(std::shared_ptr<const Clock> clock, std::chrono::nanoseconds duration);

// Names the calling thread (the name is cut to 15 bytes).
void set_thread_name(const std::string& name);

}  // namespace zuli
