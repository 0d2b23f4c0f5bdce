#include "update/shell_seams.hpp"

#include "shell/shell.hpp"

namespace zuli {
namespace {

class ShellNotifier final : public Notifier {
 public:
  explicit ShellNotifier(Shell& shell) : shell_(shell) {}
  std::expected<void, std::string> notify(std::string_view title, std::string_view body) override {
    return shell_.show_notification(title, body);
  }

 private:
  Shell& shell_;
};

class ShellRestarter final : public Restarter {
 public:
  explicit ShellRestarter(Shell& shell) : shell_(shell) {}
  void restart() override { shell_.request_restart(); }

 private:
  Shell& shell_;
};

}  // namespace

std::shared_ptr<Notifier> make_shell_notifier(Shell& shell) {
  return std::make_shared<ShellNotifier>(shell);
}

std::shared_ptr<Restarter> make_shell_restarter(Shell& shell) {
  return std::make_shared<ShellRestarter>(shell);
}

}  // namespace zuli
