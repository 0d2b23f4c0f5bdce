// HeadlessShell: a shell without a display. Windows are records with a visible
// flag; every observable act (window created, shown, hidden, focused, closed,
// an event sent, a state registered, a command answered, the exit code) is kept
// in memory and appended as one JSON line to a trace file. It is driven from
// outside through a control file or FIFO of JSON lines, or in-process through
// the request_* calls below.
//
// It takes the control requests of shell/control_input.hpp ("command",
// "close", "tray_click", "exit"; it has no pages, so it refuses the page
// requests) and the screen requests, one JSON object a line:
//   {"request":"displays","displays":[{"name":"A","x":0,"y":0,"width":1920,
//     "height":1080,"scale":1.5,"primary":true,"work_area":{"x":..,"y":..,
//     "width":..,"height":..}}]}              work_area defaults to the bounds
//   {"request":"pointer","x":10.5,"y":20}     {"request":"pointer"} = no pointer
//   {"request":"window_geometry","label":"bubble","x":0,"y":0,"width":444,
//     "height":69,"outer_width":444,"outer_height":69}   physical pixels
//   {"request":"fail","op":"window_outer_size","error":"gone"}   the named
//     operation fails with this text until a request without "error" clears it
// A command's answer is traced as {"act":"command_result","id":..,"name":..,
// "ok":true,"value":..} or with "ok":false and "error".
#pragma once

#include "json/value.hpp"
#include "shell/control_input.hpp"
#include "shell/shell.hpp"

#include <atomic>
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
  // Keep every act in memory for acts(), acts_of(), act_kinds() and
  // wait_for_act(). Without it the acts recorded before build() are kept only
  // until build() has written them to the trace, and later ones only go to the
  // trace.
  bool keep_acts = true;
  // The config and local-data directories; unknown unless set.
  std::expected<AppDirs, std::string> dirs =
      std::unexpected(std::string("no application directories"));
  // Stands for starting the program again after a restart request (tests): it
  // runs once, where the real shell's exec would, and its error stands for an
  // exec that failed. Unset, a restart ends the loop and nothing more.
  std::function<std::expected<void, std::string>()> restart;
  // The program file a restart would run, checked by restart_possible as the
  // real shell checks its own; unset, a restart is always possible.
  std::optional<std::filesystem::path> program;

  // Reads ZULI_SHELL_TRACE, ZULI_SHELL_CONTROL and the XDG directories ("zuli");
  // keeps no acts in memory.
  static HeadlessOptions from_env(const GetEnv& getenv = process_env);
};

// A display as a test scripts it. The screen starts with one primary 1920 x 1080
// display at scale 1 and the pointer in its middle.
struct HeadlessDisplay {
  Display display;
  bool primary = false;
};

// A window's place and size in physical pixels.
struct HeadlessGeometry {
  PhysicalPosition position;
  PhysicalSize inner;
  PhysicalSize outer;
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
  std::expected<void, std::string> restart_possible() const override;
  void request_restart() override;
  bool restart_requested() const override;
  // Runs the options' restart, if any, the first time it is called after a
  // restart was requested; gives its error.
  std::expected<void, std::string> restart_if_requested() override;

  std::expected<void, std::string> unminimize_window(std::string_view label) override;
  std::expected<double, std::string> window_scale_factor(std::string_view label) const override;
  std::expected<PhysicalSize, std::string> window_outer_size(std::string_view label) const override;
  std::expected<PhysicalSize, std::string> window_inner_size(std::string_view label) const override;
  std::expected<PhysicalPosition, std::string> window_outer_position(
      std::string_view label) const override;
  std::expected<void, std::string> set_window_position(std::string_view label,
                                                       PhysicalPosition position) override;
  std::expected<void, std::string> set_window_size(std::string_view label,
                                                   PhysicalSize size) override;
  std::expected<void, std::string> center_window(std::string_view label) override;
  std::expected<void, std::string> set_window_ignore_cursor_events(std::string_view label,
                                                                   bool ignore) override;
  std::expected<void, std::string> set_window_visible_on_all_workspaces(std::string_view label,
                                                                        bool all) override;
  std::expected<std::uint64_t, std::string> window_native_handle(
      std::string_view label) const override;
  std::expected<std::vector<Display>, std::string> displays() const override;
  std::expected<std::optional<Display>, std::string> primary_display() const override;
  std::expected<std::optional<Display>, std::string> display_at(
      PhysicalPosition point) const override;
  std::expected<std::optional<Display>, std::string> window_display(
      std::string_view label) const override;
  std::expected<PointerPosition, std::string> pointer_position() const override;
  std::expected<void, std::string> create_tray(const TrayIcon& icon) override;
  std::expected<void, std::string> tray_insert_item(std::string_view parent_id,
                                                    std::size_t position,
                                                    const MenuItem& item) override;
  std::expected<void, std::string> tray_remove_item(std::string_view id) override;
  std::expected<void, std::string> tray_set_text(std::string_view id,
                                                 std::string_view text) override;
  std::expected<void, std::string> tray_set_enabled(std::string_view id, bool enabled) override;
  std::expected<void, std::string> tray_set_checked(std::string_view id, bool checked) override;
  std::expected<void, std::string> tray_set_tooltip(std::string_view text) override;
  std::expected<void, std::string> show_notification(std::string_view title,
                                                     std::string_view body) override;

  // --- scripting the screen (any thread) ---
  void set_displays(std::vector<HeadlessDisplay> displays);
  // nullopt: the pointer position cannot be read.
  void set_pointer(std::optional<PointerPosition> pointer);
  std::expected<void, std::string> set_window_geometry(std::string_view label,
                                                       HeadlessGeometry geometry);
  // Makes the named operation ("window_outer_size", "show_window", ...) fail with
  // this text; nullopt makes it work again.
  void fail_operation(std::string op, std::optional<std::string> error);
  std::optional<HeadlessGeometry> window_geometry(std::string_view label) const;
  // The tray menu as it stands; nullopt before create_tray.
  std::optional<std::vector<MenuItem>> tray_menu() const;
  bool window_minimized(std::string_view label) const;
  void set_window_minimized(std::string_view label, bool minimized);

  // --- driving it (any thread); the work runs on the UI thread ---
  void request_command(std::string name, json::Value args, CommandReply reply);
  void request_close(std::string label);
  void request_tray_click(std::string item_id);
  // A window's page asks for its window's size (the page bridge's setSize, in
  // logical pixels), as in the GTK shell: the inner size becomes that size at
  // the window's scale, smaller or larger, and a shown window's Resized event
  // follows. Traced as "page_resized" (physical pixels), or as "control_error".
  void request_page_size(std::string label, double width, double height);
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
    bool minimized = false;
    bool ignore_cursor_events = false;
    std::uint64_t handle = 0;
    HeadlessGeometry geometry;
  };
  struct Screen;

  std::optional<std::string> failure(std::string_view op) const;
  std::optional<Display> display_at_locked(PhysicalPosition point) const;
  void handle_screen_request(std::string_view word, const json::Value& request,
                             const std::function<void(std::string)>& control_error);

  // Records an act; a page event's `payload` goes in as its last member
  // "payload", copied only when the act is kept in memory.
  void record(json::Value act, const json::Value* payload = nullptr);
  Window* find_window(std::string_view label);
  const Window* find_window(std::string_view label) const;
  void destroy_window(std::string_view label);
  bool on_ui_thread() const;

  HeadlessOptions options_;

  mutable std::mutex acts_lock_;
  std::condition_variable acts_changed_;
  std::vector<json::Value> acts_;
  int trace_fd_ = -1;
  bool built_ = false;  // under acts_lock_; from then on acts_ grows only with keep_acts

  mutable std::mutex windows_lock_;
  std::vector<Window> windows_;

  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  bool running_ = false;
  bool finished_ = false;
  std::thread::id ui_thread_;

  std::unique_ptr<ControlInput> control_;
  // Displays, pointer, tray, injected failures; under windows_lock_.
  std::unique_ptr<Screen> screen_;
  std::uint64_t next_handle_ = 0x400001;
  std::atomic<bool> restart_claimed_{false};  // the first request records the act
  std::atomic<bool> restart_{false};          // shown once the act is recorded
  std::atomic<bool> restarted_{false};        // the options' restart has run
};

}  // namespace zuli
