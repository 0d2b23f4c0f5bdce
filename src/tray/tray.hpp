// The tray icon "main" and its menu: built once by set-up, then changed by id
// through the shell. TrayItems is the managed state behind it; the operations
// below look it up and do nothing while it is not registered. Every operation
// runs on the UI thread; TrayHooks (make_tray_hooks) carries calls from other
// threads there.
#pragma once

#include "commands/core_hooks.hpp"
#include "settings/language_choice.hpp"
#include "shell/shell.hpp"
#include "util/clock.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

class UpdateTraySink;

// The ids of the submenus, by title key: 0 Control, 1 Last dictation,
// 2 Settings, 3 Language.
inline constexpr std::array<std::string_view, 4> kTraySubmenuIds = {
    "menu-control", "menu-last-dictation", "menu-settings", "menu-language"};

// Managed state: what the tray keeps beside the shell's menu.
class TrayItems {
 public:
  explicit TrayItems(PhoneStatus status, std::map<std::string, bool, std::less<>> checks)
      : status_(std::move(status)), checks_(std::move(checks)) {}

  // The status line and the pause text change together under this lock.
  struct StatusState {
    PhoneStatus status;
    bool paused = false;
  };
  std::mutex status_lock;
  StatusState& status_state() { return status_; }

  // The phone whose view the "away-viewing" line shows; none while the line is
  // not in the menu. Taken inside the status lock, never the other way round.
  std::mutex viewer_lock;
  std::optional<std::string>& viewer() { return viewer_; }

  // Whether "screen-viewing", "away-phones" and "away-access" are in the menu.
  struct Presence {
    std::mutex lock;
    bool present = false;
  };
  Presence screen_viewing;
  Presence away_phones;
  Presence away_access;

  // The check marks as the program last set them or a click toggled them; the
  // shell's menu interface does not report them.
  std::optional<bool> checked(std::string_view id) const;
  void set_checked(std::string_view id, bool checked);
  // A click toggles a check item before its handler runs; the new state.
  std::optional<bool> toggle(std::string_view id);

  // When the "on from the phone" notification was last shown; a phone that
  // switches mouse control on and off in a loop must not flood the desktop.
  std::mutex remote_notice_lock;
  std::optional<Clock::Mono> remote_notice_at;

 private:
  StatusState status_;
  std::optional<std::string> viewer_;
  mutable std::mutex checks_lock_;
  std::map<std::string, bool, std::less<>> checks_;
};

// What set-up knows before it builds the tray.
struct LaunchTray {
  bool korean = false;
  LanguageChoice choice = LanguageChoice::system;
  bool mouse_control = false;
  PhoneStatus status;
  std::string version;
};

// Makes the menu and the icon "main" and registers TrayItems. The shell's
// error when the icon cannot be made.
std::expected<void, std::string> build_launch_tray(Shell& shell, const LaunchTray& launch);

// The menu as build_launch_tray hands it to the shell; for the launch menu and tests.
std::vector<MenuItem> launch_tray_menu(const LaunchTray& launch, bool screen_view_checked);

// "screen_view" saved as true in "settings.json" of the config directory.
bool screen_view_saved(const std::filesystem::path& config_dir);

// Registers TrayItems unless one is registered already, which stays.
bool manage_tray_items(Shell& shell, std::shared_ptr<TrayItems> items);

// The handler of clicks on the menu items.
void on_tray_menu_event(Shell& shell, std::string_view id);

// Retitles every item and submenu in the language and checks exactly the
// language item of the choice.
void apply_tray_language(Shell& shell, bool korean, LanguageChoice choice);

void set_phone_status(Shell& shell, const PhoneStatus& status);
void set_pause_text(Shell& shell, bool paused);
// Shows the disabled "screen-viewing" line (the phone sees the slide screen)
// at root position 3, or removes it; the presence changes only when the menu
// operation succeeded.
void set_screen_viewing(Shell& shell, bool shown);
// Sets the check of "screen-view" (the screen-view consent's answer).
void set_screen_view_check(Shell& shell, bool checked);
// Shows the "away-viewing" line for the phone, or removes it with none.
void set_away_viewing(Shell& shell, const std::optional<std::string>& phone_name);
void set_language_from_tray(Shell& shell, LanguageChoice choice);
// Sets a check item's mark in the menu and in TrayItems.
void set_check(Shell& shell, TrayItems& items, std::string_view id, bool checked);

// The tray's side of the core loop, sign-out and the commands; each call moves
// to the UI thread.
std::shared_ptr<TrayHooks> make_tray_hooks(Shell& shell);

// The update check's hold on the "update" item.
std::shared_ptr<UpdateTraySink> make_update_tray_sink(Shell& shell);

}  // namespace zuli
