#include "commands/pairing_services.hpp"

#include "commands/core_hooks.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "shell/shell.hpp"

namespace zuli {

PairingServices program_pairing_services(Shell& app, CoreLoopOptions loop) {
  PairingServices services;
  services.shell = &app;
  services.runtime = loop.runtime;
  services.start_relay = [&app, loop] {
    if (auto core = app.state<Core>()) start_relay(core, program_relay_options(app, loop));
  };
  services.show_paired = [&app](const std::optional<std::string>& phone_name) {
    core_hooks(app).tray->set_phone_status(
        PhoneStatus{.kind = PhoneStatus::Kind::Paired, .phone_name = phone_name});
  };
  services.close_approval_code = [&app] { core_hooks(app).away->close_approval_code(); };
  return services;
}

}  // namespace zuli
