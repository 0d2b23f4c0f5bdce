/*
 * Runs the tray menu. It builds the launch menu and registers TrayItems, sends each click to a
 * handler chosen by item id, and changes item texts, checks and presence as status, language and
 * viewing change. TrayItems keeps what the shell's menu cannot report: the check marks, the status
 * and pause state, the viewed-from phone and which optional items are in the menu, each behind its
 * own mutex. Most operations look TrayItems up and return while it is not registered, so nothing
 * happens until build_launch_tray succeeds. ShellTray, TrayImproveUi and ShellUpdateTraySink hold
 * a ShellGuard and reach the shell only through its post and with.
 */
#include "tray/tray.hpp"

#include "tray/mouse_control.hpp"

#include "commands/core_loop.hpp"
#include "commands/sign_out.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "core/shell_guard.hpp"
#include "credentials/credentials.hpp"
#include "improve/improve.hpp"
#include "input_clock/input_clock.hpp"
#include "language/language.hpp"
#include "message_sink/relay_sink.hpp"
#include "pairing/pairing.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "settings/settings.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_texts.hpp"
#include "update/shell_seams.hpp"
#include "update/update.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/task_set.hpp"

#include <chrono>
#include <utility>
#include <vector>

namespace zuli {
namespace {

constexpr std::string_view kTarget = "zuli_desktop_lib::tray";

// The check items and the ids of items that stay out of the menu until used.
constexpr std::string_view kCheckIds[] = {
    "remote-control", "screen-view", "away-access", "lang-system", "lang-en", "lang-ko", "improve"};

bool korean_now(const Shell& shell) {
  return language_is_korean(shell);
}

// A paused relay shows the Resume text, because the next click resumes it.
std::string_view pause_text(const TrayTexts& texts, bool paused) {
  return tray_text(texts, paused ? TrayText::Resume : TrayText::Pause);
}

// A core without a credentials store counts as unpaired, the same as having no stored token.
std::optional<std::string> stored_token(Core& core) {
  if (!core.credentials) return std::nullopt;
  return read_device_token(*core.credentials);
}

// Sets the paused flag and then drops the link. It records the socket as closed with no detail and
// tells the away side the link is lost. It then refreshes keep-awake through a RelaySink over this
// core, reports the status "paused" and retitles the item to Resume.
void pause_link(Shell& shell, Core& core) {
  core.relay_paused.store(true);
  drop_relay_link(core);
  if (core.diag_store) record_socket_closed(*core.diag_store, std::nullopt);
  const CoreHooks hooks = core_hooks(shell);
  hooks.away->link_lost();
  RelaySink sink(core);
  hooks.away->refresh_keep_awake(&sink);
  emit_relay_status(shell, "paused", std::nullopt);
  set_pause_text(shell, true);
}

// The click toggles on relay_paused. While not paused it pauses. While paused it restarts the
// relay with the program's options and sets the text back to Pause.
void click_pause(Shell& shell, const std::shared_ptr<Core>& core) {
  if (!core->relay_paused.load()) {
    pause_link(shell, *core);
    return;
  }
  start_relay(core, program_relay_options(shell));
  set_pause_text(shell, false);
}

// The status is copied under the lock so the lock is not held while the pairing window opens. The
// window opens only when no token is stored and the status is not NeedsAccessibility; a click
// while paired does nothing.
void click_phone(Shell& shell, Core& core, TrayItems& items) {
  PhoneStatus status;
  {
    std::lock_guard guard(items.status_lock);
    status = items.status_state().status;
  }
  const bool paired = stored_token(core).has_value();
  if (!paired && status.kind != PhoneStatus::Kind::NeedsAccessibility) open_pairing_window(shell);
}

// The toggle flips the stored check first, and its new value is what gets saved. With no settings
// path nothing is saved. A failed save resets the check to what the file holds. Only turning the
// check on also switches mouse control on, with "presentation" as the reason.
void click_screen_view(Shell& shell, TrayItems& items) {
  const bool now_on = items.toggle("screen-view").value_or(false);
  const auto path = settings_path(shell);
  if (!path) return;
  if (auto saved = save_setting(*path, "screen_view", json::Value(now_on)); !saved) {
    log::warn(kTarget, "screen view: save_failed ({})", saved.error().kind_name());
    set_check(shell, items, "screen-view",
              read_screen_view_setting(*path) == ScreenViewSetting::allowed);
    return;
  }
  if (now_on) mouse_on_with(shell, "presentation");
}

// Installs the pending update and restarts, on the blocking pool (an installer
// program is waited for). Without a registered Pending there is nothing to
// install, which the action logs as it logs an empty one. The job may end
// after exit began: its restart and notification go through the shell's guard.
void click_update(Shell& shell) {
  // When no Pending is registered, an empty one is made so the action still runs and logs.
  auto pending = shell.state<Pending>();
  if (!pending) pending = std::make_shared<Pending>();
  choose_update_item(default_runtime(), std::move(pending), make_shell_restarter(shell),
                     make_shell_notifier(shell));
}

// Does nothing unless the timings window exists. Otherwise it shows and focuses the window and
// asks it to refresh with an empty payload.
void click_timings(Shell& shell) {
  if (!shell.window_exists("timings")) return;
  (void)shell.show_window("timings");
  (void)shell.focus_window("timings");
  (void)shell.emit_to("timings", "timings-refresh", json::Value());
}

// The unpair task runs all of sign-out with the shell: it is one of the shell's
// tasks, ended before the shell goes.
void click_unpair(Shell& shell, const std::shared_ptr<Core>& core) {
  // The lambda holds the Core by shared_ptr copy, so the Core lives as long as the task, and holds
  // the shell by reference.
  core->shell_tasks->add(default_runtime().spawn(
      [&shell, core]() -> Task<void> { co_await unpair_and_sign_out(shell, core); }));
}

void click_improve(Shell& shell, const std::shared_ptr<Core>& core) {
  // The ImproveUi comes from the registered tray hooks, so the window drives the same item as
  // TrayImproveUi.
  auto ui = core_hooks(shell).tray->improve_ui();
  open_improve_window(default_runtime().executor(), improve_env(core, shell, std::move(ui)));
}

// The improvement opt-in's tray item and window. Its reads and writes may
// answer after exit began, so it reaches the shell through the guard.
class TrayImproveUi final : public ImproveUi {
 public:
  explicit TrayImproveUi(Shell& shell) : guard_(shell_guard(shell)) {}
  // Enables or disables the item and sets its check in both the menu and TrayItems, later, on the
  // shell's side.
  void set_item(bool enabled, bool checked) override {
    guard_->post([enabled, checked](Shell& shell) {
      auto items = shell.state<TrayItems>();
      if (!items) return;
      (void)shell.tray_set_enabled("improve", enabled);
      set_check(shell, *items, "improve", checked);
    });
  }
  void set_item_checked(bool checked) override {
    guard_->post([checked](Shell& shell) {
      if (auto items = shell.state<TrayItems>()) set_check(shell, *items, "improve", checked);
    });
  }
  // Answers through with, so there is a value to return. It is nullopt when the guard no longer
  // reaches the shell, when TrayItems is missing, or when "improve" has no stored check.
  std::optional<bool> item_checked() override {
    return guard_
        ->with([](Shell& shell) -> std::optional<bool> {
          auto items = shell.state<TrayItems>();
          if (!items) return std::nullopt;
          return items->checked("improve");
        })
        .value_or(std::nullopt);
  }
  // The window's existence is checked first through with; the show is then posted. A true result
  // means only that the window existed when checked.
  bool show_window() override {
    if (!guard_->with([](Shell& shell) { return shell.window_exists("improve"); }).value_or(false))
      return false;
    guard_->post([](Shell& shell) {
      (void)shell.center_window("improve");
      (void)shell.show_window("improve");
      (void)shell.focus_window("improve");
    });
    return true;
  }
  void hide_window() override {
    guard_->post([](Shell& shell) {
      if (shell.window_exists("improve")) (void)shell.hide_window("improve");
    });
  }

 private:
  std::shared_ptr<ShellGuard> guard_;
};

class ShellTray final : public TrayHooks {
 public:
  explicit ShellTray(Shell& shell)
      : guard_(shell_guard(shell)), improve_(std::make_shared<TrayImproveUi>(shell)) {}

  void set_phone_status(const PhoneStatus& status) override {
    // Posts with a copy of the status, so the caller's object may go away before the call runs.
    guard_->post([status](Shell& shell) { zuli::set_phone_status(shell, status); });
  }
  void set_pause_text(bool paused) override {
    guard_->post([paused](Shell& shell) { zuli::set_pause_text(shell, paused); });
  }
  void remote_control_from_phone(bool allowed) override {
    // Goes through with rather than post; its result is dropped.
    guard_->with([allowed](Shell& shell) { zuli::remote_control_from_phone(shell, allowed); });
  }
  void set_remote_control_checked(bool checked) override {
    guard_->post([checked](Shell& shell) {
      if (auto items = shell.state<TrayItems>())
        set_check(shell, *items, "remote-control", checked);
    });
  }
  // Nothing ever places these two items, so there is nothing to take out.
  void remove_away_phones_item() override { remove(&TrayItems::away_phones, "away-phones"); }
  // The check is posted first, then the removal is posted.
  void remove_away_access_item(bool checked) override {
    guard_->post([checked](Shell& shell) {
      if (auto items = shell.state<TrayItems>()) set_check(shell, *items, "away-access", checked);
    });
    remove(&TrayItems::away_access, "away-access");
  }
  void hide_away_notice() override {
    guard_->post([](Shell& shell) {
      if (shell.window_exists("away-notice")) (void)shell.hide_window("away-notice");
    });
  }
  void set_fix_last_enabled(bool enabled) override {
    guard_->post([enabled](Shell& shell) {
      if (shell.state<TrayItems>()) (void)shell.tray_set_enabled("fix-last", enabled);
    });
  }
  // Hands out the one TrayImproveUi made in the constructor, so each caller shares it.
  std::shared_ptr<ImproveUi> improve_ui() override { return improve_; }

 private:
  // The member pointer picks which Presence to change. The flag is cleared only when the item was
  // present and the shell removed it, so repeated calls are harmless.
  void remove(TrayItems::Presence TrayItems::*which, std::string id) {
    guard_->post([which, id = std::move(id)](Shell& shell) {
      auto items = shell.state<TrayItems>();
      if (!items) return;
      TrayItems::Presence& presence = (*items).*which;
      std::lock_guard guard(presence.lock);
      if (presence.present && shell.tray_remove_item(id)) presence.present = false;
    });
  }

  std::shared_ptr<ShellGuard> guard_;
  std::shared_ptr<ImproveUi> improve_;
};

class ShellUpdateTraySink final : public UpdateTraySink {
 public:
  explicit ShellUpdateTraySink(Shell& shell) : guard_(shell_guard(shell)) {}
  void set_update_item(std::string_view text, bool enabled) override {
    // Copies the text into a std::string because the posted call runs after the caller's view may
    // be gone.
    guard_->post([text = std::string(text), enabled](Shell& shell) {
      if (!shell.state<TrayItems>()) return;
      (void)shell.tray_set_text("update", text);
      (void)shell.tray_set_enabled("update", enabled);
    });
  }

 private:
  std::shared_ptr<ShellGuard> guard_;
};

}  // namespace

// Updates the stored mark before the menu. For an id outside the stored checks only the menu
// changes, because set_checked ignores unknown ids.
void set_check(Shell& shell, TrayItems& items, std::string_view id, bool checked) {
  items.set_checked(id, checked);
  (void)shell.tray_set_checked(id, checked);
}

std::optional<bool> TrayItems::checked(std::string_view id) const {
  std::lock_guard guard(checks_lock_);
  // Ids outside the seeded map give nullopt, not false.
  auto it = checks_.find(id);
  if (it == checks_.end()) return std::nullopt;
  return it->second;
}

void TrayItems::set_checked(std::string_view id, bool checked) {
  std::lock_guard guard(checks_lock_);
  // Never inserts, so the map keeps exactly the ids seeded at launch.
  if (auto it = checks_.find(id); it != checks_.end()) it->second = checked;
}

std::optional<bool> TrayItems::toggle(std::string_view id) {
  std::lock_guard guard(checks_lock_);
  auto it = checks_.find(id);
  if (it == checks_.end()) return std::nullopt;
  // Flips the mark and returns the new one: for example, "screen-view" stored as false returns
  // true.
  it->second = !it->second;
  return it->second;
}

bool screen_view_saved(const std::filesystem::path& config_dir) {
  // A missing or unreadable setting, or any value other than allowed, counts as off.
  return read_screen_view_setting(config_dir / kSettingsFileName) == ScreenViewSetting::allowed;
}

std::vector<MenuItem> launch_tray_menu(const LaunchTray& launch, bool screen_view_checked) {
  const TrayTexts& t = tray_texts(launch.korean);
  auto text = [&t](TrayText key) { return std::string(tray_text(t, key)); };
  // One key indexes both kTraySubmenuIds and kTitles. For example, 2 gives "menu-settings" titled
  // Settings, and 3, nested inside it, gives "menu-language".
  auto submenu = [&t](std::size_t key, std::vector<MenuItem> children) {
    constexpr TrayText kTitles[] = {TrayText::Control, TrayText::LastDictation, TrayText::Settings,
                                    TrayText::Language};
    return MenuItem::submenu(std::string(kTraySubmenuIds[key]),
                             std::string(tray_text(t, kTitles[key])), std::move(children));
  };
  const LanguageChoice choice = launch.choice;
  // The root begins version (0), separator (1), phone (2), so an insert at position 3 lands
  // directly below the status line. "screen-viewing", "away-viewing", "away-phones" and
  // "away-access" are not here; the first two are inserted later.
  return {
      MenuItem::item("version", tray_version_text(launch.version), false),
      MenuItem::separator(),
      MenuItem::item("phone", tray_status_text(launch.status, t)),
      MenuItem::separator(),
      MenuItem::item("pause", text(TrayText::Pause)),
      MenuItem::separator(),
      submenu(
          0, {MenuItem::check("remote-control", text(TrayText::MouseControl), launch.mouse_control),
              MenuItem::check("screen-view", text(TrayText::Presentation), screen_view_checked)}),
      submenu(1, {MenuItem::item("undo", text(TrayText::UndoLast), false),
                  MenuItem::item("fix-last", text(TrayText::FixLast), false),
                  MenuItem::item("timings", text(TrayText::Timings))}),
      submenu(2, {submenu(3, {MenuItem::check("lang-system", text(TrayText::FollowComputer),
                                              choice == LanguageChoice::system),
                              MenuItem::check("lang-en", std::string(kEnglishText),
                                              choice == LanguageChoice::en),
                              MenuItem::check("lang-ko", std::string(kKoreanText),
                                              choice == LanguageChoice::ko)}),
                  MenuItem::check("improve", text(TrayText::HelpImprove), false, false)}),
      MenuItem::separator(),
      MenuItem::item("unpair", text(TrayText::Unpair)),
      MenuItem::item("update", std::string(kUpToDateText), false),
      MenuItem::item("quit", text(TrayText::Quit)),
  };
}

bool manage_tray_items(Shell& shell, std::shared_ptr<TrayItems> items) {
  return shell.manage(std::move(items));
}

// Screen view starts unchecked when the shell has no config directory.
std::expected<void, std::string> build_launch_tray(Shell& shell, const LaunchTray& launch) {
  bool screen_view = false;
  if (auto dir = shell.config_dir()) screen_view = screen_view_saved(*dir);

  TrayIcon icon{.id = "main",
                .image_png = std::string(tray_icon_png()),
                .tooltip = std::string(kTrayTooltip),
                .menu = launch_tray_menu(launch, screen_view)};
  // On failure the error is returned before TrayItems is registered, so click and update handlers
  // stay inert.
  if (auto made = shell.create_tray(icon); !made) return made;

  std::map<std::string, bool, std::less<>> checks;
  // Seeds every check id with false so toggle and set_checked, which ignore unknown ids, work for
  // each. "improve" and "away-access" stay false.
  for (std::string_view id : kCheckIds) checks.emplace(std::string(id), false);
  checks["remote-control"] = launch.mouse_control;
  checks["screen-view"] = screen_view;
  checks["lang-system"] = launch.choice == LanguageChoice::system;
  checks["lang-en"] = launch.choice == LanguageChoice::en;
  checks["lang-ko"] = launch.choice == LanguageChoice::ko;
  manage_tray_items(shell, std::make_shared<TrayItems>(launch.status, std::move(checks)));
  return {};
}

// Texts are set under status_lock so the phone and pause lines match the stored status.
// viewer_lock is taken inside it, in the order the header requires. Results are ignored, including
// for optional items that may be absent.
void apply_tray_language(Shell& shell, bool korean, LanguageChoice choice) {
  auto items = shell.state<TrayItems>();
  if (!items) return;
  const TrayTexts& t = tray_texts(korean);
  auto set = [&shell, &t](std::string_view id, TrayText key) {
    (void)shell.tray_set_text(id, tray_text(t, key));
  };
  {
    std::lock_guard status_guard(items->status_lock);
    const auto& state = items->status_state();
    (void)shell.tray_set_text("phone", tray_status_text(state.status, t));
    (void)shell.tray_set_text("pause", pause_text(t, state.paused));
    set("remote-control", TrayText::MouseControl);
    set("screen-view", TrayText::Presentation);
    set("screen-viewing", TrayText::PhoneViewing);
    set("away-phones", TrayText::ApprovedPhones);
    set("away-access", TrayText::RemoteAccess);
    {
      std::lock_guard viewer_guard(items->viewer_lock);
      // The viewed-from line holds the phone's name, so it is rebuilt from the held name, and only
      // while one is held.
      if (const auto& viewer = items->viewer())
        (void)shell.tray_set_text("away-viewing", tray_viewed_from_text(*viewer, t));
    }
    set("undo", TrayText::UndoLast);
    set("fix-last", TrayText::FixLast);
    set("timings", TrayText::Timings);
    set("unpair", TrayText::Unpair);
    set("quit", TrayText::Quit);
    set(kTraySubmenuIds[0], TrayText::Control);
    set(kTraySubmenuIds[1], TrayText::LastDictation);
    set(kTraySubmenuIds[2], TrayText::Settings);
    set(kTraySubmenuIds[3], TrayText::Language);
    set("lang-system", TrayText::FollowComputer);
    set("improve", TrayText::HelpImprove);
  }
  // The language checks are set after the lock is released, one true at most, as the choice picks.
  set_check(shell, *items, "lang-system", choice == LanguageChoice::system);
  set_check(shell, *items, "lang-en", choice == LanguageChoice::en);
  set_check(shell, *items, "lang-ko", choice == LanguageChoice::ko);
}

// Stores the status before retitling, so a later apply_tray_language rebuilds the line from it.
void set_phone_status(Shell& shell, const PhoneStatus& status) {
  auto items = shell.state<TrayItems>();
  if (!items) return;
  std::lock_guard guard(items->status_lock);
  items->status_state().status = status;
  (void)shell.tray_set_text("phone", tray_status_text(status, tray_texts(korean_now(shell))));
}

void set_pause_text(Shell& shell, bool paused) {
  auto items = shell.state<TrayItems>();
  if (!items) return;
  std::lock_guard guard(items->status_lock);
  items->status_state().paused = paused;
  (void)shell.tray_set_text("pause", pause_text(tray_texts(korean_now(shell)), paused));
}

// Returns early when the presence already matches. The line is inserted disabled at root position
// 3, just below "phone".
void set_screen_viewing(Shell& shell, bool shown) {
  auto items = shell.state<TrayItems>();
  if (!items) return;
  std::lock_guard guard(items->screen_viewing.lock);
  if (items->screen_viewing.present == shown) return;
  if (shown) {
    const std::string text(tray_text(tray_texts(korean_now(shell)), TrayText::PhoneViewing));
    if (shell.tray_insert_item("", 3, MenuItem::item("screen-viewing", text, false)))
      items->screen_viewing.present = true;
    return;
  }
  if (shell.tray_remove_item("screen-viewing")) items->screen_viewing.present = false;
}

void set_screen_view_check(Shell& shell, bool checked) {
  if (auto items = shell.state<TrayItems>()) set_check(shell, *items, "screen-view", checked);
}

// With a name, inserts the line when none is held and otherwise retitles it. Without a name,
// removes the held line. For example, "A" turns "{phone}" in the pattern into "A".
void set_away_viewing(Shell& shell, const std::optional<std::string>& phone_name) {
  auto items = shell.state<TrayItems>();
  if (!items) return;
  std::lock_guard guard(items->viewer_lock);
  std::optional<std::string>& held = items->viewer();
  if (phone_name) {
    const std::string text = tray_viewed_from_text(*phone_name, tray_texts(korean_now(shell)));
    if (!held) {
      // Directly below the status line.
      if (shell.tray_insert_item("", 3, MenuItem::item("away-viewing", text))) held = *phone_name;
    } else {
      (void)shell.tray_set_text("away-viewing", text);
      held = *phone_name;
    }
    return;
  }
  // The held name is cleared only when the shell removed the line.
  if (held && shell.tray_remove_item("away-viewing")) held.reset();
}

void set_language_from_tray(Shell& shell, LanguageChoice choice) {
  // On failure the tray is returned to the language in force. The choice is taken from
  // LanguageState, or system when none is registered.
  if (auto applied = apply_language(shell, choice); !applied) {
    log::warn(kTarget, "language change failed: {}", applied.error());
    auto state = shell.state<LanguageState>();
    apply_tray_language(shell, language_is_korean(shell),
                        state ? current_language_choice(*state) : LanguageChoice::system);
  }
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
  auto items = shell.state<TrayItems>();
  auto core = shell.state<Core>();
  // Clicks need both the tray state and the core; before either is registered, every id is
  // ignored.
  if (!items || !core) return;
  if (id == "quit") {
    shell.request_exit(0);
  } else if (id == "phone") {
    click_phone(shell, *core, *items);
  } else if (id == "pause") {
    click_pause(shell, core);
  } else if (id == "unpair") {
    click_unpair(shell, core);
  } else if (id == "timings") {
    click_timings(shell);
  } else if (id == "lang-system" || id == "lang-en" || id == "lang-ko") {
    (void)items->toggle(id);
    set_language_from_tray(shell, id == "lang-system" ? LanguageChoice::system
                                  : id == "lang-en"   ? LanguageChoice::en
                                                      : LanguageChoice::ko);
  } else if (id == "improve") {
    (void)items->toggle(id);
    click_improve(shell, core);
  } else if (id == "fix-last") {
    (void)shell.emit_to("controller", "fix-last", json::Value());
  } else if (id == "screen-view") {
    click_screen_view(shell, *items);
  } else if (id == "remote-control") {
    click_remote_control(shell, *core, *items);
  } else if (id == "update") {
    click_update(shell);
  } else if (id == "away-viewing") {
    (void)core_hooks(shell).away->stop_view();
  } else if (id == "away-access") {
    // The new "away-access" mark, or false if it has none, is passed as the switch's state.
    core_hooks(shell).away->switch_clicked(items->toggle(id).value_or(false));
  }
  // "version", "undo", "screen-viewing" and unknown ids do nothing.
}

// Each call makes a new ShellTray with its own guard and its own TrayImproveUi.
std::shared_ptr<TrayHooks> make_tray_hooks(Shell& shell) {
  return std::make_shared<ShellTray>(shell);
}

std::shared_ptr<UpdateTraySink> make_update_tray_sink(Shell& shell) {
  return std::make_shared<ShellUpdateTraySink>(shell);
}

}  // namespace zuli
