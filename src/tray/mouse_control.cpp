// The mouse-control switch: the "remote-control" tray item, the phone's
// set_remote request, and other features that turn it on. Runs on the UI thread.
#include "tray/mouse_control.hpp"

#include "commands/core_hooks.hpp"
#include "commands/core_loop.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "core/shell_guard.hpp"
#include "input_clock/input_clock.hpp"
#include "language/language.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "settings/settings.hpp"
#include "tray/remote_control_saver.hpp"
#include "tray/tray.hpp"
#include "tray/tray_texts.hpp"
#include "util/log.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace zuli {
namespace {

// The tray's log target: the switch logs as the tray always has.
constexpr std::string_view kSwitchTarget = "zuli_desktop_lib::tray";

// remote_state {allowed} with the flags as they are now.
void send_remote_state(Core& core) {
  send_to_relay(core, protocol::RemoteState{.allowed = core.remote_control_on.load() ||
                                                       core.presentation_on.load()});
}

void reset_pointer_unless_presenting(Core& core) {
  if (!core.presentation_on.load() && core.pointer_smoothing)
    core.pointer_smoothing->reset_remote_pointer();
}

void turn_off_with_mouse(Shell& shell, TrayItems& items, bool presentation, bool remote_access) {
  if (presentation) {
    if (auto path = settings_path(shell);
        path && read_screen_view_setting(*path) == ScreenViewSetting::allowed) {
      if (auto saved = save_setting(*path, "screen_view", json::Value(false)); saved)
        log::info(kSwitchTarget, "event=presentation_off_with_mouse");
      else
        log::warn(kSwitchTarget, "event=presentation_off_with_mouse outcome=save_failed ({})",
                  saved.error().kind_name());
    }
    set_check(shell, items, "screen-view", false);
  }
  if (remote_access) {
    core_hooks(shell).away->switch_off();
    set_check(shell, items, "away-access", false);
    log::info(kSwitchTarget, "event=remote_access_off_with_mouse");
  }
}

// Gap between two "on from the phone" notifications.
constexpr auto kRemoteNoticeGap = std::chrono::seconds(5);

// Whether the "on from the phone" notification may be shown now; notes the
// instant when it may.
bool remote_notice_due(Shell& shell, const Core& core) {
  auto items = shell.state<TrayItems>();
  if (!items) return true;
  const Clock::Mono now = core.input_clock->clock().now();
  std::lock_guard guard(items->remote_notice_lock);
  if (items->remote_notice_at && now - *items->remote_notice_at < kRemoteNoticeGap) return false;
  items->remote_notice_at = now;
  return true;
}

}  // namespace

void click_remote_control(Shell& shell, Core& core, TrayItems& items) {
  const bool wanted = items.toggle("remote-control").value_or(core.remote_control_on.load());
  std::expected<void, std::string> saved;
  if (wanted) {
    saved = save_remote_control(shell, true);
    if (saved) {
      core.remote_control_on.store(true);
      send_remote_state(core);
    }
  } else {
    core.remote_control_on.store(false);
    reset_pointer_unless_presenting(core);
    send_remote_state(core);
    saved = save_remote_control(shell, false);
  }
  if (!saved) {
    const bool in_force = core.remote_control_on.load() || core.presentation_on.load();
    log::warn(kSwitchTarget, "remote control: save_failed ({}); in force: {}", saved.error(),
              in_force ? "true" : "false");
    set_check(shell, items, "remote-control", core.remote_control_on.load());
  }
  if (!wanted) turn_off_with_mouse(shell, items, true, core_hooks(shell).away->in_force());
}

std::expected<void, std::string> save_remote_control(Shell& shell, bool on) {
  const auto path = settings_path(shell);
  if (!path) return std::unexpected(std::string("no_config_dir"));
  if (auto saved = save_setting(*path, "remote_control", json::Value(on)); !saved)
    return std::unexpected(std::string(saved.error().kind_name()));
  return {};
}

void mouse_on_with(Shell& shell, std::string_view what) {
  auto core = shell.state<Core>();
  if (!core || core->remote_control_on.load()) return;
  if (auto saved = save_remote_control(shell, true); saved) {
    core->remote_control_on.store(true);
    send_remote_state(*core);
    log::info(kSwitchTarget, "event=mouse_on_with what={}", what);
  } else {
    log::warn(kSwitchTarget, "event=mouse_on_with what={} outcome=save_failed ({})", what,
              saved.error());
  }
  if (auto items = shell.state<TrayItems>())
    set_check(shell, *items, "remote-control", core->remote_control_on.load());
}

std::optional<RemoteControlSaver::Port> remote_control_saver_port(Shell& shell) {
  auto core = shell.state<Core>();
  const auto path = settings_path(shell);
  if (!core || !path) return std::nullopt;
  auto guard = shell_guard(shell);
  return RemoteControlSaver::Port{
      .current = [core] { return core->remote_control_on.load(); },
      // Written only while the saver still wants the value (the switch holds
      // it) and the file does not hold it, decided under the settings lock:
      // an "on" of the saver's pass is never written once the user's "off"
      // was switched to, and an "off" is written only where it is missing.
      .write =
          [path = *path](bool on, const std::function<bool()>& still_wanted) {
            return save_setting_if(path, "remote_control", json::Value(on), still_wanted);
          },
      .write_failed =
          [guard](bool on, IoError error) {
            guard->post(
                [on, error](Shell& shell) { remote_control_save_failed(shell, on, error); });
          },
  };
}

std::shared_ptr<RemoteControlSaver> remote_control_saver(Shell& shell) {
  if (auto kept = shell.state<RemoteControlSaver>()) return kept;
  auto port = remote_control_saver_port(shell);
  if (!port) return nullptr;
  shell.manage(std::make_shared<RemoteControlSaver>(std::move(*port)));
  return shell.state<RemoteControlSaver>();
}

void wait_remote_control_saved(Shell& shell) {
  if (auto saver = shell.state<RemoteControlSaver>()) saver->wait_idle();
}

bool settle_remote_control_save(Shell& shell, std::chrono::nanoseconds limit) {
  auto saver = shell.state<RemoteControlSaver>();
  if (!saver || saver->wait_idle_for(std::chrono::nanoseconds(0))) return true;
  log::info(kSwitchTarget, "event=remote_control_save outcome=waiting_at_exit");
  if (saver->wait_idle_for(limit)) return true;
  // The phone's last "off" is on disk already, unless its write failed: it
  // was written before the answer, decided under the settings lock after the
  // switch went off, and the saver writes an "on" only while the switch is on
  // (remote_control_from_phone). What is lost is at most an "on" from the
  // phone.
  log::warn(kSwitchTarget, "event=remote_control_save outcome=unfinished_at_exit");
  return false;
}

void remote_control_from_phone(Shell& shell, bool asked) {
  auto core = shell.state<Core>();
  if (!core) return;
  if (!relay_link_stored(*core)) {
    log::info(log::kCommandsTarget, "event=remote_from_phone outcome=signed_out");
    return;
  }
  const CoreHooks hooks = core_hooks(shell);
  // The user's switch and whether it took effect, not the flags last published.
  if (!asked && hooks.away->switch_on() && hooks.away->in_force()) {
    log::info(kSwitchTarget, "event=remote_from_phone asked=false refused=remote_access_on");
    send_remote_state(*core);
    return;
  }
  const bool was_on = core->remote_control_on.load();
  // An "on" is written by the saver's thread; only a missing config directory
  // is known here, and a write that fails later is reported by
  // remote_control_save_failed. An "off" is written here, before the answer,
  // unless the file holds it already: were the saver slow or stuck when the
  // program restarts or ends, the user's "off" would otherwise be lost and
  // mouse control back on at the next launch. The switch goes off first, and
  // the write is decided under the lock that orders every write of the file;
  // the saver writes its "on" only while the switch is on, asked under that
  // lock, so once the answer goes out no "on" of the saver lands after the
  // "off". Only an "off" whose write failed is left to the saver, which
  // writes it again and reports a failure.
  auto saver = remote_control_saver(shell);
  if (asked) {
    if (saver) {
      core->remote_control_on.store(true);
      send_remote_state(*core);
    }
  } else {
    core->remote_control_on.store(false);
    reset_pointer_unless_presenting(*core);
    if (saver) saver->save_off();
    send_remote_state(*core);
  }
  if (!saver) {
    const bool in_force = core->remote_control_on.load() || core->presentation_on.load();
    log::warn(kSwitchTarget,
              "remote control from the phone: save_failed (no_config_dir); in force: {}",
              in_force ? "true" : "false");
    send_remote_state(*core);
  } else if (asked) {
    saver->ask();
  }
  const bool now_on = core->remote_control_on.load();
  log::info(kSwitchTarget, "event=remote_from_phone asked={} in_force={}", asked, now_on);
  if (auto items = shell.state<TrayItems>()) set_check(shell, *items, "remote-control", now_on);
  if (!was_on && now_on && remote_notice_due(shell, *core))
    (void)shell.show_notification(
        kTrayTooltip, tray_text(tray_texts(language_is_korean(shell)), TrayText::MouseOnFromPhone));
}

void remote_control_save_failed(Shell& shell, bool on, const IoError& error) {
  auto core = shell.state<Core>();
  if (!core) return;
  // An "on" that could not be kept is taken back, as when it was refused at
  // once; an "off" stays off in memory.
  const auto path = settings_path(shell);
  if (on && core->remote_control_on.load() &&
      !(path && read_bool_setting(*path, "remote_control"))) {
    core->remote_control_on.store(false);
    reset_pointer_unless_presenting(*core);
  }
  const bool in_force = core->remote_control_on.load() || core->presentation_on.load();
  log::warn(kSwitchTarget, "remote control from the phone: save_failed ({}); in force: {}",
            error.kind_name(), in_force ? "true" : "false");
  send_remote_state(*core);
  if (auto items = shell.state<TrayItems>())
    set_check(shell, *items, "remote-control", core->remote_control_on.load());
}

}  // namespace zuli
