/*
 * Counts the code that is using the shell so the shell can be shut down in order. enter and leave
 * raise and lower the count. close stops new entries, waits until the count reaches zero, then
 * runs the registered cancels. shell_guard keeps one guard per shell as the shell's managed state.
 */
#include "core/shell_guard.hpp"

#include "shell/shell.hpp"

namespace zuli {

ShellGuard::ShellGuard(Shell& shell) : shell_(shell), ui_thread_(std::this_thread::get_id()) {}

bool ShellGuard::enter() {
  std::lock_guard guard(lock_);
  if (closed_) return false;
  ++active_;
  return true;
}

void ShellGuard::leave() {
  std::lock_guard guard(lock_);
  if (--active_ == 0) changed_.notify_all();
}

bool ShellGuard::post(std::function<void(Shell&)> work) {
  return with([&](Shell& shell) {
    // The posted work runs through a second with, so it is skipped if the guard closed before the
    // main thread reached it. The captured shared_ptr keeps the guard alive until then.
    shell.post_to_main([self = shared_from_this(), work = std::move(work)] { self->with(work); });
  });
}

void ShellGuard::on_close(std::function<void()> cancel) {
  {
    std::lock_guard guard(lock_);
    if (!closed_) {
      on_close_.push_back(std::move(cancel));
      return;
    }
  }
  // A cancel registered after close runs at once on the caller's thread, outside the lock.
  cancel();
}

void ShellGuard::close() {
  std::vector<std::function<void()>> cancels;
  {
    std::unique_lock guard(lock_);
    closed_ = true;
    changed_.notify_all();
    // The wait releases the lock, so leave can lower the count and wake it when the count reaches
    // zero.
    changed_.wait(guard, [&] { return active_ == 0; });
    cancels = std::exchange(on_close_, {});
  }
  for (auto& cancel : cancels) cancel();
}

bool ShellGuard::closed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

std::shared_ptr<ShellGuard> shell_guard(Shell& shell) {
  if (auto kept = shell.state<ShellGuard>()) return kept;
  // Two first calls at once: the first registration wins and both get it.
  shell.manage(std::make_shared<ShellGuard>(shell));
  return shell.state<ShellGuard>();
}

void close_shell_guard(Shell& shell) {
  if (auto guard = shell.state<ShellGuard>()) guard->close();
}

}  // namespace zuli
