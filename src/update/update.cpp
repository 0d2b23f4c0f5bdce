#include "update/update.hpp"

#include "util/log.hpp"
#include "util/runtime.hpp"

namespace zuli {
namespace {

constexpr std::string_view target = "zuli_desktop_lib::update";

struct Found {
  std::shared_ptr<Updater> updater;
  std::optional<UpdateRelease> release;
  std::string package;
  bool staged = false;  // staged only: nothing here can apply it
};

boost::asio::awaitable<std::expected<Found, std::string>> find_update(const UpdateEnv& env) {
  auto updater =
      make_updater(env.settings, env.running_version, env.http, env.installer, env.limits);
  if (!updater) co_return std::unexpected(updater.error());
  auto release = co_await (*updater)->check();
  if (!release) co_return std::unexpected(release.error());
  Found found{*updater, std::move(*release), {}};
  if (!found.release) co_return found;
  auto package = co_await found.updater->download(*found.release);
  if (!package) co_return std::unexpected(package.error());
  found.package = std::move(*package);
  if (!found.updater->installs()) {
    // Nothing here can apply the package: it is staged for whoever installs
    // by hand, and no restart is offered, since it would start this version again.
    if (auto staged = found.updater->install(*found.release, found.package); !staged)
      co_return std::unexpected(staged.error());
    found.staged = true;
  }
  co_return found;
}

}  // namespace

std::string_view check_outcome_name(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::UpToDate:
      return "UpToDate";
    case CheckOutcome::Available:
      return "Available";
    case CheckOutcome::Failed:
      return "Failed";
  }
  return "Failed";
}

boost::asio::awaitable<CheckOutcome> check_for_update(UpdateEnv env) {
  auto found = co_await find_update(env);
  if (!found) {
    log::info(target, "event=update_check outcome=failed kind={}", found.error());
    log::info(target, "event=update_check outcome={}", check_outcome_name(CheckOutcome::Failed));
    co_return CheckOutcome::Failed;
  }
  if (!found->release) {
    log::info(target, "event=update_check outcome={}", check_outcome_name(CheckOutcome::UpToDate));
    co_return CheckOutcome::UpToDate;
  }
  if (found->staged) {
    log::info(target, "event=update_staged version={}", found->release->version);
    co_return CheckOutcome::Available;
  }
  if (env.pending) {
    std::lock_guard lock(env.pending->lock);
    env.pending->update =
        PendingUpdate{found->updater, std::move(*found->release), std::move(found->package)};
  }
  if (env.tray) env.tray->set_update_item(update_item_text, true);
  if (env.notifier) (void)env.notifier->notify(update_notification_title, update_notification_body);
  log::info(target, "event=update_ready");
  co_return CheckOutcome::Available;
}

void restart_to_update(Pending& pending, Restarter& restarter, Notifier* notifier) {
  // Taken while this action works on it: a click meanwhile finds nothing.
  std::optional<PendingUpdate> update;
  {
    std::lock_guard lock(pending.lock);
    update.swap(pending.update);
  }
  if (!update) {
    log::warn(target, "event=update_restart_no_pending");
    return;
  }
  if (!update->installed) {
    // The bytes checked here are the bytes installed: nothing is fetched again.
    auto installed = update->updater->verify(update->release, update->package);
    if (installed) installed = update->updater->install(update->release, update->package);
    if (!installed) {
      log::warn(target, "event=update_install_failed kind={}", installed.error());
      return;
    }
    update->installed = true;
  }
  // Checked before exit begins: a program file that cannot be run would end
  // the program for good instead of starting it again. The installed update
  // is kept, so that the tray item, which still offers it, restarts once the
  // program file can run; kept before the user is told, so that a click after
  // the word finds it.
  if (auto possible = restarter.can_restart(); !possible) {
    {
      std::lock_guard lock(pending.lock);
      if (!pending.update) pending.update = std::move(update);
    }
    log::warn(target, "event=update_restart_refused kind={}", possible.error());
    if (notifier) (void)notifier->notify(update_notification_title, update_restart_refused_body);
    return;
  }
  restarter.restart();
}

TaskHandle start_update_check(Runtime& runtime, UpdateEnv env) {
  return runtime.spawn([env = std::move(env)]() -> Task<> { co_await check_for_update(env); });
}

void choose_update_item(Runtime& runtime, std::shared_ptr<Pending> pending,
                        std::shared_ptr<Restarter> restarter, std::shared_ptr<Notifier> notifier) {
  runtime.spawn_blocking([pending = std::move(pending), restarter = std::move(restarter),
                          notifier = std::move(notifier)] {
    restart_to_update(*pending, *restarter, notifier.get());
  });
}

}  // namespace zuli
