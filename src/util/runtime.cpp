#include "util/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/system/system_error.hpp>

#include "util/log.hpp"
#include "util/panic.hpp"

#include <pthread.h>

namespace zuli {
namespace {
constexpr std::string_view kTarget = "zuli_desktop_lib::runtime";
}

namespace detail {

void TaskState::mark_finished() {
  Executor released;
  {
    std::lock_guard guard(lock);
    finished.store(true);
    // A handle may outlive the runtime: it must not keep the strand.
    released = std::exchange(strand, Executor{});
  }
  done.notify_all();
}

void on_task_exception(std::exception_ptr error, std::string_view edge) {
  if (!error) return;
  // The same edge as a thread's (util/thread.hpp): the panic hook records the
  // fault (a panic::panic already ran it where it was raised), then the task
  // ends and the runtime's thread goes on with the others.
  auto outcome = panic::catch_panic([&] { std::rethrow_exception(error); }, edge);
  if (!outcome) log::warn(kTarget, "task ended by an exception: {}", outcome.error().message);
}

bool is_cancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (const boost::asio::multiple_exceptions& e) {
    return is_cancellation(e.first_exception());
  } catch (...) {
    return false;
  }
}

void name_pool_thread(const std::string& name) {
  thread_local bool named = false;
  if (!named) {
    set_thread_name(name);
    named = true;
  }
}

}  // namespace detail

void TaskHandle::abort() const {
  if (!state_) return;
  Executor strand;
  {
    std::lock_guard guard(state_->lock);
    if (state_->finished.load()) return;
    strand = state_->strand;
  }
  // The signal and the flag belong to the task's strand.
  boost::asio::post(strand, [state = state_] {
    if (state->finished.load()) return;
    state->abort_requested = true;
    if (state->signal) state->signal->emit(boost::asio::cancellation_type::terminal);
  });
}

bool TaskHandle::wait_for(std::chrono::nanoseconds timeout) const {
  if (!state_) return true;
  std::unique_lock guard(state_->lock);
  return state_->done.wait_for(guard, timeout, [&] { return state_->finished.load(); });
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : io_(static_cast<int>(options.worker_threads == 0 ? 1 : options.worker_threads)),
      work_(io_.get_executor()),
      blocking_(options.blocking_threads == 0 ? 1 : options.blocking_threads) {
  const std::size_t workers = options.worker_threads == 0 ? 1 : options.worker_threads;
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this, name = options.name + "-w" + std::to_string(i)] {
      set_thread_name(name);
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          // A handler let an exception escape; keep serving the others.
          detail::on_task_exception(std::current_exception(), "edge of a runtime handler");
        }
      }
    });
  }
  blocking_name_ = options.name + "-blocking";
}

Runtime::~Runtime() {
  // Unwind the tasks while the io_context still runs: a coroutine frame
  // destroyed by the io_context's own destructor would outlive the strand
  // service its executor refers to.
  std::vector<std::shared_ptr<detail::TaskState>> live;
  {
    std::lock_guard guard(tasks_lock_);
    for (auto& weak : tasks_) {
      if (auto state = weak.lock(); state && !state->finished.load()) live.push_back(state);
    }
  }
  for (auto& state : live) TaskHandle(state).abort();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (auto& state : live) {
    TaskHandle(state).wait_for(std::max(deadline - std::chrono::steady_clock::now(),
                                        std::chrono::steady_clock::duration::zero()));
  }
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  blocking_.stop();
  blocking_.join();
  // Nothing runs now. Handles may outlive the runtime: the finished tasks'
  // signals drop their strand copies while the strand service still exists.
  // A task that did not unwind in time keeps its signal (its frame, destroyed
  // with the io_context, may still refer to it) but counts as finished.
  std::lock_guard guard(tasks_lock_);
  for (auto& weak : tasks_) {
    auto state = weak.lock();
    if (!state) continue;
    if (state->finished.load()) {
      state->signal.reset();
    } else {
      state->mark_finished();
    }
  }
}

void Runtime::track(const std::shared_ptr<detail::TaskState>& state) {
  std::lock_guard guard(tasks_lock_);
  if (tasks_.size() >= 64 && tasks_.size() == tasks_.capacity()) {
    std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
  }
  tasks_.push_back(state);
}

void Runtime::spawn_blocking(std::function<void()> work) {
  boost::asio::post(blocking_, [work = std::move(work), name = blocking_name_] {
    detail::name_pool_thread(name);
    try {
      work();
    } catch (...) {
      detail::on_task_exception(std::current_exception(), "edge of a blocking job");
    }
  });
}

Runtime& default_runtime() {
  static Runtime runtime(
      Runtime::Options{.worker_threads = 2, .blocking_threads = 4, .name = "rt"});
  return runtime;
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

Task<void> sleep_until(std::shared_ptr<const Clock> clock, Clock::Mono deadline) {
  const Executor executor = co_await boost::asio::this_coro::executor;
  if (clock->is_system_time()) {
    boost::asio::steady_timer timer(executor, deadline);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return;
  }
  // A clock that moves by steps: each move cancels the timer's endless wait
  // on the task's strand, and the task looks at the clock again. The strand
  // runs the cancel only while the task waits, so no move goes unseen.
  auto timer = std::make_shared<boost::asio::steady_timer>(
      executor, std::chrono::steady_clock::time_point::max());
  const auto moves = clock->on_move(
      [timer, executor] { boost::asio::post(executor, [timer] { timer->cancel(); }); });
  while (clock->now() < deadline) {
    auto [error] = co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)error;
    // A move's cancel is not the task's: an abort or a lost race still ends the wait.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none)
      throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

Task<void> sleep_for(std::shared_ptr<const Clock> clock, std::chrono::nanoseconds duration) {
  const Clock::Mono deadline =
      clock->now() + std::chrono::duration_cast<Clock::Mono::duration>(duration);
  co_await sleep_until(std::move(clock), deadline);
}

void set_thread_name(const std::string& name) {
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
  panic::set_current_thread_name(std::move(cut));
}

}  // namespace zuli
