// The life of the program: start-up (run_app), set-up when the shell is ready
// (setup_app), the window-event rule and exit (on_run_event).
#pragma once

#include "context/context.hpp"
#include "core/core.hpp"
#include "shell/shell.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

class Clipboard;  // clipboard/clipboard.hpp

// The relay base address used when ZULI_RELAY_URL is not set.
inline constexpr std::string_view default_relay_url = "https://relay.zuli.app";

// Stack of the thread that builds the application context.
inline constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;
inline constexpr std::string_view context_thread_name = "gen-context";

// The relay base address from the value of ZULI_RELAY_URL (nullopt when unset):
// the value, or the default when it is not valid UTF-8, with every trailing "/"
// removed. An empty value stays empty.
std::string relay_base_url(const std::optional<std::string>& env_value);

// The address without the user information of its authority
// ("https://user:pass@host/x" -> "https://host/x"), for log lines.
std::string redact_url_userinfo(std::string_view url);

// Makes the services Core holds (platform, HTTP client, credential store). The
// error text is the whole fatal message ("http client: ...").
using ServicesFactory = std::function<std::expected<CoreServices, std::string>()>;
std::expected<CoreServices, std::string> make_core_services();

struct AppOptions {
  // Makes the shell; it must do nothing outside the process until build().
  std::function<std::unique_ptr<Shell>()> make_shell;
  // Makes the clipboard over the shell just made; unset: the system clipboard
  // of the platform layer.
  std::function<std::shared_ptr<Clipboard>(Shell&)> make_clipboard;
  ServicesFactory make_services = make_core_services;
  // Runs on the context thread.
  std::function<AppContext()> build_context = build_app_config;
  GetEnv getenv = process_env;
  // How long exit waits for the tasks that hold the shell to end.
  std::chrono::nanoseconds tasks_end_limit = std::chrono::seconds(5);
  // How long a restart, or an exit that keeps the shell, waits for the
  // mouse-control saver to write the phone's last choice.
  std::chrono::nanoseconds settings_save_limit = std::chrono::seconds(3);
};

// The exit status when a requested restart could not start the program again
// (as a shell reports a file it cannot execute).
inline constexpr int restart_failed_exit_code = 126;

// Start-up, the event loop and exit on the calling (main) thread. Gives the
// loop's exit code; a requested restart starts the program again in its place
// instead, or, when that fails, gives restart_failed_exit_code with the error
// on standard error and in the log. Fatal failures end the process with status
// 101. When a task that holds the shell is still running after the limit, the
// shell and all it holds are kept, never destroyed: the process must end soon
// after (run_app does).
int run_app_until_exit(AppOptions options);

// run_app_until_exit on the main thread with a catch at its edge, then ends the
// process with the exit code (101 after a panic).
[[noreturn]] void run_app(AppOptions options);

// Builds the context on its own thread (8 MiB stack) and waits for it.
// Errors: the thread could not start (SpawnError) or the build panicked.
struct ContextBuildError {
  bool spawn_failed = false;
  std::string text;
};
std::expected<AppContext, ContextBuildError> build_context_on_thread(
    std::function<AppContext()> build);

// The run-event callback: on Exit runs Core's exit hooks and, when one of them
// recorded diagnostics, writes the diagnostics queue; last it closes the
// shell's guard (core/shell_guard.hpp).
void on_run_event(Shell& shell, const RunEvent& event);

// Exit's steps once the loop returned, before the shell may go or the program
// starts again: the shell's guard closed (again), the relay link dropped, and
// its connection task and every task among Core::shell_tasks ended (waiting
// at most `limit`; false when one is left, still counted in shell_tasks), then
// the diagnostics writer ended.
bool leave_shell(Shell& shell, Core& core,
                 std::chrono::nanoseconds limit = std::chrono::seconds(5));

// A close request on any window but "main" hides the window instead; a shown
// bubble or card that was resized is kept on its monitor.
void on_window_event(Shell& shell, std::string_view label, const WindowEvent& event);

// The setup routine, run once by the shell when its loop is ready.
std::expected<void, std::string> setup_app(Shell& shell);

}  // namespace zuli
