/*
 * Builds the callbacks a finished pairing runs. Each closure holds its own copy of the shell's
 * guard and reaches the shell only through guard->with, so none of them touches the shell once
 * exit began. start_relay also needs a managed Core.
 */
#include "commands/pairing_services.hpp"

#include "commands/core_hooks.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "core/shell_guard.hpp"
#include "shell/shell.hpp"

namespace zuli {

PairingServices program_pairing_services(Shell& app, CoreLoopOptions loop) {
  auto guard = shell_guard(app);
  PairingServices services;
  services.shell = &app;
  services.runtime = loop.runtime;
  // Once exit began no relay link starts and the tray is left alone.
  services.start_relay = [guard, loop] {
    // `loop` is copied into the closure, so its options outlive this call and are read each time a
    // relay link starts.
    guard->with([&loop](Shell& shell) {
      if (auto core = shell.state<Core>()) start_relay(core, program_relay_options(shell, loop));
    });
  };
  services.show_paired = [guard](const std::optional<std::string>& phone_name) {
    guard->with([&phone_name](Shell& shell) {
      core_hooks(shell).tray->set_phone_status(
          PhoneStatus{.kind = PhoneStatus::Kind::Paired, .phone_name = phone_name});
    });
  };
  services.close_approval_code = [guard] {
    guard->with([](Shell& shell) { core_hooks(shell).away->close_approval_code(); });
  };
  return services;
}

}  // namespace zuli
