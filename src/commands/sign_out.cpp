/*
 * Sign-out clears each per-account part of Core under that part's own lock, resets the presenter,
 * away and tray hooks, and saves both switches off. It then opens the pairing window on the UI
 * thread. unpair_and_sign_out first sends an Unpair message over a stored relay link and waits for
 * it to be written. unpair_command runs that as a shell task and answers the window call once
 * sign-out has finished. Core's signed_out flag makes repeat calls return after a log line.
 */
#include "commands/sign_out.hpp"
#include "commands/shell_tasks.hpp"

#include <utility>

#include "commands/core_hooks.hpp"
#include "commands/core_loop.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "diag_upload/diag_upload.hpp"
#include "diagnostics/diag_store.hpp"
#include "improve/improve.hpp"
#include "message_sink/app_sink.hpp"
#include "pairing/pairing.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "settings/settings.hpp"
#include "util/log.hpp"
#include "utterance/current_utterance.hpp"
#include "word_use/word_use.hpp"

namespace zuli {
namespace {

// Clears the approved-phones store under phones_lock. A missing store is skipped, and a failed
// removal is only logged, so sign-out goes on.
void forget_approved_phones(Core& core) {
  if (!core.phone_store) return;
  std::lock_guard guard(core.phones_lock);
  if (auto removed = core.phone_store->remove(); !removed)
    // Logged as the approved-phones store logs its own faults.
    log::warn("zuli_desktop_lib::remote_access::approved_phones",
              "event=away_phones_clear outcome=failed error={}", removed.error());
}

void delete_device_credentials(Core& core) {
  if (!core.credentials) return;
  // Each of the three credentials is deleted on its own; a failure is logged and the loop moves on
  // to the next name.
  for (const CredentialName name : {kDeviceToken, kDeviceId, kPhoneName}) {
    CredentialEntry entry = core.credentials->entry(name);
    if (auto deleted = delete_credential(entry); !deleted)
      log::warn("zuli_desktop_lib::credentials", "credential store clear failed: {}",
                deleted.error());
  }
}

// Turns remote control and away access off. Each is saved as false when a settings path exists,
// and failures are logged. The tray is updated either way, so it shows the switches off even when
// saving failed.
void save_switches_off(Shell& app, TrayHooks& tray) {
  const auto path = settings_path(app);
  if (!path) {
    log::warn(log::kCommandsTarget, "remote control: save_failed at sign-out (no_config_dir)");
  } else if (auto saved = save_setting(*path, "remote_control", json::Value(false)); !saved) {
    log::warn(log::kCommandsTarget, "remote control: save_failed at sign-out ({})",
              saved.error().kind_name());
  }
  tray.set_remote_control_checked(false);
  tray.remove_away_phones_item();
  tray.remove_away_access_item(false);
  tray.hide_away_notice();
  if (!path) {
    log::warn(log::kCommandsTarget,
              "event=away_switch outcome=save_failed at=sign_out kind=no_config_dir");
  } else if (auto saved = save_setting(*path, "away_access", json::Value(false)); !saved) {
    log::warn(log::kCommandsTarget, "event=away_switch outcome=save_failed at=sign_out kind={}",
              saved.error().kind_name());
  }
}

}  // namespace

void sign_out(Shell& app, const std::shared_ptr<Core>& core_ptr) {
  Core& core = *core_ptr;
  // exchange sets the flag and returns its old value, so only the first caller goes on; later
  // calls log "already" and return.
  if (core.signed_out.exchange(true)) {
    log::info(log::kCommandsTarget, "event=sign_out outcome=already");
    return;
  }
  const CoreHooks hooks = core_hooks(app);
  // The core loop ends once its queue is empty.
  drop_relay_link(core);
  {
    std::lock_guard guard(core.utterance.lock);
    forget_utterance(core.utterance.value);
  }
  {
    std::lock_guard guard(core.recent_typings.lock);
    core.recent_typings.value.clear();
  }
  {
    std::lock_guard guard(core.pairing_session.lock);
    core.pairing_session.value.reset();
  }
  core.relay_paused.store(false);
  if (core.word_use_store) forget_word_use(*core.word_use_store);
  // The diagnostics state is reset while its lock is held, and the writer is woken only after the
  // lock is released.
  if (core.diag_store) {
    {
      auto lock = core.diag_store->state->lock();
      diag_sign_out(core.diag_store->state->value);
    }
    wake_diag_writer(*core.diag_store);
  }
  core.remote_control_on.store(false);
  if (!core.presentation_on.load()) core.pointer_smoothing->reset_remote_pointer();
  hooks.presenter->sign_out_reset();
  core.remote_access_offered.store(false);
  hooks.away->close_approval_code();
  forget_approved_phones(core);
  hooks.away->sign_out_reset();
  core.presentation_on.store(false);
  core.pointer_smoothing->reset_remote_pointer();
  {
    std::lock_guard guard(core.present_phone.lock);
    core.present_phone.value.reset();
  }
  delete_device_credentials(core);
  hooks.tray->set_phone_status(PhoneStatus{});
  hooks.tray->set_pause_text(false);
  make_improve_requests_stale();
  if (auto improve = hooks.tray->improve_ui()) {
    improve->set_item(false, false);
    improve->hide_window();
  }
  save_switches_off(app, *hooks.tray);
  hooks.tray->set_fix_last_enabled(false);
  (void)emit_to_window(app, kControllerWindow, kUnpairedEvent);
  // Windows are opened on the UI thread; `main` hears "unpaired" once it exists.
  app.post_to_main([&app] {
    open_pairing_window(app);
    (void)emit_to_window(app, "main", kUnpairedEvent);
  });
}

Task<void> unpair_and_sign_out(Shell& app, std::shared_ptr<Core> core,
                               std::shared_ptr<const Clock> clock) {
  // Unpair is sent only when a relay link is stored and a device id could be read; otherwise
  // sign-out runs at once, with no wait.
  const bool link_stored = relay_link_stored(*core);
  std::optional<std::string> device_id;
  if (core->credentials) {
    CredentialEntry entry = core->credentials->entry(kDeviceId);
    device_id = read_credential(entry);
  }
  if (link_stored && device_id) {
    send_to_relay(*core, protocol::Unpair{.device_id = *device_id});
    // The wait gives the link time to write the message before sign_out drops it.
    co_await sleep_for(std::move(clock), kUnpairWriteWait);
  }
  sign_out(app, core);
}

void unpair_command(Shell& app, CommandReply reply, Runtime& runtime) {
  auto core = app.state<Core>();
  // Without a managed Core the call is answered with an error and no task starts.
  if (!core) {
    reply(std::unexpected(state_not_managed("core", "unpair")));
    return;
  }
  // Sign-out runs with the shell: one of the shell's tasks, ended before it goes.
  keep_shell_task(app, runtime.spawn([&app, core, reply = std::move(reply)]() -> Task<void> {
    // The reply is moved into the task and called once, with null, after sign-out has finished.
    co_await unpair_and_sign_out(app, core);
    reply(json::Value());
  }));
}

}  // namespace zuli
