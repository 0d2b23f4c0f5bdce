// The application shell: windows of web content by label, commands from the
// pages, events to the pages, managed state, the UI event loop, and the host
// directories. HeadlessShell (headless/) records every act for tests; the GTK
// shell (gtk/) shows real windows.
#pragma once

#include "json/value.hpp"

#include <any>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace zuli {

// How a window is made: the fixed windows come from the application context,
// `main` is made at run time.
struct WindowRecord {
  std::string label;
  std::string url = "index.html";
  std::string title;
  double width = 400;
  double height = 300;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool focus = true;      // focused when first shown
  bool focusable = true;  // can take the keyboard focus at all
  bool shadow = true;
  bool visible_on_all_workspaces = false;
  bool accept_first_mouse = false;  // a first click on the inactive window acts at once
  bool center = false;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  // Set by the handler of CloseRequested to keep the window.
  bool* prevent_close = nullptr;
};

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::Exit;
  int exit_code = 0;
};

using CommandResult = std::expected<json::Value, std::string>;

class Shell;

// The command dispatcher: called on the UI thread with the command's name and
// its JSON arguments (an object). It reports whether it handled the call. A
// handled call's reply is taken by the handler (moved out) and answered exactly
// once, at once or later from any thread; an unhandled call is left untouched
// and the shell answers it with "Command {name} not found".
using CommandReply = std::function<void(CommandResult)>;
using CommandHandler = std::function<bool(Shell& shell, std::string_view name,
                                          const json::Value& args, CommandReply& reply)>;
using SetupHandler = std::function<std::expected<void, std::string>(Shell& shell)>;
using WindowEventHandler =
    std::function<void(Shell& shell, std::string_view label, const WindowEvent& event)>;
using RunEventHandler = std::function<void(Shell& shell, const RunEvent& event)>;
// A click on a tray menu item, by the item's id.
using TrayEventHandler = std::function<void(Shell& shell, std::string_view item_id)>;

// The application's own directories under the XDG base directories:
// $XDG_CONFIG_HOME/<name> (else $HOME/.config/<name>) and $XDG_DATA_HOME/<name>
// (else $HOME/.local/share/<name>). Relative XDG values are ignored, as the
// XDG rules say. getenv is a parameter so that tests can pass their own.
struct AppDirs {
  std::filesystem::path config;
  std::filesystem::path data;
};
using GetEnv = std::function<std::optional<std::string>(const char* name)>;
std::expected<AppDirs, std::string> xdg_app_dirs(std::string_view app_name, const GetEnv& getenv);
std::optional<std::string> process_env(const char* name);

// The shell's answer to a command that no handler took: "Command {name} not found".
std::string command_not_found(std::string_view name);

// The shell's answer to a command whose managed state is missing.
std::string state_not_managed(std::string_view field, std::string_view command);

// Readable name of a C++ type ("zuli::Core") for logs and traces.
std::string readable_type_name(const std::type_info& type);

class Shell {
 public:
  virtual ~Shell() = default;

  // --- configuration, before run() ---
  void set_command_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    on_configured("command_handler");
  }
  void set_setup(SetupHandler handler) {
    setup_ = std::move(handler);
    on_configured("setup");
  }
  void set_window_event_handler(WindowEventHandler handler) {
    window_event_handler_ = std::move(handler);
    on_configured("window_event_handler");
  }
  void set_tray_event_handler(TrayEventHandler handler) {
    tray_event_handler_ = std::move(handler);
    on_configured("tray_event_handler");
  }
  // The windows created when the event loop is ready, before the setup routine.
  void set_windows(std::vector<WindowRecord> windows) { configured_windows_ = std::move(windows); }

  // --- managed state: one value per type; the first registration wins ---
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    bool inserted = false;
    {
      std::lock_guard lock(state_lock_);
      inserted = states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    if (inserted) on_state_registered(readable_type_name(typeid(T)));
    return inserted;
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_lock_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // --- windows by label (UI thread) ---
  virtual std::expected<void, std::string> create_window(const WindowRecord& record) = 0;
  virtual bool window_exists(std::string_view label) const = 0;
  virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> close_window(std::string_view label) = 0;
  virtual bool window_visible(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;

  // --- events to pages (any thread) ---
  virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                   const json::Value& payload) = 0;
  virtual void emit_all(std::string_view event, const json::Value& payload) = 0;

  // --- host directories ---
  virtual std::expected<std::filesystem::path, std::string> config_dir() const = 0;
  virtual std::expected<std::filesystem::path, std::string> local_data_dir() const = 0;

  // --- the event loop ---
  // Builds the application from the configuration above (opens what the shell
  // needs outside the process). Called once, before run().
  virtual std::expected<void, std::string> build() = 0;
  // Runs on the calling (main) thread until exit is requested; creates the
  // configured windows, calls the setup routine, then delivers commands and
  // events. Returns the exit code.
  virtual int run(RunEventHandler on_run_event) = 0;
  // Asks the loop to end with this code (any thread).
  virtual void request_exit(int code) = 0;
  // Runs work on the UI thread (any thread).
  virtual void post_to_main(std::function<void()> work) = 0;

 protected:
  virtual void on_state_registered(std::string_view /*type_name*/) {}
  virtual void on_configured(std::string_view /*what*/) {}

  // Hands one command to the dispatcher; a call it does not handle (or every
  // call, with none set) is answered "Command {name} not found".
  void dispatch_command(std::string_view name, const json::Value& args, CommandReply reply) {
    if (command_handler_ && command_handler_(*this, name, args, reply)) return;
    if (reply) reply(std::unexpected(command_not_found(name)));
  }
  // Asks the window-event handler about a close request; true when the window
  // may close.
  bool close_allowed(std::string_view label) {
    bool prevent = false;
    if (window_event_handler_)
      window_event_handler_(*this, label, WindowEvent{WindowEventKind::CloseRequested, &prevent});
    return !prevent;
  }

  CommandHandler command_handler_;
  SetupHandler setup_;
  WindowEventHandler window_event_handler_;
  TrayEventHandler tray_event_handler_;
  std::vector<WindowRecord> configured_windows_;

 private:
  mutable std::mutex state_lock_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace zuli
