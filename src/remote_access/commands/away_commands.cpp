/*
 * Implements the remote-access window commands behind the AwayCommands interface. Each command
 * forwards to the phone-list or approval functions on Core's stores, or to the shell's hooks.
 * make_away_commands returns a new shared instance that holds no state of its own.
 */
#include "remote_access/commands/away_commands.hpp"

#include "commands/core_hooks.hpp"
#include "core/core.hpp"
#include "remote_access/approve/away_approve.hpp"
#include "remote_access/approved_phones/approved_phones.hpp"
#include "settings/settings.hpp"
#include "shell/shell.hpp"
#include "util/log.hpp"

namespace zuli {

namespace {

class StoreAwayCommands final : public AwayCommands {
 public:
  CommandResult away_phones_list(Core& core) override {
    return zuli::away_phones_list(core.phone_store.get());
  }
  CommandResult away_stop(Shell& app, Core&) override {
    return json::Value(core_hooks(app).away->stop_view());
  }
  CommandResult away_phone_remove(Shell& app, Core& core, const std::string& phone_id) override {
    // Without a phone store, removal answers kCommandNotAvailable, while listing answers an empty
    // array.
    if (!core.phone_store) return std::unexpected(std::string(kCommandNotAvailable));
    if (auto removed = remove_approved_phone(*core.phone_store, core.phones_lock, phone_id);
        !removed)
      return std::unexpected(removed.error());
    log::info(log::kAwayTarget, "event=phone_remove phone_id={}", phone_id);
    // Reached only after the store write succeeds. The result of emit_to is discarded, so a failed
    // notice does not fail the command.
    if (app.window_exists("phones")) (void)app.emit_to("phones", "away-phones-changed", {});
    // Also runs for an id that was not listed, because remove_approved_phone succeeds without
    // changes in that case.
    core_hooks(app).away->phone_removed(phone_id);
    return json::Value();
  }
  CommandResult away_notice_ok(Shell& app) override {
    return zuli::away_notice_ok(settings_path(app),
                                [&app] { core_hooks(app).tray->hide_away_notice(); });
  }
};

}  // namespace

std::shared_ptr<AwayCommands> make_away_commands() {
  return std::make_shared<StoreAwayCommands>();
}

}  // namespace zuli
