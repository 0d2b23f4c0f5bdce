// GtkShell: the shell on a Linux X11 desktop. Every window is a GTK 3 window
// holding one WebKitGTK web view that loads the embedded UI from memory over the
// "zuli://app/" scheme; the pages reach the program through the injected bridge
// (window.__zuliBridge). Tray on Ayatana AppIndicator, notifications on
// libnotify. GTK stays inside this folder's sources.
//
// Like the headless shell it can write a JSON-lines trace (ZULI_SHELL_TRACE) and
// read control requests (ZULI_SHELL_CONTROL) for tests: "command", "close",
// "tray_click", "exit", and two of its own:
//   {"request":"script","label":"card","source":"return 1 + 1","id":1}
//     runs an async function body in the page; traced as "script_result"
//   {"request":"snapshot","label":"card","path":"/tmp/card.png","id":2}
//     writes the page as PNG; traced as "snapshot"
//   {"request":"show","label":"consent"}   shows a window as it stands
//   {"request":"terminate_web_process","label":"controller"}
//     ends the web process of a window's page (and so of every page); each page
//     is traced as "page_reloaded" and loads again, up to 3 times a minute; past
//     that it is traced as "page_reload_stopped" (with "retry_in_ms") and loads
//     again when the options' clock reaches its retry (traced as
//     "page_reloaded" with the reason "retry"; page_reloads.hpp has the waits),
//     or when its window is shown before (the reason "shown"). With
//     "reported": false the shell is not told of the end, as WebKit tells no
//     one of some: each page finds it by its emptied address (the reason
//     "unreported")
//
// Every window's page shares one web process (each view is related to the
// first); a restart runs the program file at the path it was started from, as
// that file is now.
#pragma once

#include "shell/shell.hpp"
#include "util/clock.hpp"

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
  // The program file and its arguments, started again by request_restart.
  std::filesystem::path program = "/proc/self/exe";
  std::vector<std::string> argv;
  // The time by which a page's reloads after its web process ended are bounded
  // and a page left unloaded is retried.
  std::shared_ptr<const Clock> clock = system_clock();

  static GtkShellOptions from_env(const GetEnv& getenv = process_env);
};

// Chooses the X11 backend and opens the display; false when there is none.
// Call on the main thread before make_gtk_shell.
bool gtk_display_available();

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options);

// The path of this process's program file, read at start: an update renames a
// new file over it, and a restart then runs the new one (/proc/self/exe would
// still name the old image).
std::filesystem::path running_program_path();
// Marks every descriptor from `first` up close-on-exec: nothing this process
// holds (the relay's socket, keep-alive connections, listeners) outlives an exec.
void mark_descriptors_close_on_exec(int first);
// Runs `program` with `argv` in place of this process, with only the standard
// descriptors passed on. Returns the error text when it cannot.
std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& argv);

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
