// The application shell: windows of web content by label, commands from the
// pages, events to the pages, managed state, the UI event loop, and the host
// directories. HeadlessShell (headless/) records every act for tests; the GTK
// shell (gtk/) shows real windows.
#pragma once

#include "assets/assets.hpp"
#include "json/value.hpp"

#include <any>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// Screen geometry in physical pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

// One monitor: its whole rectangle, the part left to windows (without panels
// and docks) and its scale factor (physical pixels per logical pixel).
struct Display {
  std::string name;
  PhysicalRect bounds;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool operator==(const Display&) const = default;
};

// The mouse pointer in physical screen pixels; fractional where the platform
// reports it so.
struct PointerPosition {
  double x = 0;
  double y = 0;
};

// A tray menu entry. Items and check items carry an id (the one a click
// reports) and a text; a submenu carries a text and its own entries.
enum class MenuItemKind { Item, Check, Separator, Submenu };
struct MenuItem {
  MenuItemKind kind = MenuItemKind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuItem> items;
  bool operator==(const MenuItem&) const = default;

  static MenuItem item(std::string id, std::string text, bool enabled = true) {
    return {MenuItemKind::Item, std::move(id), std::move(text), enabled, false, {}};
  }
  static MenuItem check(std::string id, std::string text, bool checked, bool enabled = true) {
    return {MenuItemKind::Check, std::move(id), std::move(text), enabled, checked, {}};
  }
  static MenuItem submenu(std::string id, std::string text, std::vector<MenuItem> items) {
    return {MenuItemKind::Submenu, std::move(id), std::move(text), true, false, std::move(items)};
  }
  static MenuItem separator() { return {MenuItemKind::Separator, {}, {}, true, false, {}}; }
};

struct TrayIcon {
  std::string id;
  std::string image_png;  // PNG bytes; empty for the shell's own icon
  std::string tooltip;
  std::vector<MenuItem> menu;
};

// The shell's plug-ins the program registers before Core: the updater (checks,
// downloads and installs updates) and notifications.
enum class ShellPlugin { Updater, Notification };

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  // Set by the handler of CloseRequested to keep the window.
  bool* prevent_close = nullptr;
  // Resized: the window's new outer size.
  PhysicalSize size{};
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

// Whether `program` can be started in place of this process, as exec(2) will
// judge it: a regular file (after links) that this process may execute, whose
// first bytes are an ELF program for this machine (its header, its program
// headers and its loaded segments within the file; its interpreter, the
// dynamic loader, a regular file it may execute) or a "#!" line naming by an
// absolute path an interpreter that is such an ELF program (not another
// script). The error is "{path}: {why}", e.g. "not a program this system can
// run", "a program cut short", "its interpreter /x/y: No such file or directory".
std::expected<void, std::string> check_program_file(const std::filesystem::path& program);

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
  void add_plugin(ShellPlugin plugin) {
    plugins_.push_back(plugin);
    on_configured(plugin == ShellPlugin::Updater ? "updater_plugin" : "notification_plugin");
  }
  bool has_plugin(ShellPlugin plugin) const {
    for (auto p : plugins_)
      if (p == plugin) return true;
    return false;
  }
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
  // The embedded pages the windows load; the table lives for the whole run.
  void set_assets(std::span<const EmbeddedAsset> assets) { configured_assets_ = assets; }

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
  virtual std::expected<void, std::string> unminimize_window(std::string_view label) = 0;
  // Physical pixels per logical pixel of the window's monitor.
  virtual std::expected<double, std::string> window_scale_factor(std::string_view label) const = 0;
  // The size with the frame, and the size of the content, in physical pixels.
  virtual std::expected<PhysicalSize, std::string> window_outer_size(
      std::string_view label) const = 0;
  virtual std::expected<PhysicalSize, std::string> window_inner_size(
      std::string_view label) const = 0;
  // The top-left corner of the frame.
  virtual std::expected<PhysicalPosition, std::string> window_outer_position(
      std::string_view label) const = 0;
  virtual std::expected<void, std::string> set_window_position(std::string_view label,
                                                               PhysicalPosition position) = 0;
  // Sets the content size.
  virtual std::expected<void, std::string> set_window_size(std::string_view label,
                                                           PhysicalSize size) = 0;
  // Centres the window on its monitor.
  virtual std::expected<void, std::string> center_window(std::string_view label) = 0;
  // Lets pointer events pass through the window to what is below it.
  virtual std::expected<void, std::string> set_window_ignore_cursor_events(std::string_view label,
                                                                           bool ignore) = 0;
  virtual std::expected<void, std::string> set_window_visible_on_all_workspaces(
      std::string_view label, bool all) = 0;
  // The platform's handle of the window (an X11 window id, an HWND).
  virtual std::expected<std::uint64_t, std::string> window_native_handle(
      std::string_view label) const = 0;

  // --- displays and the pointer (UI thread); nullopt when there is none ---
  virtual std::expected<std::vector<Display>, std::string> displays() const = 0;
  virtual std::expected<std::optional<Display>, std::string> primary_display() const = 0;
  virtual std::expected<std::optional<Display>, std::string> display_at(
      PhysicalPosition point) const = 0;
  // The monitor holding most of the window.
  virtual std::expected<std::optional<Display>, std::string> window_display(
      std::string_view label) const = 0;
  virtual std::expected<PointerPosition, std::string> pointer_position() const = 0;

  // --- tray (UI thread). Items are addressed by id; an empty parent id is the
  // top menu. A click on an item reaches the tray-event handler. ---
  virtual std::expected<void, std::string> create_tray(const TrayIcon& icon) = 0;
  virtual std::expected<void, std::string> tray_insert_item(std::string_view parent_id,
                                                            std::size_t position,
                                                            const MenuItem& item) = 0;
  virtual std::expected<void, std::string> tray_remove_item(std::string_view id) = 0;
  virtual std::expected<void, std::string> tray_set_text(std::string_view id,
                                                         std::string_view text) = 0;
  virtual std::expected<void, std::string> tray_set_enabled(std::string_view id, bool enabled) = 0;
  virtual std::expected<void, std::string> tray_set_checked(std::string_view id, bool checked) = 0;
  virtual std::expected<void, std::string> tray_set_tooltip(std::string_view text) = 0;

  // --- notifications (any thread); only with the notification plug-in ---
  virtual std::expected<void, std::string> show_notification(std::string_view title,
                                                             std::string_view body) = 0;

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
  // Whether a restart could start the program again now: the program file it
  // runs passes check_program_file. The error names the file and why not.
  // Asked before a restart is requested, so that one that cannot work is
  // refused while the program still runs (any thread).
  virtual std::expected<void, std::string> restart_possible() const = 0;
  // Ends the loop as an exit with code 0 does; the program is then started
  // again with the same arguments by restart_if_requested (any thread).
  virtual void request_restart() = 0;
  // Whether a restart was requested (any thread).
  virtual bool restart_requested() const = 0;
  // Called once after run() has returned and exit's steps are done, on the
  // thread that ran it: when a restart was requested, starts the program again
  // in place of this process and does not return. Returns success when none
  // was requested, and the error when the program could not be started.
  virtual std::expected<void, std::string> restart_if_requested() = 0;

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
  std::span<const EmbeddedAsset> configured_assets_;
  std::vector<ShellPlugin> plugins_;

 private:
  mutable std::mutex state_lock_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace zuli
