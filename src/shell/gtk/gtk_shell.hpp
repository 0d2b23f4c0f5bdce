// GtkShell: the shell on a Linux X11 desktop. Every window is a GTK 3 window
// holding one WebKitGTK web view that loads the embedded UI from memory over the
// "zuli://app/" scheme; the pages reach the program through the injected bridge
// (window.__zuliBridge). Tray on Ayatana AppIndicator, notifications on
// libnotify. GTK stays inside gtk_shell.cpp.
//
// Like the headless shell it can write a JSON-lines trace (ZULI_SHELL_TRACE) and
// read control requests (ZULI_SHELL_CONTROL) for tests: "command", "close",
// "tray_click", "exit", and two of its own:
//   {"request":"script","label":"card","source":"return 1 + 1","id":1}
//     runs an async function body in the page; traced as "script_result"
//   {"request":"snapshot","label":"card","path":"/tmp/card.png","id":2}
//     writes the page as PNG; traced as "snapshot"
//   {"request":"show","label":"consent"}   shows a window as it stands
#pragma once

#include "shell/shell.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuli {

struct GtkShellOptions {
  std::optional<std::filesystem::path> trace_path;    // ZULI_SHELL_TRACE
  std::optional<std::filesystem::path> control_path;  // ZULI_SHELL_CONTROL
  std::expected<AppDirs, std::string> dirs =
      std::unexpected(std::string("no application directories"));
  std::string user_agent =
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Zuli/0.3.43";
  // Opens an http(s) address in the default browser (a link clicked in a page).
  std::function<void(const std::string& url)> open_external;
  // The program and its arguments, started again by request_restart.
  std::vector<std::string> argv;

  static GtkShellOptions from_env(const GetEnv& getenv = process_env);
};

// Chooses the X11 backend and opens the display; false when there is none.
// Call on the main thread before make_gtk_shell.
bool gtk_display_available();

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options);

// The page bridge script injected at document start into a window's pages.
std::string bridge_script(std::string_view label);
// The content-security policy served with every asset.
inline constexpr std::string_view kAssetPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The origin of the embedded pages.
inline constexpr std::string_view kAppOrigin = "zuli://app";
// Whether an address belongs to the embedded pages.
bool is_app_uri(std::string_view uri);

}  // namespace zuli
