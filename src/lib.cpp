#include "lib.hpp"
#include "tray/mouse_control.hpp"
#include "tray/tray.hpp"

#include "clipboard/clipboard.hpp"
#include "commands/command_bodies.hpp"
#include "commands/invoke_handler.hpp"
#include "commands/window_visible.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "core/shell_guard.hpp"
#include "credentials/system/make_store.hpp"
#include "diagnostics/diagnostics.hpp"
#include "http/http_client.hpp"
#include "input_clock/input_clock.hpp"
#include "json/utf8.hpp"
#include "platform/make_platform.hpp"
#include "remote_access/commands/away_commands.hpp"
#include "screen_grant/screen_consent.hpp"
#include "shell/headless/headless_shell.hpp"
#include "typing_commands/key_commands.hpp"
#include "typing_commands/typing_commands.hpp"
#include "util/log.hpp"
#include "util/task_set.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace zuli {
namespace {

constexpr std::string_view target = "zuli_desktop_lib";

// The diagnostics store of the program running now, for the panic hook: held
// weakly, so that the store goes with the run that made it and a panic after
// that run, or in a later run of the same process, records nothing into it.
std::atomic<std::weak_ptr<DiagStore>>& panic_diag_store() {
  static auto* const store = new std::atomic<std::weak_ptr<DiagStore>>();
  return *store;
}

// The panic hook records a crash event in the running program's diagnostics
// store, then reports through the hook it replaced. It is installed once per
// process; each run names its own store.
void install_panic_hook(const std::shared_ptr<DiagStore>& diag_store) {
  panic_diag_store().store(diag_store);
  static std::once_flag once;
  std::call_once(once, [] {
    auto previous = panic::set_hook(nullptr);
    panic::set_hook([previous](const panic::PanicInfo& info) {
      if (auto store = panic_diag_store().load().lock()) record_panic(store, info.location);
      previous(info);
    });
    panic::install_terminate_handler();
  });
}

// Keeps a shell that tasks still running may reach until the process ends:
// never destroyed, and reachable to the end, so a leak check does not report it.
void keep_until_process_end(std::unique_ptr<Shell> shell) {
  static std::mutex lock;
  static auto* const kept = new std::vector<std::unique_ptr<Shell>>();
  std::lock_guard guard(lock);
  kept->push_back(std::move(shell));
}

}  // namespace

std::string relay_base_url(const std::optional<std::string>& env_value) {
  std::string url =
      env_value && is_valid_utf8(*env_value) ? *env_value : std::string(default_relay_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string redact_url_userinfo(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::size_t authority_start = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority_start));
  out.append(authority.substr(at + 1));
  out.append(url.substr(authority_end));
  return out;
}

std::expected<CoreServices, std::string> make_core_services() {
  auto http = make_http_client();
  if (!http) return std::unexpected("http client: " + http.error());
  auto credentials = make_credential_store();
  SystemPlatform system = make_platform(input_clock_state());
  return CoreServices{.platform = std::move(system.platform),
                      .pointer_smoothing = std::move(system.pointer_smoothing),
                      .http = std::move(*http),
                      .credentials = credentials,
                      .phone_store = credentials->secret_store(kAwayPhones)};
}

std::expected<AppContext, ContextBuildError> build_context_on_thread(
    std::function<AppContext()> build) {
  auto thread =
      spawn_thread(ThreadOptions{std::string(context_thread_name), context_thread_stack_bytes},
                   [build = std::move(build)] { return build(); });
  if (!thread) return std::unexpected(ContextBuildError{true, thread.error().text});
  auto context = thread->join();
  if (!context) return std::unexpected(ContextBuildError{false, context.error().message});
  return std::move(*context);
}

int run_app_until_exit(AppOptions options) {
  // 1. Logging.
  log::init_from_env();

  // 2. The relay base address.
  std::string relay_url = relay_base_url(options.getenv("ZULI_RELAY_URL"));

  // 3. Core, with the services it holds.
  auto services = options.make_services();
  if (!services) panic::exit_fatal(services.error());
  auto core = make_core(std::move(relay_url), std::move(*services));
  if (!core) panic::exit_fatal(core.error());

  // 4. The panic hook: from here on every panic is recorded.
  install_panic_hook((*core)->diag_store);

  // 5. The relay address, logged without any user information in it.
  log::info(target, "relay url: {}", redact_url_userinfo((*core)->relay_url));

  // 6. The shell, configured in this order.
  std::unique_ptr<Shell> shell =
      options.make_shell
          ? options.make_shell()
          : std::make_unique<HeadlessShell>(HeadlessOptions::from_env(options.getenv));
  shell->add_plugin(ShellPlugin::Updater);
  shell->add_plugin(ShellPlugin::Notification);
  shell->manage(*core);
  // Made on the UI thread; exit closes it (core/shell_guard.hpp).
  (void)shell_guard(*shell);
  // The bodies of the window commands that other modules serve, as far as built.
  auto bodies = std::make_shared<CommandBodies>();
  bodies->typing = std::make_shared<DesktopTypingCommands>();
  bodies->keys = std::make_shared<DesktopKeyCommands>(
      options.make_clipboard ? options.make_clipboard(*shell) : make_system_clipboard());
  bodies->windows = make_window_commands();
  bodies->away = make_away_commands();
  bodies->screen_consent = make_screen_consent_commands();
  shell->manage(std::move(bodies));
  shell->set_command_handler(invoke_handler);
  shell->set_setup(setup_app);
  shell->set_window_event_handler(on_window_event);
  shell->set_tray_event_handler(on_tray_menu_event);

  // 7. The application context, built on its own thread.
  auto context = build_context_on_thread(options.build_context);
  if (!context) {
    if (context.error().spawn_failed)
      panic::panic("unable to create thread with 8MiB stack: " + context.error().text);
    panic::exit_fatal("the generated application context panicked during creation");
  }

  // 8. The application. Of the context, set-up needs only the update source.
  shell->manage(std::make_shared<UpdaterSettings>(std::move(context->updater)));
  shell->set_windows(std::move(context->windows));
  shell->set_assets(context->assets);
  if (auto built = shell->build(); !built)
    panic::panic("error while building the application: " + built.error());

  // 9. The event loop, until exit.
  const int code = shell->run(on_run_event);

  // 10. Exit's steps: what holds the shell ends, and with the relay link its
  // socket closes, so that a restarted program inherits none.
  const bool ended = leave_shell(*shell, **core, options.tasks_end_limit);
  if (!ended)
    log::warn(target, "event=exit outcome=tasks_running count={}", (*core)->shell_tasks->size());

  // 11. The phone's last mouse-control choice reaches settings.json before
  // the process is replaced or left to end with the shell kept (an ordinary
  // exit joins the saver as the shell goes). Bounded: an "off" is on disk
  // already, only an "on" may wait.
  if (!ended || shell->restart_requested())
    (void)settle_remote_control_save(*shell, options.settings_save_limit);

  // 12. A requested restart: the program again, in place of this process. It
  // returns only when that failed, and the program then ends with its status.
  int status = code;
  if (auto restarted = shell->restart_if_requested(); !restarted) {
    log::emit(log::Level::error, target, "event=restart outcome=failed error={}",
              restarted.error());
    std::fprintf(stderr, "cannot start the program again: %s\n", restarted.error().c_str());
    std::fflush(stderr);
    status = restart_failed_exit_code;
  }

  // 13. A task still running (blocked in a call that does not hear the abort)
  // may still reach the shell and what it holds: they stay until the process ends.
  if (!ended) keep_until_process_end(std::move(shell));
  return status;
}

bool leave_shell(Shell& shell, Core& core, std::chrono::nanoseconds limit) {
  // The exit closed the guard; a loop that ended without its Exit event did not.
  close_shell_guard(shell);
  // The relay link goes first, so no new core loop starts; its connection task
  // ends with the tasks that hold the shell, so its socket is closed after.
  if (TaskHandle relay = take_relay_link_for_exit(core); relay.valid())
    core.shell_tasks->add(relay);
  const bool ended = core.shell_tasks->end_all(limit);
  // The diagnostics writer ends too, a pending save done first: none comes
  // after exit, whoever holds the store then.
  if (core.diag_store) end_diag_writer(*core.diag_store);
  return ended;
}

void run_app(AppOptions options) {
  panic::set_current_thread_name("main");
  int code = panic::panic_exit_code;
  auto outcome = panic::catch_panic([&] { code = run_app_until_exit(std::move(options)); },
                                    "main thread edge");
  if (!outcome) code = panic::panic_exit_code;
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads and tasks end with the process; nothing is torn down one by one.
  std::_Exit(code);
}

void on_run_event(Shell& shell, const RunEvent& event) {
  if (event.kind != RunEventKind::Exit) return;
  if (auto core = shell.state<Core>(); core && core->exit_hooks.run(*core) && core->diag_store)
    flush_diagnostics(*core->diag_store);
  // Last: the threads and jobs that hold the shell's guard find it closed.
  close_shell_guard(shell);
}

void on_window_event(Shell& shell, std::string_view label, const WindowEvent& event) {
  if (event.kind == WindowEventKind::Resized) {
    keep_window_on_monitor(shell, label, event.size);
    return;
  }
  if (event.kind != WindowEventKind::CloseRequested) return;
  if (label == "main") return;  // the pairing window really closes
  if (event.prevent_close != nullptr) *event.prevent_close = true;
  (void)shell.hide_window(label);
}

}  // namespace zuli
