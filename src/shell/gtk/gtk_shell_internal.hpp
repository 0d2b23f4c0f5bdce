// GtkShell's class and what its files share, private to this folder. The shell
// lives on the UI thread (the thread that built it and runs the GTK main loop):
// GTK, WebKit and the signal handlers are touched only there. post_to_main,
// request_exit, emit_to, emit_all, show_notification and the trace take any
// thread; work from another thread reaches GTK through the main context.
#pragma once

#include "assets/assets.hpp"
#include "json/json.hpp"
#include "shell/control_input.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/page_reloads.hpp"
#include "shell/tray_menu.hpp"
#include "util/log.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zuli::gtk_internal {

inline constexpr std::string_view kTarget = "zuli_desktop_lib::shell";

inline std::string no_window(std::string_view label) {
  return "no window labelled " + std::string(label);
}

// A GLib string freed at scope end.
struct GFreeString {
  char* text = nullptr;
  ~GFreeString() { g_free(text); }
};

class GtkShell;

// What the signal handlers of one window need; owned by the window's widget.
struct ViewLink {
  GtkShell* shell = nullptr;
  std::string label;
};

struct GtkWin {
  WindowRecord record;
  std::string page;  // the address the window loads, again after its web process ended
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  PageReloads reloads;  // UI thread
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options) : options_(std::move(options)) {}
  ~GtkShell() override;

  // --- windows ---
  std::expected<void, std::string> create_window(const WindowRecord& record) override;
  bool window_exists(std::string_view label) const override { return find(label) != nullptr; }
  std::expected<void, std::string> show_window(std::string_view label) override;
  std::expected<void, std::string> hide_window(std::string_view label) override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
  std::expected<void, std::string> close_window(std::string_view label) override;
  bool window_visible(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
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

  // --- displays and pointer ---
  std::expected<std::vector<Display>, std::string> displays() const override;
  std::expected<std::optional<Display>, std::string> primary_display() const override;
  std::expected<std::optional<Display>, std::string> display_at(
      PhysicalPosition point) const override;
  std::expected<std::optional<Display>, std::string> window_display(
      std::string_view label) const override;
  std::expected<PointerPosition, std::string> pointer_position() const override;

  // --- tray and notifications ---
  std::expected<void, std::string> create_tray(const TrayIcon& icon) override;
  std::expected<void, std::string> tray_insert_item(std::string_view parent_id,
                                                    std::size_t position,
                                                    const MenuItem& item) override {
    return change_tray([&](TrayMenu& menu) { return menu.insert(parent_id, position, item); });
  }
  std::expected<void, std::string> tray_remove_item(std::string_view id) override {
    return change_tray([&](TrayMenu& menu) { return menu.remove(id); });
  }
  std::expected<void, std::string> tray_set_text(std::string_view id,
                                                 std::string_view text) override {
    return change_tray([&](TrayMenu& menu) { return menu.set_text(id, text); });
  }
  std::expected<void, std::string> tray_set_enabled(std::string_view id, bool enabled) override {
    return change_tray([&](TrayMenu& menu) { return menu.set_enabled(id, enabled); });
  }
  std::expected<void, std::string> tray_set_checked(std::string_view id, bool checked) override {
    return change_tray([&](TrayMenu& menu) { return menu.set_checked(id, checked); });
  }
  std::expected<void, std::string> tray_set_tooltip(std::string_view text) override {
    if (indicator_ == nullptr) return std::unexpected(std::string("no tray icon"));
    app_indicator_set_title(indicator_, std::string(text).c_str());
    return {};
  }
  std::expected<void, std::string> show_notification(std::string_view title,
                                                     std::string_view body) override;

  // --- events ---
  std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                           const json::Value& payload) override;
  void emit_all(std::string_view event, const json::Value& payload) override;

  // --- directories ---
  std::expected<std::filesystem::path, std::string> config_dir() const override {
    if (!options_.dirs) return std::unexpected(options_.dirs.error());
    return options_.dirs->config;
  }
  std::expected<std::filesystem::path, std::string> local_data_dir() const override {
    if (!options_.dirs) return std::unexpected(options_.dirs.error());
    return options_.dirs->data;
  }

  // --- the loop ---
  std::expected<void, std::string> build() override;
  int run(RunEventHandler on_run_event) override;
  void request_exit(int code) override;
  void post_to_main(std::function<void()> work) override;
  std::expected<void, std::string> restart_possible() const override;
  void request_restart() override;
  bool restart_requested() const override { return restart_.load(); }
  std::expected<void, std::string> restart_if_requested() override;

  // --- called from the GTK signal handlers (UI thread) ---
  void on_script_message(const ViewLink& link, JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean on_decide_policy(const ViewLink& link, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type);
  void on_load_finished(const ViewLink& link, WebKitWebView* view) {
    renew_clear_background(link.label, view);
    record(json::Value::object({{"act", "page_loaded"},
                                {"label", link.label},
                                {"uri", std::string_view(webkit_web_view_get_uri(view))}}));
  }
  // Every page of the shared web process ends with it: each loads again from
  // the start, as at its first load, within the bound of PageReloads. A page
  // past the bound stays unloaded until its retry is due, or until its window
  // is shown.
  void on_web_process_terminated(const ViewLink& link, WebKitWebProcessTerminationReason reason);
  // WebKit reports the end of a web process ("web-process-terminated") only
  // when it crashed, outgrew its memory or was ended through the API. It ends
  // one for other reasons too (the network process asks it to end a web
  // process that sent it a message it refuses; a process that stops
  // answering) and then says nothing: a hidden window's page is left without
  // its document for good, and with the controller's goes dictation. What
  // does show is the view's address, emptied with its page (a first load that
  // fails empties it too). Looked at once WebKit is done with the end: a page
  // loaded again in the meantime has its address back, and a page left
  // unloaded by the bound stays so.
  void on_uri_changed(const ViewLink& link, WebKitWebView* view);
  gboolean on_delete(const ViewLink& link) {
    record(json::Value::object({{"act", "close_requested"}, {"label", link.label}}));
    return close_allowed(link.label) ? FALSE : TRUE;
  }
  void on_destroyed(const ViewLink& link) {
    {
      std::lock_guard guard(windows_lock_);
      windows_.erase(link.label);
    }
    trace_window("window_closed", link.label);
    if (window_event_handler_)
      window_event_handler_(*this, link.label, WindowEvent{WindowEventKind::Destroyed, nullptr});
  }
  void serve_asset(WebKitURISchemeRequest* request);
  void on_tray_item(const std::string& id, GtkWidget* item) {
    if (GTK_IS_CHECK_MENU_ITEM(item))
      (void)tray_->set_checked(id, gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
    record(json::Value::object({{"act", "tray_click"}, {"id", id}}));
    if (tray_event_handler_) tray_event_handler_(*this, id);
  }

 private:
  GtkWin* find(std::string_view label) const {
    std::lock_guard guard(windows_lock_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  void on_main(std::function<void()> work) {
    if (on_ui_thread())
      work();
    else
      post_to_main(std::move(work));
  }
  static GdkMonitor* primary_monitor(GdkDisplay* display);
  static int index_of(GdkDisplay* display, GdkMonitor* monitor);
  static Display describe(GdkMonitor* monitor, int index);
  void resize_logical(GtkWin& w, int width, int height);
  static std::string dispatch_call(std::string_view event, const json::Value& payload);
  void evaluate(GtkWin& w, const std::string& script);
  std::expected<void, std::string> change_tray(
      const std::function<std::expected<void, std::string>(TrayMenu&)>& change) {
    if (indicator_ == nullptr || !tray_) return std::unexpected(std::string("no tray icon"));
    if (auto changed = change(*tray_); !changed) return changed;
    rebuild_tray_menu();
    return {};
  }
  void rebuild_tray_menu();
  GtkWidget* build_menu(const std::vector<MenuItem>& items);

  void record(json::Value act) {
    std::lock_guard guard(trace_lock_);
    if (trace_fd_ < 0) return;
    std::string line = json::write(act);
    line.push_back('\n');
    write_all(trace_fd_, line);
  }
  void trace_window(std::string_view kind, std::string_view label) {
    record(json::Value::object({{"act", kind}, {"label", label}}));
  }
  void handle_control_line(std::string_view line);
  void run_script(const std::string& label, const std::string& source, json::Value id);
  void snapshot(const std::string& label, const std::string& path, json::Value id);

  // A live view for a new one to share its web process with; nullptr when
  // there is none.
  WebKitWebView* any_view() const {
    std::lock_guard guard(windows_lock_);
    return windows_.empty() ? nullptr : windows_.begin()->second->view;
  }
  void set_default_icon();

  // The page of `w` ended with its web process (`why`): loaded again within
  // the bound, or left unloaded until its retry.
  void page_ended(GtkWin& w, std::string_view why);
  // Gives a transparent window's view its clear background again (UI thread).
  void renew_clear_background(std::string_view label, WebKitWebView* view);
  // Loads again every page left unloaded whose retry is due, then wakes up
  // again for the next one.
  void retry_due_pages();
  // Arms the wake-up for the first retry due, or drops it when no page waits.
  void schedule_page_retries();

  GtkShellOptions options_;
  std::optional<DecodedAssets> assets_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* settings_ = nullptr;  // one set for every view

  mutable std::mutex windows_lock_;
  std::map<std::string, std::unique_ptr<GtkWin>, std::less<>> windows_;

  std::mutex trace_lock_;
  int trace_fd_ = -1;
  std::unique_ptr<ControlInput> control_;

  AppIndicator* indicator_ = nullptr;
  std::optional<TrayMenu> tray_;
  std::string tray_icon_dir_;
  bool notify_ready_ = false;

  std::mutex exit_lock_;
  std::optional<int> exit_code_;
  std::atomic<bool> restart_{false};
  std::atomic<bool> finished_{false};
  // Cleared (on the UI thread) when the shell goes; work posted to the main
  // context runs only while it is set.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  GMainLoop* loop_ = nullptr;
  // Set while the control channel ends a web process unreported (UI thread).
  bool ends_unreported_ = false;
  std::thread::id ui_thread_ = std::this_thread::get_id();

  // The wake-up of the pages left unloaded (UI thread): with the system clock
  // a main-context timeout at the first retry due; with a clock that moves by
  // steps (a test's), a look at each of its moves. Nothing while no page
  // waits. Last, so that it goes first: a move under way may still post.
  struct PageRetryWake {
    guint timeout = 0;
    std::shared_ptr<void> moves;
    void drop_timeout() {
      if (timeout != 0) g_source_remove(timeout);
      timeout = 0;
    }
    ~PageRetryWake() {
      moves.reset();
      drop_timeout();
    }
  };
  PageRetryWake page_retry_;
};

}  // namespace zuli::gtk_internal
