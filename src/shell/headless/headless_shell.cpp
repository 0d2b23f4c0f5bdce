#include "shell/headless/headless_shell.hpp"

#include "json/json.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace zuli {
namespace {

std::string errno_text(int error_number) {
  return std::strerror(error_number);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string no_window(std::string_view label) {
  return "no window labelled " + std::string(label);
}

// Hands every complete line of the control input to on_line until stop_fd is
// signalled. A FIFO wakes the poll when data comes; a plain file is read again
// every 20 ms, like a tail.
void read_control_input(int fd, int stop_fd, bool fifo,
                        const std::function<void(std::string_view)>& on_line) {
  std::string pending;
  char buffer[4096];
  while (true) {
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
        on_line(std::string_view(pending).substr(start, end - start));
      pending.erase(0, start);
    }
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    int rc = ::poll(fds, fifo ? 2 : 1, fifo ? -1 : 20);
    if (rc < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
  }
}

json::Value window_act(std::string_view kind, std::string_view label) {
  return json::Value::object({{"act", kind}, {"label", label}});
}

}  // namespace

// The control input and its reader thread.
struct HeadlessShell::Control {
  int fd = -1;
  int stop_fd = -1;
  bool fifo = false;
  std::optional<JoinHandle<void>> reader;

  ~Control() {
    if (stop_fd >= 0) {
      std::uint64_t one = 1;
      (void)!::write(stop_fd, &one, sizeof one);
    }
    if (reader) (void)reader->join();
    if (fd >= 0) ::close(fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }
};

HeadlessOptions HeadlessOptions::from_env(const GetEnv& getenv) {
  HeadlessOptions options;
  if (auto trace = getenv("ZULI_SHELL_TRACE"); trace && !trace->empty())
    options.trace_path = *trace;
  if (auto control = getenv("ZULI_SHELL_CONTROL"); control && !control->empty())
    options.control_path = *control;
  options.dirs = xdg_app_dirs("zuli", getenv);
  return options;
}

HeadlessShell::HeadlessShell(HeadlessOptions options) : options_(std::move(options)) {}

HeadlessShell::~HeadlessShell() {
  control_.reset();
  if (trace_fd_ >= 0) ::close(trace_fd_);
}

// --- recording ---

void HeadlessShell::record(json::Value act) {
  {
    std::lock_guard guard(acts_lock_);
    if (trace_fd_ >= 0) {
      std::string line = json::write(act);
      line.push_back('\n');
      write_all(trace_fd_, line);
    }
    acts_.push_back(std::move(act));
  }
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
    out.push_back(word != nullptr && word->is_string() ? word->as_string() : std::string());
  }
  return out;
}

std::optional<json::Value> HeadlessShell::wait_for_act(
    const std::function<bool(const json::Value&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(acts_lock_);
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

// --- windows ---

HeadlessShell::Window* HeadlessShell::find_window(std::string_view label) {
  for (auto& window : windows_)
    if (window.record.label == label) return &window;
  return nullptr;
}

const HeadlessShell::Window* HeadlessShell::find_window(std::string_view label) const {
  for (const auto& window : windows_)
    if (window.record.label == label) return &window;
  return nullptr;
}

std::expected<void, std::string> HeadlessShell::create_window(const WindowRecord& record_in) {
  {
    std::lock_guard guard(windows_lock_);
    if (record_in.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (find_window(record_in.label) != nullptr)
      return std::unexpected("a window labelled " + record_in.label + " already exists");
    windows_.push_back(Window{record_in, record_in.visible});
  }
  record(json::Value::object({{"act", "window_created"},
                              {"label", record_in.label},
                              {"title", record_in.title},
                              {"url", record_in.url},
                              {"width", record_in.width},
                              {"height", record_in.height},
                              {"visible", record_in.visible}}));
  return {};
}

bool HeadlessShell::window_exists(std::string_view label) const {
  std::lock_guard guard(windows_lock_);
  return find_window(label) != nullptr;
}

bool HeadlessShell::window_visible(std::string_view label) const {
  std::lock_guard guard(windows_lock_);
  const Window* window = find_window(label);
  return window != nullptr && window->visible;
}

std::optional<WindowRecord> HeadlessShell::window_record(std::string_view label) const {
  std::lock_guard guard(windows_lock_);
  const Window* window = find_window(label);
  if (window == nullptr) return std::nullopt;
  return window->record;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::vector<std::string> labels;
  std::lock_guard guard(windows_lock_);
  for (const auto& window : windows_) labels.push_back(window.record.label);
  return labels;
}

std::expected<void, std::string> HeadlessShell::show_window(std::string_view label) {
  {
    std::lock_guard guard(windows_lock_);
    Window* window = find_window(label);
    if (window == nullptr) return std::unexpected(no_window(label));
    window->visible = true;
  }
  record(window_act("window_shown", label));
  return {};
}

std::expected<void, std::string> HeadlessShell::hide_window(std::string_view label) {
  {
    std::lock_guard guard(windows_lock_);
    Window* window = find_window(label);
    if (window == nullptr) return std::unexpected(no_window(label));
    window->visible = false;
  }
  record(window_act("window_hidden", label));
  return {};
}

std::expected<void, std::string> HeadlessShell::focus_window(std::string_view label) {
  if (!window_exists(label)) return std::unexpected(no_window(label));
  record(window_act("window_focused", label));
  return {};
}

std::expected<void, std::string> HeadlessShell::close_window(std::string_view label) {
  if (!window_exists(label)) return std::unexpected(no_window(label));
  destroy_window(label);
  return {};
}

void HeadlessShell::destroy_window(std::string_view label) {
  {
    std::lock_guard guard(windows_lock_);
    std::erase_if(windows_, [&](const Window& w) { return w.record.label == label; });
  }
  record(window_act("window_closed", label));
  if (window_event_handler_)
    window_event_handler_(*this, label, WindowEvent{WindowEventKind::Destroyed, nullptr});
}

// --- events ---

std::expected<void, std::string> HeadlessShell::emit_to(std::string_view label,
                                                        std::string_view event,
                                                        const json::Value& payload) {
  if (!window_exists(label)) return std::unexpected(no_window(label));
  record(json::Value::object(
      {{"act", "event"}, {"window", label}, {"event", event}, {"payload", payload}}));
  return {};
}

void HeadlessShell::emit_all(std::string_view event, const json::Value& payload) {
  record(json::Value::object({{"act", "event_all"}, {"event", event}, {"payload", payload}}));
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
    int fd = ::open(options_.trace_path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
      return std::unexpected("cannot open the shell trace " + options_.trace_path->string() + ": " +
                             errno_text(errno));
    std::lock_guard guard(acts_lock_);
    trace_fd_ = fd;
    std::string backlog;
    for (const auto& act : acts_) {
      json::write_to(backlog, act);
      backlog.push_back('\n');
    }
    write_all(trace_fd_, backlog);
  }
  if (options_.control_path) {
    auto control = std::make_unique<Control>();
    const auto& path = *options_.control_path;
    struct stat info {};
    bool exists = ::stat(path.c_str(), &info) == 0;
    control->fifo = exists && S_ISFIFO(info.st_mode);
    // A FIFO is opened for reading and writing so that it neither blocks here
    // nor reports end-of-file when a writer goes away.
    int flags = control->fifo ? O_RDWR : O_RDONLY | O_CREAT;
    control->fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
    if (control->fd < 0)
      return std::unexpected("cannot open the shell control " + path.string() + ": " +
                             errno_text(errno));
    control->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (control->stop_fd < 0)
      return std::unexpected("cannot make the control stop signal: " + errno_text(errno));
    int fd = control->fd;
    int stop_fd = control->stop_fd;
    bool fifo = control->fifo;
    auto reader = spawn_thread(ThreadOptions{"shell-control", 0}, [this, fd, stop_fd, fifo] {
      read_control_input(fd, stop_fd, fifo,
                         [this](std::string_view line) { handle_control_line(line); });
    });
    if (!reader) return std::unexpected("cannot start the control reader: " + reader.error().text);
    control->reader.emplace(std::move(*reader));
    control_ = std::move(control);
  }
  record(json::Value::object({{"act", "built"}, {"windows", configured_windows_.size()}}));
  return {};
}

void HeadlessShell::handle_control_line(std::string_view line) {
  auto blank = line.find_first_not_of(" \t\r");
  if (blank == std::string_view::npos) return;
  auto control_error = [&](std::string error) {
    record(json::Value::object(
        {{"act", "control_error"}, {"error", std::move(error)}, {"line", line}}));
  };
  auto parsed = json::parse(line);
  if (!parsed) return control_error(parsed.error().text);
  const json::Value& request = *parsed;
  const json::Value* kind = request.find("request");
  if (kind == nullptr || !kind->is_string())
    return control_error("a request needs a \"request\" word");
  auto text_member = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = request.find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
  };

  const std::string& word = kind->as_string();
  if (word == "command") {
    auto name = text_member("name");
    if (!name) return control_error("a command request needs a \"name\" text");
    json::Value args = json::Value::object();
    if (const json::Value* a = request.find("args"); a != nullptr && !a->is_null()) args = *a;
    json::Value id = nullptr;
    if (const json::Value* i = request.find("id"); i != nullptr) id = *i;
    std::string command = *name;
    request_command(std::move(*name), std::move(args), [this, id, command](CommandResult result) {
      json::Value act =
          json::Value::object({{"act", "command_result"}, {"id", id}, {"name", command}});
      if (result) {
        act.set("ok", true);
        act.set("value", std::move(*result));
      } else {
        act.set("ok", false);
        act.set("error", std::move(result.error()));
      }
      record(std::move(act));
    });
  } else if (word == "close") {
    auto label = text_member("label");
    if (!label) return control_error("a close request needs a \"label\" text");
    request_close(std::move(*label));
  } else if (word == "tray_click") {
    auto id = text_member("id");
    if (!id) return control_error("a tray_click request needs an \"id\" text");
    request_tray_click(std::move(*id));
  } else if (word == "exit") {
    int code = 0;
    if (const json::Value* c = request.find("code"); c != nullptr) {
      if (!c->is_u64() || c->as_u64() > 255)
        return control_error("the exit code must be an integer from 0 to 255");
      code = static_cast<int>(c->as_u64());
    }
    // In turn with the requests before it, which run on the UI thread first.
    post_to_main([this, code] { request_exit(code); });
  } else {
    control_error("unknown request " + word);
  }
}

// --- driving ---

void HeadlessShell::request_command(std::string name, json::Value args, CommandReply reply) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  CommandReply once = [answered, reply = std::move(reply)](CommandResult result) {
    if (answered->exchange(true)) return;  // a command answers once
    if (reply) reply(std::move(result));
  };
  post_to_main(
      [this, name = std::move(name), args = std::move(args), once = std::move(once)]() mutable {
        record(json::Value::object({{"act", "command"}, {"name", name}, {"args", args}}));
        dispatch_command(name, args, std::move(once));
      });
}

void HeadlessShell::request_close(std::string label) {
  post_to_main([this, label = std::move(label)] {
    if (!window_exists(label)) {
      record(json::Value::object({{"act", "control_error"}, {"error", no_window(label)}}));
      return;
    }
    record(window_act("close_requested", label));
    if (close_allowed(label) && window_exists(label)) destroy_window(label);
  });
}

void HeadlessShell::request_tray_click(std::string item_id) {
  post_to_main([this, item_id = std::move(item_id)] {
    record(json::Value::object({{"act", "tray_click"}, {"id", item_id}}));
    if (tray_event_handler_) tray_event_handler_(*this, item_id);
  });
}

CommandResult HeadlessShell::invoke(std::string_view name, const json::Value& args,
                                    std::chrono::milliseconds timeout) {
  struct Answer {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<CommandResult> result;
    std::atomic<bool> done{false};
    bool abandoned = false;  // the caller has returned; the shell may be gone
  };
  auto answer = std::make_shared<Answer>();
  // The reply may run on another thread after the caller has seen `done`. It
  // holds the answer's lock for as long as it touches the shell, and the
  // caller takes that lock before returning, so the shell outlives the reply.
  // Lock order: the answer's lock, then queue_lock_.
  request_command(std::string(name), args, [this, answer](CommandResult result) {
    std::lock_guard guard(answer->lock);
    if (answer->abandoned) return;
    answer->result = std::move(result);
    answer->done = true;
    answer->ready.notify_all();
    { std::lock_guard queue_guard(queue_lock_); }
    queue_changed_.notify_all();
  });
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool loop_elsewhere = false;
  {
    std::lock_guard guard(queue_lock_);
    loop_elsewhere = running_ && !on_ui_thread();
  }
  if (loop_elsewhere) {
    std::unique_lock lock(answer->lock);
    answer->ready.wait_until(lock, deadline, [&] { return answer->result.has_value(); });
  } else {
    while (!answer->done) {
      run_pending();
      std::unique_lock lock(queue_lock_);
      if (!queue_changed_.wait_until(lock, deadline,
                                     [&] { return !queue_.empty() || answer->done.load(); }))
        break;
    }
  }
  std::lock_guard guard(answer->lock);
  answer->abandoned = true;
  if (!answer->result) return std::unexpected(std::string("timed out"));
  return std::move(*answer->result);
}

// --- the loop ---

bool HeadlessShell::on_ui_thread() const {
  return std::this_thread::get_id() == ui_thread_;
}

void HeadlessShell::post_to_main(std::function<void()> work) {
  {
    std::lock_guard guard(queue_lock_);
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
      if (running_ && !on_ui_thread()) return ran;
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

void HeadlessShell::request_exit(int code) {
  {
    std::lock_guard guard(queue_lock_);
    if (exit_code_) return;  // the first request decides the code
    exit_code_ = code;
  }
  record(json::Value::object({{"act", "exit_requested"}, {"code", code}}));
  queue_changed_.notify_all();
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
    finished_ = true;
    queue_.clear();
  }
  control_.reset();
  run_event(RunEventKind::Exit, "exit", code);
  record(json::Value::object({{"act", "exit"}, {"code", code}}));
  {
    std::lock_guard guard(queue_lock_);
    running_ = false;
  }
  return code;
}

}  // namespace zuli
