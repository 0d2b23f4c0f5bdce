/*
 * Listing phones reads the core's phone store. The notice OK goes through the settings path and a
 * callback that hides the tray notice. Stop and remove always answer kCommandNotAvailable.
 */
#include "commands/away_commands.hpp"

#include "away_approve/away_approve.hpp"
#include "commands/core_hooks.hpp"
#include "core/core.hpp"
#include "language/settings.hpp"

namespace zuli {

namespace {

class StoreAwayCommands final : public AwayCommands {
 public:
  CommandResult away_phones_list(Core& core) override {
    return zuli::away_phones_list(core.phone_store.get());
  }
  CommandResult away_stop(Core&) override {
    return std::unexpected(std::string(kCommandNotAvailable));
  }
  CommandResult away_phone_remove(Shell&, Core&, const std::string&) override {
    return std::unexpected(std::string(kCommandNotAvailable));
  }
  CommandResult away_notice_ok(Shell& app) override {
    // Hiding the tray notice is handed to away_notice_ok as a callback that captures app by
    // reference.
    return zuli::away_notice_ok(settings_path(app),
                                [&app] { core_hooks(app).tray->hide_away_notice(); });
  }
};

}  // namespace

std::shared_ptr<AwayCommands> make_away_commands() {
  return std::make_shared<StoreAwayCommands>();
}

}  // namespace zuli
