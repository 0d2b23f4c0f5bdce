#include "shell/gtk/gtk_shell.hpp"

#include "assets/assets.hpp"
#include "json/json.hpp"
#include "shell/control_input.hpp"
#include "shell/tray_menu.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <linux/close_range.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zuli {
namespace {

constexpr std::string_view kTarget = "zuli_desktop_lib::shell";
constexpr const char* kHandlerName = "zuli";

std::string no_window(std::string_view label) {
  return "no window labelled " + std::string(label);
}

std::string json_text(const json::Value& value) {
  return json::write(value);
}

// A GLib string freed at scope end.
struct GFreeString {
  char* text = nullptr;
  ~GFreeString() { g_free(text); }
};

}  // namespace

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() &&
         uri[kAppOrigin.size()] == '/';
}

std::string bridge_script(std::string_view label) {
  std::string script = "(() => {\nconst LABEL = ";
  script += json::write(json::Value(label));
  script += R"JS(;
if (location.protocol !== 'zuli:' || location.host !== 'app' || window.__zuliBridge) return;
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuli;
if (!handler) return;
const call = (message) => handler.postMessage(JSON.stringify(message)).then((text) => {
  const answer = JSON.parse(text);
  if (answer.ok) return answer.value;
  throw new Error(answer.error);
});
const listeners = new Map();
const bridge = Object.freeze({
  label: LABEL,
  invoke: (cmd, args) => call({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args }),
  listen: (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  },
  emit: (event, payload) => call({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload }),
  setSize: (width, height) => call({ kind: 'set_size', width: Number(width), height: Number(height) }),
  startDragging: () => call({ kind: 'start_dragging' }),
});
Object.defineProperty(window, '__zuliBridge', { value: bridge });
Object.defineProperty(window, '__zuliDispatch', { value: (event, payload) => {
  const set = listeners.get(event);
  if (!set) return;
  for (const entry of [...set]) {
    try { entry(payload); } catch (error) { console.error(error); }
  }
} });
})();
)JS";
  return script;
}

GtkShellOptions GtkShellOptions::from_env(const GetEnv& getenv) {
  GtkShellOptions options;
  if (auto trace = getenv("ZULI_SHELL_TRACE"); trace && !trace->empty())
    options.trace_path = *trace;
  if (auto control = getenv("ZULI_SHELL_CONTROL"); control && !control->empty())
    options.control_path = *control;
  options.dirs = xdg_app_dirs("zuli", getenv);
  options.program = running_program_path();
  return options;
}

std::filesystem::path running_program_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("/proc/self/exe") : path;
}

void mark_descriptors_close_on_exec(int first) {
  if (::close_range(unsigned(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel older than 5.11: each open descriptor, one by one.
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && fd >= first) open.push_back(int(fd));
    }
    ::closedir(dir);
  } else {
    for (long fd = first, limit = ::sysconf(_SC_OPEN_MAX); fd < limit && fd < 65536; ++fd)
      open.push_back(int(fd));
  }
  for (int fd : open) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& argv) {
  mark_descriptors_close_on_exec(3);
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  ::execv(program.c_str(), pointers.data());
  return std::strerror(errno);
}

bool gtk_display_available() {
  g_setenv("GDK_BACKEND", "x11", TRUE);
  const char* display = g_getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

namespace {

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
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options) : options_(std::move(options)) {}
  // GTK, WebKit and the main context outlive the shell in the process: nothing
  // they call later may reach it. Work posted and not yet run is skipped, the
  // windows go without calling back, and the tray icon goes.
  ~GtkShell() override {
    alive_->store(false);
    control_.reset();
    std::map<std::string, std::unique_ptr<GtkWin>, std::less<>> windows;
    {
      std::lock_guard guard(windows_lock_);
      windows.swap(windows_);
    }
    for (auto& [label, w] : windows) {
      gpointer link = g_object_get_data(G_OBJECT(w->window), "zuli-link");
      g_signal_handlers_disconnect_by_data(w->view, link);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), link);
      g_signal_handlers_disconnect_by_data(w->window, link);
      gtk_widget_destroy(w->window);
    }
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (settings_ != nullptr) g_object_unref(settings_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (trace_fd_ >= 0) ::close(trace_fd_);
  }

  // --- windows ---
  std::expected<void, std::string> create_window(const WindowRecord& record) override;
  bool window_exists(std::string_view label) const override { return find(label) != nullptr; }
  std::expected<void, std::string> show_window(std::string_view label) override {
    GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    gtk_widget_show_all(w->window);
    trace_window("window_shown", label);
    return {};
  }
  std::expected<void, std::string> hide_window(std::string_view label) override {
    GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    gtk_widget_hide(w->window);
    trace_window("window_hidden", label);
    return {};
  }
  std::expected<void, std::string> focus_window(std::string_view label) override {
    GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    // A window that takes no focus is only raised (its accept-focus hint is off).
    gtk_window_present(GTK_WINDOW(w->window));
    trace_window("window_focused", label);
    return {};
  }
  std::expected<void, std::string> close_window(std::string_view label) override {
    GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    gtk_widget_destroy(w->window);  // "destroy" removes the record
    return {};
  }
  bool window_visible(std::string_view label) const override {
    const GtkWin* w = find(label);
    return w != nullptr && gtk_widget_get_visible(w->window);
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard guard(windows_lock_);
    std::vector<std::string> labels;
    for (const auto& [label, w] : windows_) labels.push_back(label);
    return labels;
  }
  std::expected<void, std::string> unminimize_window(std::string_view label) override {
    GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
  }
  std::expected<double, std::string> window_scale_factor(std::string_view label) const override {
    const GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    return double(gtk_widget_get_scale_factor(w->window));
  }
  std::expected<PhysicalSize, std::string> window_outer_size(
      std::string_view label) const override {
    const GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    const int scale = gtk_widget_get_scale_factor(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (gdk != nullptr && gtk_widget_get_visible(w->window)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      return PhysicalSize{std::uint32_t(frame.width * scale), std::uint32_t(frame.height * scale)};
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    return PhysicalSize{std::uint32_t(width * scale), std::uint32_t(height * scale)};
  }
  std::expected<PhysicalSize, std::string> window_inner_size(
      std::string_view label) const override {
    const GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    const int scale = gtk_widget_get_scale_factor(w->window);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    return PhysicalSize{std::uint32_t(width * scale), std::uint32_t(height * scale)};
  }
  std::expected<PhysicalPosition, std::string> window_outer_position(
      std::string_view label) const override {
    const GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    const int scale = gtk_widget_get_scale_factor(w->window);
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    return PhysicalPosition{x * scale, y * scale};
  }
  std::expected<void, std::string> set_window_position(std::string_view label,
                                                       PhysicalPosition position) override {
    GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    const int scale = gtk_widget_get_scale_factor(w->window);
    gtk_window_move(GTK_WINDOW(w->window), position.x / scale, position.y / scale);
    return {};
  }
  std::expected<void, std::string> set_window_size(std::string_view label,
                                                   PhysicalSize size) override {
    GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    const int scale = gtk_widget_get_scale_factor(w->window);
    resize_logical(*w, int(size.width) / scale, int(size.height) / scale);
    return {};
  }
  std::expected<void, std::string> center_window(std::string_view label) override {
    GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk = gtk_widget_get_window(w->window))
      monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (monitor == nullptr) monitor = primary_monitor(display);
    if (monitor == nullptr) return std::unexpected(std::string("no display"));
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    gtk_window_move(GTK_WINDOW(w->window), area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    return {};
  }
  std::expected<void, std::string> set_window_ignore_cursor_events(std::string_view label,
                                                                   bool ignore) override {
    GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(w->window, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(w->window, nullptr);
    }
    return {};
  }
  std::expected<void, std::string> set_window_visible_on_all_workspaces(std::string_view label,
                                                                        bool all) override {
    GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    if (all)
      gtk_window_stick(GTK_WINDOW(w->window));
    else
      gtk_window_unstick(GTK_WINDOW(w->window));
    w->record.visible_on_all_workspaces = all;
    return {};
  }
  std::expected<std::uint64_t, std::string> window_native_handle(
      std::string_view label) const override {
    const GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk))
      return std::unexpected(std::string("the window has no X11 window"));
    return std::uint64_t(gdk_x11_window_get_xid(gdk));
  }

  // --- displays and pointer ---
  std::expected<std::vector<Display>, std::string> displays() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    std::vector<Display> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out.push_back(describe(gdk_display_get_monitor(display, i), i));
    return out;
  }
  std::expected<std::optional<Display>, std::string> primary_display() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    GdkMonitor* monitor = primary_monitor(display);
    if (monitor == nullptr) return std::nullopt;
    return describe(monitor, index_of(display, monitor));
  }
  std::expected<std::optional<Display>, std::string> display_at(
      PhysicalPosition point) const override {
    auto all = displays();
    if (!all) return std::unexpected(all.error());
    for (const auto& d : *all) {
      const auto& b = d.bounds;
      if (point.x >= b.position.x && point.y >= b.position.y &&
          std::int64_t(point.x) < std::int64_t(b.position.x) + b.size.width &&
          std::int64_t(point.y) < std::int64_t(b.position.y) + b.size.height)
        return d;
    }
    return std::nullopt;
  }
  std::expected<std::optional<Display>, std::string> window_display(
      std::string_view label) const override {
    const GtkWin* w = find(label);
    if (w == nullptr) return std::unexpected(no_window(label));
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (gdk == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (monitor == nullptr) return std::nullopt;
    return describe(monitor, index_of(display, monitor));
  }
  std::expected<PointerPosition, std::string> pointer_position() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected(std::string("no pointer"));
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    return PointerPosition{x * scale, y * scale};
  }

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
                                           const json::Value& payload) override {
    if (!window_exists(label)) return std::unexpected(no_window(label));
    std::string script = dispatch_call(event, payload);
    on_main([this, label = std::string(label), script = std::move(script)] {
      if (GtkWin* w = find(label)) evaluate(*w, script);
    });
    return {};
  }
  void emit_all(std::string_view event, const json::Value& payload) override {
    std::string script = dispatch_call(event, payload);
    on_main([this, script = std::move(script)] {
      for (const auto& label : window_labels())
        if (GtkWin* w = find(label)) evaluate(*w, script);
    });
  }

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
  void request_exit(int code) override {
    {
      std::lock_guard guard(exit_lock_);
      if (exit_code_) return;
      exit_code_ = code;
    }
    record(json::Value::object({{"act", "exit_requested"}, {"code", code}}));
    post_to_main([this] {
      if (loop_ != nullptr) g_main_loop_quit(loop_);
    });
  }
  void post_to_main(std::function<void()> work) override {
    if (finished_.load()) return;
    struct Posted {
      std::function<void()> work;
      std::shared_ptr<const std::atomic<bool>> alive;
    };
    auto* boxed = new Posted{std::move(work), alive_};
    // Always queued on the default main context, in order, whatever the calling
    // thread (g_main_context_invoke could run it on the caller).
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* posted = static_cast<Posted*>(data);
          if (posted->alive->load()) posted->work();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Posted*>(data); });
  }
  void request_restart() override {
    restart_ = true;
    request_exit(0);
  }

  // --- called from the GTK signal handlers (UI thread) ---
  void on_script_message(const ViewLink& link, JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean on_decide_policy(const ViewLink& link, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type);
  void on_load_finished(const ViewLink& link, WebKitWebView* view) {
    record(json::Value::object({{"act", "page_loaded"},
                                {"label", link.label},
                                {"uri", std::string_view(webkit_web_view_get_uri(view))}}));
  }
  // Every page of the shared web process ends with it: each loads again from
  // the start, as at its first load.
  void on_web_process_terminated(const ViewLink& link, WebKitWebProcessTerminationReason reason) {
    GtkWin* w = find(link.label);
    if (w == nullptr) return;
    const std::string_view why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                     ? "exceeded_memory_limit"
                                     : "terminated";
    log::warn(kTarget, "the web process of the window {} ended ({}); loading its page again",
              link.label, why);
    record(json::Value::object({{"act", "page_reloaded"}, {"label", link.label}, {"reason", why}}));
    webkit_web_view_load_uri(w->view, w->page.c_str());
  }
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
  static GdkMonitor* primary_monitor(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // An X server without a primary output (Xvfb) still has a first monitor.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    return monitor;
  }
  static int index_of(GdkDisplay* display, GdkMonitor* monitor) {
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      if (gdk_display_get_monitor(display, i) == monitor) return i;
    return 0;
  }
  static Display describe(GdkMonitor* monitor, int index) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    auto physical = [scale](const GdkRectangle& r) {
      return PhysicalRect{{r.x * scale, r.y * scale},
                          {std::uint32_t(std::max(r.width, 0) * scale),
                           std::uint32_t(std::max(r.height, 0) * scale)}};
    };
    const char* model = gdk_monitor_get_model(monitor);
    return Display{model != nullptr ? model : "monitor " + std::to_string(index),
                   physical(geometry), physical(work), double(scale)};
  }
  void resize_logical(GtkWin& w, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (!w.record.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
  }
  static std::string dispatch_call(std::string_view event, const json::Value& payload) {
    return "window.__zuliDispatch && window.__zuliDispatch(" + json_text(json::Value(event)) +
           ", " + json_text(payload) + ");";
  }
  void evaluate(GtkWin& w, const std::string& script) {
    if (!is_app_uri(webkit_web_view_get_uri(w.view) ? webkit_web_view_get_uri(w.view) : "")) return;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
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
  std::thread::id ui_thread_ = std::this_thread::get_id();
};

// --- signal trampolines ---

// Answered later through the held reply, hence TRUE.
gboolean on_script_message_cb(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  link->shell->on_script_message(*link, value, reply);
  return TRUE;
}

gboolean on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                             WebKitPolicyDecisionType type, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  return link->shell->on_decide_policy(*link, decision, type);
}

void on_load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* link = static_cast<ViewLink*>(data);
  link->shell->on_load_finished(*link, view);
}

void on_web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  link->shell->on_web_process_terminated(*link, reason);
}

gboolean on_delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  return link->shell->on_delete(*link);
}

void on_destroy_cb(GtkWidget*, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  link->shell->on_destroyed(*link);
}

gboolean clear_background_cb(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

gboolean no_context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                            gpointer) {
  return TRUE;
}

void serve_asset_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve_asset(request);
}

// --- build and run ---

std::expected<void, std::string> GtkShell::build() {
  ui_thread_ = std::this_thread::get_id();
  if (options_.trace_path) {
    auto fd = open_trace_file(*options_.trace_path);
    if (!fd) return std::unexpected(fd.error());
    trace_fd_ = *fd;
  }
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the X11 display"));

  auto decoded = DecodedAssets::decode(configured_assets_);
  if (!decoded) return std::unexpected("embedded assets: " + decoded.error());
  assets_ = std::move(*decoded);

  // Nothing of the pages is kept on disk. The pages are the program's own and
  // few: the caches a browser keeps for pages it may visit again serve nothing.
  web_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, "zuli", serve_asset_cb, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zuli");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zuli");

  if (options_.control_path) {
    auto control = ControlInput::open(*options_.control_path,
                                      [this](std::string_view line) { handle_control_line(line); });
    if (!control) return std::unexpected(control.error());
    control_ = std::move(*control);
  }
  settings_ = webkit_settings_new();
  webkit_settings_set_user_agent(settings_, options_.user_agent.c_str());
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  // The pages play no sound or video and draw no 3D: the media stack, the back
  // and forward cache and the GPU compositor would each cost memory and
  // threads in the web process for nothing.
  webkit_settings_set_enable_page_cache(settings_, FALSE);
  webkit_settings_set_enable_media(settings_, FALSE);
  webkit_settings_set_enable_mediasource(settings_, FALSE);
  webkit_settings_set_enable_webaudio(settings_, FALSE);
  webkit_settings_set_enable_webgl(settings_, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings_,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  set_default_icon();
  record(json::Value::object(
      {{"act", "built"}, {"windows", configured_windows_.size()}, {"assets", assets_->size()}}));
  return {};
}

// The product's icon (the pages' own icon) for every window that has none of
// its own: the task bar and the window switcher show it.
void GtkShell::set_default_icon() {
  const DecodedAsset* icon = assets_->find("/favicon.svg");
  if (icon == nullptr) {
    log::warn(kTarget, "the windows have no default icon: no /favicon.svg among the assets");
    return;
  }
  GList* pictures = nullptr;
  for (int size : {128, 48, 32, 16}) {
    GError* error = nullptr;
    GdkPixbufLoader* loader =
        gdk_pixbuf_loader_new_with_mime_type(icon->content_type.c_str(), &error);
    GdkPixbuf* picture = nullptr;
    if (loader != nullptr) {
      gdk_pixbuf_loader_set_size(loader, size, size);
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->content.data()),
                                  icon->content.size(), &error) &&
          gdk_pixbuf_loader_close(loader, &error))
        picture = gdk_pixbuf_loader_get_pixbuf(loader);
      else
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (picture != nullptr) pictures = g_list_append(pictures, g_object_ref(picture));
    if (loader != nullptr) g_object_unref(loader);
    if (error != nullptr) {
      log::warn(kTarget, "cannot draw the window icon at {} pixels: {}", size, error->message);
      g_error_free(error);
    }
  }
  if (pictures == nullptr) {
    log::warn(kTarget, "the windows have no default icon");
    return;
  }
  gtk_window_set_default_icon_list(pictures);
  g_list_free_full(pictures, g_object_unref);
  record(json::Value::object({{"act", "default_icon"}}));
}

int GtkShell::run(RunEventHandler on_run_event) {
  ui_thread_ = std::this_thread::get_id();
  auto run_event = [&](RunEventKind kind, std::string_view word, int code) {
    record(json::Value::object({{"act", "run_event"}, {"kind", word}}));
    if (on_run_event) on_run_event(*this, RunEvent{kind, code});
  };
  for (const auto& window : configured_windows_) {
    if (auto created = create_window(window); !created)
      log::warn(kTarget, "cannot create the window {}: {}", window.label, created.error());
  }
  if (setup_) {
    auto ready = setup_(*this);
    if (!ready) panic::panic("Failed to setup app: " + ready.error());
  }
  record(json::Value::object({{"act", "setup_done"}}));
  run_event(RunEventKind::Ready, "ready", 0);

  loop_ = g_main_loop_new(nullptr, FALSE);
  bool exit_early = false;
  {
    std::lock_guard guard(exit_lock_);
    exit_early = exit_code_.has_value();
  }
  if (!exit_early) g_main_loop_run(loop_);
  int code = 0;
  {
    std::lock_guard guard(exit_lock_);
    code = exit_code_.value_or(0);
  }
  run_event(RunEventKind::ExitRequested, "exit_requested", code);
  finished_ = true;
  control_.reset();
  run_event(RunEventKind::Exit, "exit", code);
  record(json::Value::object({{"act", "exit"}, {"code", code}}));

  if (restart_ && !options_.argv.empty()) {
    const std::string error = exec_program(options_.program, options_.argv);
    log::warn(kTarget, "cannot start the program again: {}", error);
  }
  return code;
}

// --- windows ---

std::expected<void, std::string> GtkShell::create_window(const WindowRecord& record_in) {
  if (record_in.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (window_exists(record_in.label))
    return std::unexpected("a window labelled " + record_in.label + " already exists");
  if (web_context_ == nullptr) return std::unexpected(std::string("the shell is not built"));

  auto w = std::make_unique<GtkWin>();
  w->record = record_in;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, record_in.title.c_str());
  const int width = std::max(1, int(std::lround(record_in.width)));
  const int height = std::max(1, int(std::lround(record_in.height)));
  gtk_window_set_default_size(gw, width, height);
  gtk_window_set_resizable(gw, record_in.resizable);
  gtk_window_set_decorated(gw, record_in.decorations);
  gtk_window_set_keep_above(gw, record_in.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, record_in.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, record_in.skip_taskbar);
  gtk_window_set_accept_focus(gw, record_in.focusable);
  gtk_window_set_focus_on_map(gw, record_in.focus && record_in.focusable);
  if (record_in.visible_on_all_workspaces) gtk_window_stick(gw);
  if (record_in.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (record_in.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(clear_background_cb), nullptr);
  }

  auto* link = new ViewLink{this, record_in.label};
  g_object_set_data_full(G_OBJECT(window), "zuli-link", link,
                         [](gpointer data) { delete static_cast<ViewLink*>(data); });

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(record_in.label);
  const std::string pattern = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-with-reply-received::zuli",
                   G_CALLBACK(on_script_message_cb), link);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);

  // Every window's page runs in one web process: a new view is related to a
  // live one (and takes its web context from it). Each keeps its own content
  // manager (bridge and label) and its own handlers.
  WebKitWebView* related = any_view();
  auto* view = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings_,
                         "user-content-manager", content, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", settings_,
                         "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (record_in.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (!record_in.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy_cb), link);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_cb), link);
  g_signal_connect(view, "context-menu", G_CALLBACK(no_context_menu_cb), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated_cb), link);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_cb), link);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy_cb), link);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  w->window = window;
  w->view = view;
  w->page = std::string(kAppOrigin) + "/" + record_in.url;
  {
    std::lock_guard guard(windows_lock_);
    windows_.emplace(record_in.label, std::move(w));
  }
  // Realised now so that the window has its X11 window while hidden.
  gtk_widget_realize(window);
  webkit_web_view_load_uri(view, (std::string(kAppOrigin) + "/" + record_in.url).c_str());
  if (record_in.visible) gtk_widget_show_all(window);

  json::Value act = json::Value::object({{"act", "window_created"},
                                         {"label", record_in.label},
                                         {"title", record_in.title},
                                         {"url", record_in.url},
                                         {"width", record_in.width},
                                         {"height", record_in.height},
                                         {"visible", record_in.visible},
                                         {"decorations", record_in.decorations},
                                         {"transparent", record_in.transparent},
                                         {"always_on_top", record_in.always_on_top},
                                         {"skip_taskbar", record_in.skip_taskbar},
                                         {"resizable", record_in.resizable},
                                         {"focusable", record_in.focusable},
                                         {"all_workspaces", record_in.visible_on_all_workspaces}});
  if (auto xid = window_native_handle(record_in.label)) act.set("xid", *xid);
  record(std::move(act));
  return {};
}

// --- pages ---

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const DecodedAsset* asset =
      assets_ && uri != nullptr && is_app_uri(uri) ? assets_->find(path) : nullptr;
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The decoded assets live as long as the shell; the stream only borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->content.data(), gssize(asset->content.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, gint64(asset->content.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  // The headers given here are the response's whole header set: the type goes in
  // too, or a style sheet under "nosniff" is dropped.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kAssetPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean GtkShell::on_decide_policy(const ViewLink& link, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  record(json::Value::object(
      {{"act", "navigation_refused"}, {"label", link.label}, {"uri", std::string_view(uri)}}));
  // A link the user follows to the web opens in the default browser.
  const bool followed =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const bool web = uri.starts_with("https://") || uri.starts_with("http://");
  if (followed && web && webkit_navigation_action_is_user_gesture(action) && options_.open_external)
    options_.open_external(uri);
  return TRUE;
}

// One page message: {"kind":"invoke"|"emit"|"set_size"|"start_dragging", ...}.
// The answer is a JSON text {"ok":true,"value":..} or {"ok":false,"error":".."}.
void GtkShell::on_script_message(const ViewLink& link, JSCValue* value,
                                 WebKitScriptMessageReply* reply_in) {
  struct Pending {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    std::atomic<bool> answered{false};
    GtkShell* shell = nullptr;
    void answer(const CommandResult& result) {
      json::Value out = result ? json::Value::object({{"ok", true}, {"value", *result}})
                               : json::Value::object({{"ok", false}, {"error", result.error()}});
      const std::string text = json::write(out);
      JSCValue* js = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, js);
      g_object_unref(js);
    }
    // The last holder may be a worker thread; WebKit's objects are let go on
    // the UI thread.
    ~Pending() {
      auto* held = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, context);
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* pair = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
            webkit_script_message_reply_unref(pair->first);
            g_object_unref(pair->second);
            delete pair;
            return G_SOURCE_REMOVE;
          },
          held, nullptr);
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->reply = webkit_script_message_reply_ref(reply_in);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  pending->shell = this;
  // Answers once, on the UI thread; a reply dropped unanswered says so.
  auto respond = [this, pending](CommandResult result) {
    if (pending->answered.exchange(true)) return;
    on_main([pending, result = std::move(result)] { pending->answer(result); });
  };
  auto fail = [&](std::string error) { respond(std::unexpected(std::move(error))); };

  GtkWin* w = find(link.label);
  if (w == nullptr) return fail(no_window(link.label));
  const char* page = webkit_web_view_get_uri(w->view);
  if (page == nullptr || !is_app_uri(page))
    return fail("commands are served only to the program's own pages");
  if (!jsc_value_is_string(value)) return fail("a bridge message is a JSON text");
  GFreeString text{jsc_value_to_string(value)};
  auto message = json::parse(text.text != nullptr ? text.text : "");
  if (!message || !message->is_object()) return fail("a bridge message is a JSON object");
  const json::Value* kind = message->find("kind");
  const std::string word = kind != nullptr && kind->is_string() ? kind->as_string() : "";

  if (word == "invoke") {
    const json::Value* cmd = message->find("cmd");
    const json::Value* args = message->find("args");
    if (cmd == nullptr || !cmd->is_string()) return fail("a command needs a name");
    json::Value arguments = args != nullptr ? *args : json::Value::object();
    if (!arguments.is_object()) return fail("command arguments must be an object");
    record(json::Value::object({{"act", "command"}, {"label", link.label}, {"name", *cmd}}));
    // A reply the dispatcher drops without answering still settles the page's promise.
    struct Guard {
      std::function<void(CommandResult)> respond;
      ~Guard() {
        if (respond) respond(std::unexpected(std::string("the command gave no answer")));
      }
    };
    auto guard = std::make_shared<Guard>();
    guard->respond = respond;
    dispatch_command(cmd->as_string(), arguments,
                     [guard](CommandResult result) { guard->respond(std::move(result)); });
    return;
  }
  if (word == "emit") {
    const json::Value* event = message->find("event");
    if (event == nullptr || !event->is_string()) return fail("an event needs a name");
    const json::Value* payload = message->find("payload");
    emit_all(event->as_string(), payload != nullptr ? *payload : json::Value(nullptr));
    return respond(json::Value(nullptr));
  }
  if (word == "set_size") {
    const json::Value* width = message->find("width");
    const json::Value* height = message->find("height");
    if (width == nullptr || height == nullptr || !width->is_number() || !height->is_number() ||
        !(width->as_number() >= 1 && width->as_number() <= 16384) ||
        !(height->as_number() >= 1 && height->as_number() <= 16384))
      return fail("a size is two numbers from 1 to 16384");
    const int logical_width = int(std::lround(width->as_number()));
    const int logical_height = int(std::lround(height->as_number()));
    resize_logical(*w, logical_width, logical_height);
    // A shown window that its page resized may now reach past the screen.
    if (window_event_handler_ && gtk_widget_get_visible(w->window)) {
      const int scale = gtk_widget_get_scale_factor(w->window);
      WindowEvent resized{WindowEventKind::Resized, nullptr};
      resized.size = {std::uint32_t(logical_width * scale), std::uint32_t(logical_height * scale)};
      window_event_handler_(*this, link.label, resized);
    }
    return respond(json::Value(nullptr));
  }
  if (word == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
    return respond(json::Value(nullptr));
  }
  fail("unknown bridge message " + word);
}

// --- tray and notifications ---

GtkWidget* GtkShell::build_menu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItemKind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItemKind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItemKind::Submenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.items));
        break;
      case MenuItemKind::Item:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind == MenuItemKind::Item || item.kind == MenuItemKind::Check) {
      // Connected after the check state is set, so only the user's click reports.
      auto* id = new ViewLink{this, item.id};
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkWidget* source, gpointer data) {
            auto* link = static_cast<ViewLink*>(data);
            link->shell->on_tray_item(link->label, source);
          }),
          id, [](gpointer data, GClosure*) { delete static_cast<ViewLink*>(data); },
          GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void GtkShell::rebuild_tray_menu() {
  app_indicator_set_menu(indicator_, GTK_MENU(build_menu(tray_->items())));
}

std::expected<void, std::string> GtkShell::create_tray(const TrayIcon& icon) {
  if (indicator_ != nullptr) return std::unexpected(std::string("the tray icon exists"));
  TrayMenu menu;
  for (const auto& item : icon.menu)
    if (auto added = menu.insert("", menu.items().size(), item); !added)
      return std::unexpected(added.error());
  std::string icon_name = "audio-input-microphone";
  std::string theme_dir;
  if (!icon.image_png.empty()) {
    GError* error = nullptr;
    char* dir = g_dir_make_tmp("zuli-tray-XXXXXX", &error);
    if (dir == nullptr) {
      std::string text = error != nullptr ? error->message : "unknown error";
      if (error != nullptr) g_error_free(error);
      return std::unexpected("cannot keep the tray icon: " + text);
    }
    theme_dir = dir;
    g_free(dir);
    icon_name = "zuli-tray";
    std::ofstream file(theme_dir + "/" + icon_name + ".png", std::ios::binary);
    file.write(icon.image_png.data(), std::streamsize(icon.image_png.size()));
    if (!file.flush()) return std::unexpected(std::string("cannot keep the tray icon"));
  }
  const std::string id = icon.id.empty() ? std::string("zuli") : icon.id;
  // With no StatusNotifier watcher on the session bus the indicator falls back
  // to an XEmbed tray icon. That fallback walks the default icon theme's search
  // path looking for the indicator's folder and, when the folder is not there,
  // reads past the end of the list (a crash under AddressSanitizer). With the
  // folder already on the path the walk stops at it, and the fallback icon finds
  // the image by name.
  if (!theme_dir.empty())
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), theme_dir.c_str());
  indicator_ =
      app_indicator_new(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) return std::unexpected(std::string("cannot make the tray icon"));
  if (!theme_dir.empty()) app_indicator_set_icon_theme_path(indicator_, theme_dir.c_str());
  tray_icon_dir_ = theme_dir;
  app_indicator_set_title(indicator_, icon.tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  tray_ = std::move(menu);
  rebuild_tray_menu();
  record(json::Value::object({{"act", "tray_created"}, {"id", id}}));
  return {};
}

std::expected<void, std::string> GtkShell::show_notification(std::string_view title,
                                                             std::string_view body) {
  if (!on_ui_thread()) {
    post_to_main([this, title = std::string(title), body = std::string(body)] {
      if (auto shown = show_notification(title, body); !shown)
        log::warn(kTarget, "cannot show a notification: {}", shown.error());
    });
    return {};
  }
  if (!has_plugin(ShellPlugin::Notification))
    return std::unexpected(std::string("the notification plug-in is not registered"));
  if (!notify_ready_ && !notify_init("Zuli"))
    return std::unexpected(std::string("the notification service is not available"));
  notify_ready_ = true;
  NotifyNotification* note =
      notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(note, &error) != FALSE;
  g_object_unref(note);
  if (!shown) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("cannot show a notification: " + text);
  }
  record(json::Value::object({{"act", "notification"}, {"title", title}, {"body", body}}));
  return {};
}

// --- the test channel ---

void GtkShell::handle_control_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto control_error = [&](std::string error) {
    record(json::Value::object({{"act", "control_error"}, {"error", std::move(error)}}));
  };
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return control_error("a request is a JSON object");
  const json::Value request = std::move(*parsed);
  auto text = [&](std::string_view key) -> std::string {
    const json::Value* v = request.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  json::Value id = request.find("id") != nullptr ? *request.find("id") : json::Value(nullptr);
  const std::string word = text("request");
  if (word == "command") {
    json::Value args =
        request.find("args") != nullptr ? *request.find("args") : json::Value::object();
    const std::string name = text("name");
    post_to_main([this, name, args, id] {
      record(json::Value::object({{"act", "command"}, {"name", name}}));
      dispatch_command(name, args, [this, name, id](CommandResult result) {
        json::Value act =
            json::Value::object({{"act", "command_result"}, {"id", id}, {"name", name}});
        act.set("ok", result.has_value());
        if (result)
          act.set("value", std::move(*result));
        else
          act.set("error", result.error());
        record(std::move(act));
      });
    });
  } else if (word == "script") {
    post_to_main([this, label = text("label"), source = text("source"), id] {
      run_script(label, source, id);
    });
  } else if (word == "snapshot") {
    post_to_main(
        [this, label = text("label"), path = text("path"), id] { snapshot(label, path, id); });
  } else if (word == "close") {
    post_to_main([this, label = text("label")] {
      if (GtkWin* w = find(label)) {
        record(json::Value::object({{"act", "close_requested"}, {"label", label}}));
        if (close_allowed(label) && window_exists(label)) gtk_widget_destroy(w->window);
      }
    });
  } else if (word == "show") {
    post_to_main([this, label = text("label")] {
      if (auto shown = show_window(label); !shown)
        record(json::Value::object({{"act", "control_error"}, {"error", shown.error()}}));
    });
  } else if (word == "terminate_web_process") {
    post_to_main([this, label = text("label")] {
      if (GtkWin* w = find(label))
        webkit_web_view_terminate_web_process(w->view);
      else
        record(json::Value::object({{"act", "control_error"}, {"error", no_window(label)}}));
    });
  } else if (word == "tray_click") {
    post_to_main([this, item = text("id")] {
      record(json::Value::object({{"act", "tray_click"}, {"id", item}}));
      if (tray_event_handler_) tray_event_handler_(*this, item);
    });
  } else if (word == "exit") {
    const json::Value* code = request.find("code");
    const int value =
        code != nullptr && code->is_u64() && code->as_u64() <= 255 ? int(code->as_u64()) : 0;
    post_to_main([this, value] { request_exit(value); });
  } else {
    control_error("unknown request " + word);
  }
}

void GtkShell::run_script(const std::string& label, const std::string& source, json::Value id) {
  GtkWin* w = find(label);
  if (w == nullptr) {
    record(json::Value::object(
        {{"act", "script_result"}, {"id", id}, {"ok", false}, {"error", no_window(label)}}));
    return;
  }
  // The body's value comes back as JSON text.
  const std::string body =
      "return JSON.stringify(await (async () => {" + source + "\n})()) ?? 'null';";
  struct Call {
    GtkShell* shell;
    json::Value id;
  };
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(object), result, &error);
        json::Value act = json::Value::object({{"act", "script_result"}, {"id", call->id}});
        if (value == nullptr) {
          act.set("ok", false);
          act.set("error", std::string(error != nullptr ? error->message : "failed"));
          if (error != nullptr) g_error_free(error);
        } else {
          GFreeString text{jsc_value_to_string(value)};
          auto parsed = json::parse(text.text != nullptr ? text.text : "null");
          act.set("ok", true);
          act.set("value", parsed ? std::move(*parsed) : json::Value(nullptr));
          g_object_unref(value);
        }
        call->shell->record(std::move(act));
      },
      new Call{this, std::move(id)});
}

void GtkShell::snapshot(const std::string& label, const std::string& path, json::Value id) {
  GtkWin* w = find(label);
  if (w == nullptr || path.empty()) {
    record(json::Value::object({{"act", "snapshot"}, {"id", id}, {"ok", false}}));
    return;
  }
  struct Call {
    GtkShell* shell;
    std::string path;
    json::Value id;
  };
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
      nullptr,
      [](GObject* object, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
        bool ok = false;
        if (surface != nullptr) {
          ok = cairo_surface_write_to_png(surface, call->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        if (error != nullptr) g_error_free(error);
        call->shell->record(json::Value::object(
            {{"act", "snapshot"}, {"id", call->id}, {"ok", ok}, {"path", call->path}}));
      },
      new Call{this, path, std::move(id)});
}

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
  return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace zuli
