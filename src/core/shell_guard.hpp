// ShellGuard: the one way for work beside the UI loop to reach the shell.
//
// The rule. Every holder that may still run once exit has begun, and is not a
// task among Core::shell_tasks, keeps the shell's guard instead of a plain
// Shell& and reaches the shell only through it:
//   - a thread (a worker, a delay), a job on the blocking pool, a detached task,
//     or an object such a holder calls (a host, a sink, a tray or window port);
//   - it takes the guard with shell_guard(shell) while the shell is surely
//     alive (at set-up, on the UI thread, or in a task among shell_tasks) and
//     keeps the shared_ptr; it never looks the shell up again later.
// Tasks among Core::shell_tasks may keep Shell&: run_app ends them before the
// shell goes. Exit closes the guard on the UI thread after the exit hooks ran;
// close waits for a call under way, and from then on every query answers none,
// every operation is dropped and posted work that has not run yet never runs.
// A holder that waits for an answer of the shell (a waiting ask) then gets the
// answer it gets for a failure.
//
// Work run under the guard must not wait for the UI thread (close runs there
// and waits for that work in turn): it posts instead (post, ask). Calls may
// nest; close must not be called from inside work under the guard.
//
//   auto guard = shell_guard(shell);                  // at set-up
//   guard->post([](Shell& s) { (void)s.show_window("improve"); });
//   bool here = guard->with([](Shell& s) { return s.window_exists("x"); }).value_or(false);
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zuli {

class Shell;

class ShellGuard : public std::enable_shared_from_this<ShellGuard> {
 public:
  // Made on the UI thread: ask() answers there at once.
  explicit ShellGuard(Shell& shell);
  ShellGuard(const ShellGuard&) = delete;
  ShellGuard& operator=(const ShellGuard&) = delete;

  // Runs work(shell) on the calling thread while open (for what the shell lets
  // any thread do: managed state, posting, events to pages). Its result, or
  // none once closed; for work without a result, whether it ran.
  template <typename F>
  auto with(F&& work) {
    using R = std::invoke_result_t<F&, Shell&>;
    if constexpr (std::is_void_v<R>) {
      if (!enter()) return false;
      Leave leave{*this};
      work(shell_);
      return true;
    } else {
      if (!enter()) return std::optional<R>{};
      Leave leave{*this};
      return std::optional<R>{work(shell_)};
    }
  }

  // Runs work(shell) on the UI thread, in order with the other posts, unless
  // the guard closes first. Whether the guard took the work: false once it is
  // closed (the work is dropped then).
  bool post(std::function<void(Shell&)> work);

  // Whether the caller runs on the UI thread.
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // On the UI thread runs work(shell) at once; from another thread posts it.
  void act(std::function<void(Shell&)> work) {
    if (std::this_thread::get_id() == ui_thread_)
      with(work);
    else
      post(std::move(work));
  }

  // Runs query(shell) on the UI thread and waits for its answer: none once
  // closed (also while waiting) or after `wait`. On the UI thread it runs at once.
  template <typename T>
  std::optional<T> ask(std::function<T(Shell&)> query, std::chrono::nanoseconds wait) {
    if (std::this_thread::get_id() == ui_thread_) return with(query);
    auto answer = std::make_shared<std::optional<T>>();
    auto given = std::make_shared<bool>(false);
    post([self = shared_from_this(), answer, given, query = std::move(query)](Shell& shell) {
      T value = query(shell);
      std::lock_guard guard(self->lock_);
      answer->emplace(std::move(value));
      *given = true;
      self->changed_.notify_all();
    });
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, wait, [&] { return *given || closed_; });
    return *given ? std::move(*answer) : std::nullopt;
  }

  // Runs `cancel` once the guard closes, after the calls under way ended (at
  // once when it is closed already): a holder that keeps an ask waiting on
  // the shell answers it there as for a failure.
  void on_close(std::function<void()> cancel);

  // Exit: from now on nothing reaches the shell. Waits for the calls under
  // way, then runs the on_close work in the order added. Never from inside
  // work under the guard.
  void close();
  bool closed() const;

 private:
  struct Leave {
    ShellGuard& guard;
    ~Leave() { guard.leave(); }
  };
  bool enter();
  void leave();

  Shell& shell_;
  std::thread::id ui_thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::size_t active_ = 0;
  bool closed_ = false;
  std::vector<std::function<void()>> on_close_;
};

// The shell's guard, registered as its managed state on first use. Call it
// while the shell is surely alive (see the rule above). The first call fixes
// the UI thread, so it is made there: run_app does, before the loop runs.
std::shared_ptr<ShellGuard> shell_guard(Shell& shell);

// Exit's last step on the UI thread: closes the shell's guard when it has one.
void close_shell_guard(Shell& shell);

}  // namespace zuli
