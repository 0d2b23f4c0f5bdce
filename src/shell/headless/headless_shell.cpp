// The headless shell's own loop and record: the options, the trace and the
// acts kept in memory, events sent to pages, build, and the UI loop that runs
// posted work in order until an exit is requested. record() and post_to_main()
// take any thread; run() is the UI thread.
#include "shell/headless/headless_shell.hpp"

#include "json/json.hpp"
#include "shell/control_input.hpp"
#include "shell/headless/headless_shell_internal.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zuli {

using headless_internal::no_window;

// from_env treats an empty variable the same as an unset one. It turns keep_acts off, while the
// default options keep it on.
HeadlessOptions HeadlessOptions::from_env(const GetEnv& getenv) {
  HeadlessOptions options;
  if (auto trace = getenv("ZULI_SHELL_TRACE"); trace && !trace->empty())
    options.trace_path = *trace;
  if (auto control = getenv("ZULI_SHELL_CONTROL"); control && !control->empty())
    options.control_path = *control;
  options.dirs = xdg_app_dirs("zuli", getenv);
  options.keep_acts = false;
  return options;
}

HeadlessShell::HeadlessShell(HeadlessOptions options)
    : options_(std::move(options)), screen_(std::make_unique<Screen>()) {}

HeadlessShell::~HeadlessShell() {
  // handle_control_line records to the trace, so the control input is released before the trace
  // descriptor is closed.
  control_.reset();
  if (trace_fd_ >= 0) ::close(trace_fd_);
}

// --- recording ---

void HeadlessShell::record(json::Value act, const json::Value* payload) {
  {
    // The trace write and the in-memory append share one lock, so the trace lists acts in the same
    // order as acts_.
    std::lock_guard guard(acts_lock_);
    if (trace_fd_ >= 0) {
      std::string line = json::write(act);
      if (payload != nullptr) {
        // The act is expected to serialize as an object, so its closing brace is replaced:
        // {"act":"event_all","event":"e"} becomes {"act":"event_all","event":"e","payload":...}.
        line.pop_back();  // the object's '}'
        line.append(",\"payload\":");
        json::write_to(line, *payload);
        line.push_back('}');
      }
      line.push_back('\n');
      write_all(trace_fd_, line);
    }
    // Before build() every act is kept, so build() can write them to the trace as a backlog.
    if (options_.keep_acts || !built_) {
      if (payload != nullptr) act.as_object().emplace_back("payload", *payload);
      acts_.push_back(std::move(act));
    }
  }
  // Waiters are notified after the lock is released.
  acts_changed_.notify_all();
}

std::vector<json::Value> HeadlessShell::acts() const {
  std::lock_guard guard(acts_lock_);
  return acts_;
}

std::vector<json::Value> HeadlessShell::acts_of(std::string_view kind) const {
  std::vector<json::Value> out;
  std::lock_guard guard(acts_lock_);
  for (const auto& act : acts_) {
    const json::Value* word = act.find("act");
    if (word != nullptr && word->is_string() && word->as_string() == kind) out.push_back(act);
  }
  return out;
}

std::vector<std::string> HeadlessShell::act_kinds() const {
  std::vector<std::string> out;
  std::lock_guard guard(acts_lock_);
  for (const auto& act : acts_) {
    const json::Value* word = act.find("act");
    // An act without a string "act" member gives an empty string, so the list lines up index for
    // index with acts().
    out.push_back(word != nullptr && word->is_string() ? word->as_string() : std::string());
  }
  return out;
}

std::optional<json::Value> HeadlessShell::wait_for_act(
    const std::function<bool(const json::Value&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(acts_lock_);
  // `checked` persists across wakeups, so each act is tested once, and acts recorded before the
  // call are tested first.
  std::size_t checked = 0;
  std::optional<json::Value> found;
  acts_changed_.wait_for(lock, timeout, [&] {
    for (; checked < acts_.size(); ++checked) {
      if (match(acts_[checked])) {
        found = acts_[checked];
        return true;
      }
    }
    return false;
  });
  return found;
}

void HeadlessShell::on_state_registered(std::string_view type_name) {
  record(json::Value::object({{"act", "state_registered"}, {"type", type_name}}));
}

void HeadlessShell::on_configured(std::string_view what) {
  record(json::Value::object({{"act", "configured"}, {"what", what}}));
}

// --- events ---

std::expected<void, std::string> HeadlessShell::emit_to(std::string_view label,
                                                        std::string_view event,
                                                        const json::Value& payload) {
  // A missing window is an error with no act. emit_all records its act whether or not any window
  // exists.
  if (!window_exists(label)) return std::unexpected(no_window(label));
  record(json::Value::object({{"act", "event"}, {"window", label}, {"event", event}}), &payload);
  return {};
}

void HeadlessShell::emit_all(std::string_view event, const json::Value& payload) {
  record(json::Value::object({{"act", "event_all"}, {"event", event}}), &payload);
}

// --- directories ---

std::expected<std::filesystem::path, std::string> HeadlessShell::config_dir() const {
  if (!options_.dirs) return std::unexpected(options_.dirs.error());
  return options_.dirs->config;
}

std::expected<std::filesystem::path, std::string> HeadlessShell::local_data_dir() const {
  if (!options_.dirs) return std::unexpected(options_.dirs.error());
  return options_.dirs->data;
}

// --- build and the control input ---

std::expected<void, std::string> HeadlessShell::build() {
  if (options_.trace_path) {
    auto fd = open_trace_file(*options_.trace_path);
    if (!fd) return std::unexpected(fd.error());
    std::lock_guard guard(acts_lock_);
    // The descriptor is set and the backlog written under acts_lock_, so no act recorded
    // concurrently can land between the backlog and later lines.
    trace_fd_ = *fd;
    std::string backlog;
    for (const auto& act : acts_) {
      json::write_to(backlog, act);
      backlog.push_back('\n');
    }
    write_all(trace_fd_, backlog);
  }
  {
    std::lock_guard guard(acts_lock_);
    built_ = true;
    // Swapping with an empty vector frees the memory, not just the elements.
    if (!options_.keep_acts) std::vector<json::Value>().swap(acts_);
  }
  if (options_.control_path) {
    auto control = ControlInput::open(*options_.control_path,
                                      [this](std::string_view line) { handle_control_line(line); });
    // If the control input fails to open, build() returns its error with the trace already open
    // and built_ already set.
    if (!control) return std::unexpected(control.error());
    control_ = std::move(*control);
  }
  record(json::Value::object({{"act", "built"}, {"windows", configured_windows_.size()}}));
  return {};
}

// --- the loop ---

bool HeadlessShell::on_ui_thread() const {
  return std::this_thread::get_id() == ui_thread_;
}

void HeadlessShell::post_to_main(std::function<void()> work) {
  {
    std::lock_guard guard(queue_lock_);
    // Once run() has finished, posted work is dropped silently.
    if (finished_) return;
    queue_.push_back(std::move(work));
  }
  queue_changed_.notify_all();
}

std::size_t HeadlessShell::run_pending() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard guard(queue_lock_);
      // While another thread runs the loop, run_pending runs nothing, so queued work stays on the
      // UI thread.
      if (running_ && !on_ui_thread()) return ran;
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Work runs outside the lock, so it may post more work, which the same call then runs.
    work();
    ++ran;
  }
}

void HeadlessShell::request_exit(int code) {
  {
    std::lock_guard guard(queue_lock_);
    // Only the first request records exit_requested.
    if (exit_code_) return;  // the first request decides the code
    exit_code_ = code;
  }
  record(json::Value::object({{"act", "exit_requested"}, {"code", code}}));
  queue_changed_.notify_all();
}

void HeadlessShell::request_restart() {
  // The exchange lets only the first caller record the act and set the flag.
  if (restart_claimed_.exchange(true)) return;
  // Recorded before it shows: whoever sees the request also finds its act.
  record(json::Value::object({{"act", "restart_requested"}}));
  restart_.store(true);
  request_exit(0);
}

bool HeadlessShell::restart_requested() const {
  return restart_.load();
}

std::expected<void, std::string> HeadlessShell::restart_possible() const {
  if (options_.program) return check_program_file(*options_.program);
  return {};
}

std::expected<void, std::string> HeadlessShell::restart_if_requested() {
  // As an exec, the restart happens at most once.
  if (!restart_.load() || !options_.restart || restarted_.exchange(true)) return {};
  return options_.restart();
}

int HeadlessShell::run(RunEventHandler on_run_event) {
  {
    std::lock_guard guard(queue_lock_);
    running_ = true;
    ui_thread_ = std::this_thread::get_id();
  }
  auto run_event = [&](RunEventKind kind, std::string_view word, int code) {
    record(json::Value::object({{"act", "run_event"}, {"kind", word}}));
    if (on_run_event) on_run_event(*this, RunEvent{kind, code});
  };

  // Configured windows are created in order, and a failure is recorded without stopping the rest.
  // A failed setup, by contrast, panics.
  for (const auto& record_in : configured_windows_) {
    if (auto created = create_window(record_in); !created)
      record(json::Value::object(
          {{"act", "window_error"}, {"label", record_in.label}, {"error", created.error()}}));
  }
  if (setup_) {
    auto ready = setup_(*this);
    if (!ready) {
      record(json::Value::object({{"act", "setup_failed"}, {"error", ready.error()}}));
      panic::panic("Failed to setup app: " + ready.error());
    }
  }
  record(json::Value::object({{"act", "setup_done"}}));
  run_event(RunEventKind::Ready, "ready", 0);

  int code = 0;
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock lock(queue_lock_);
      // The exit code is checked before the queue, so work still queued at an exit request never
      // runs and is cleared below.
      queue_changed_.wait(lock, [&] { return exit_code_.has_value() || !queue_.empty(); });
      if (exit_code_) {
        code = *exit_code_;
        break;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }

  run_event(RunEventKind::ExitRequested, "exit_requested", code);
  {
    std::lock_guard guard(queue_lock_);
    // finished_ makes every later post_to_main drop its work.
    finished_ = true;
    queue_.clear();
  }
  control_.reset();
  run_event(RunEventKind::Exit, "exit", code);
  record(json::Value::object({{"act", "exit"}, {"code", code}}));
  {
    std::lock_guard guard(queue_lock_);
    // With running_ false, run_pending and invoke on other threads no longer defer to a loop.
    running_ = false;
  }
  return code;
}

}  // namespace zuli
