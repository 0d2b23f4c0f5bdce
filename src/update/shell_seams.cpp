#include "update/shell_seams.hpp"

#include "core/shell_guard.hpp"
#include "shell/shell.hpp"

namespace zuli {
namespace {

// Both seams are called off the UI thread by holders that may outlive exit's
// start: the check's task and the install job on the blocking pool. They reach
// the shell only through its guard; once it closed, they find the shell gone.
constexpr std::string_view kShellClosed = "the shell is closed";

class ShellNotifier final : public Notifier {
 public:
  explicit ShellNotifier(std::shared_ptr<ShellGuard> guard) : guard_(std::move(guard)) {}
  std::expected<void, std::string> notify(std::string_view title, std::string_view body) override {
    return guard_->with([&](Shell& shell) { return shell.show_notification(title, body); })
        .value_or(std::unexpected(std::string(kShellClosed)));
  }

 private:
  std::shared_ptr<ShellGuard> guard_;
};

class ShellRestarter final : public Restarter {
 public:
  explicit ShellRestarter(std::shared_ptr<ShellGuard> guard) : guard_(std::move(guard)) {}
  std::expected<void, std::string> can_restart() override {
    return guard_->with([](Shell& shell) { return shell.restart_possible(); })
        .value_or(std::unexpected(std::string(kShellClosed)));
  }
  // After exit began the restart is dropped with the guard.
  void restart() override {
    guard_->with([](Shell& shell) { shell.request_restart(); });
  }

 private:
  std::shared_ptr<ShellGuard> guard_;
};

}  // namespace

std::shared_ptr<Notifier> make_shell_notifier(Shell& shell) {
  return std::make_shared<ShellNotifier>(shell_guard(shell));
}

std::shared_ptr<Restarter> make_shell_restarter(Shell& shell) {
  return std::make_shared<ShellRestarter>(shell_guard(shell));
}

}  // namespace zuli
