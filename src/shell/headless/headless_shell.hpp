// HeadlessShell: a shell without a display. Windows are records with a visible
// flag; every observable act (window created, shown, hidden, focused, closed,
// an event sent, a state registered, a command answered, the exit code) is kept
// in memory and appended as one JSON line to a trace file. It is driven from
// outside through a control file or FIFO of JSON lines, or in-process through
// the request_* calls below.
//
// Control requests, one JSON object a line:
//   {"request":"command","name":"is_paired","args":{...},"id":"7"}
//   {"request":"close","label":"bubble"}        a user's close request
//   {"request":"tray_click","id":"quit"}
//   {"request":"exit","code":0}
// A command's answer is traced as {"act":"command_result","id":..,"name":..,
// "ok":true,"value":..} or with "ok":false and "error".
#pragma once

#include "json/value.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zuli {

struct HeadlessOptions {
  std::optional<std::filesystem::path> trace_path;    // ZULI_SHELL_TRACE
  std::optional<std::filesystem::path> control_path;  // ZULI_SHELL_CONTROL
  // The config and local-data directories; unknown unless set.
  std::expected<AppDirs, std::string> dirs =
      std::unexpected(std::string("no application directories"));

  // Reads ZULI_SHELL_TRACE, ZULI_SHELL_CONTROL and the XDG directories ("zuli").
  static HeadlessOptions from_env(const GetEnv& getenv = process_env);
};

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(HeadlessOptions options = {});
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  // --- Shell ---
  std::expected<void, std::string> create_window(const WindowRecord& record) override;
  bool window_exists(std::string_view label) const override;
  std::expected<void, std::string> show_window(std::string_view label) override;
  std::expected<void, std::string> hide_window(std::string_view label) override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
  std::expected<void, std::string> close_window(std::string_view label) override;
  bool window_visible(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const json::Value& payload) override;
  void emit_all(std::string_view event, const json::Value& payload) override;
  std::expected<std::filesystem::path, std::string> config_dir() const override;
  std::expected<std::filesystem::path, std::string> local_data_dir() const override;
  // Opens the trace (writing the acts recorded so far) and the control input,
  // and starts the control reader.
  std::expected<void, std::string> build() override;
  int run(RunEventHandler on_run_event) override;
  void request_exit(int code) override;
  void post_to_main(std::function<void()> work) override;

  // --- driving it (any thread); the work runs on the UI thread ---
  void request_command(std::string name, json::Value args, CommandReply reply);
  void request_close(std::string label);
  void request_tray_click(std::string item_id);
  // One control line, as read from the control input.
  void handle_control_line(std::string_view line);

  // Without a running loop: runs the queued UI work on the calling thread.
  // Returns how many items ran.
  std::size_t run_pending();
  // Calls a command and waits for its answer, running queued UI work meanwhile
  // when no loop runs. Gives the error "timed out" when no answer came in time.
  CommandResult invoke(std::string_view name, const json::Value& args,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // --- what happened ---
  std::vector<json::Value> acts() const;
  // The acts whose "act" member is this word.
  std::vector<json::Value> acts_of(std::string_view kind) const;
  // The "act" words in order.
  std::vector<std::string> act_kinds() const;
  // The record a window was created from, while it exists.
  std::optional<WindowRecord> window_record(std::string_view label) const;
  // Waits until an act matching the predicate is recorded (it may be one
  // recorded before the call); gives it, or nothing after the timeout. The
  // predicate runs under the shell's record lock and must not call the shell.
  std::optional<json::Value> wait_for_act(const std::function<bool(const json::Value&)>& match,
                                          std::chrono::milliseconds timeout);

 protected:
  void on_state_registered(std::string_view type_name) override;
  void on_configured(std::string_view what) override;

 private:
  struct Window {
    WindowRecord record;
    bool visible = false;
  };
  struct Control;

  void record(json::Value act);
  Window* find_window(std::string_view label);
  const Window* find_window(std::string_view label) const;
  void destroy_window(std::string_view label);
  bool on_ui_thread() const;

  HeadlessOptions options_;

  mutable std::mutex acts_lock_;
  std::condition_variable acts_changed_;
  std::vector<json::Value> acts_;
  int trace_fd_ = -1;

  mutable std::mutex windows_lock_;
  std::vector<Window> windows_;

  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  bool running_ = false;
  bool finished_ = false;
  std::thread::id ui_thread_;

  std::unique_ptr<Control> control_;
};

}  // namespace zuli
