// The GTK shell's windows: each a GTK window holding one web view, made,
// placed, sized, shown and closed on the UI thread, with the displays and the
// pointer they are placed by. The signal handlers of a window's widget and
// view run on the UI thread and reach the shell through the window's ViewLink.
#include "shell/gtk/gtk_shell_internal.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace zuli::gtk_internal {
namespace {

// Name of the script message handler registered on each window's content manager; the "::zuli"
// detail in the signal that create_window connects must name the same handler, so both have to
// change together.
constexpr const char* kHandlerName = "zuli";

// --- signal trampolines ---

// Answered later through the held reply, hence TRUE.
gboolean on_script_message_cb(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer data) {
  // The data is the window's ViewLink, passed when the signal is connected in create_window and
  // held as the window object's "zuli-link" data.
  auto* link = static_cast<ViewLink*>(data);
  link->shell->on_script_message(*link, value, reply);
  return TRUE;
}

// The shell's answer is returned as is: TRUE means the decision was handled, FALSE lets WebKit
// apply its default policy.
gboolean on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                             WebKitPolicyDecisionType type, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  return link->shell->on_decide_policy(*link, decision, type);
}

void on_load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // load-changed also fires for started, redirected and committed loads; only a finished load
  // reaches the shell.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* link = static_cast<ViewLink*>(data);
  link->shell->on_load_finished(*link, view);
}

void on_web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  gpointer data) {
  // The termination reason is passed through unchanged; on_web_process_terminated turns it into a
  // reason string.
  auto* link = static_cast<ViewLink*>(data);
  link->shell->on_web_process_terminated(*link, reason);
}

// notify::uri fires on every change of the view's URI property; the shell acts only when the URI
// has become empty.
void on_uri_changed_cb(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  link->shell->on_uri_changed(*link, view);
}

gboolean on_delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  // Returning TRUE keeps the window open; FALSE lets GTK destroy it, which then runs
  // on_destroy_cb.
  return link->shell->on_delete(*link);
}

void on_destroy_cb(GtkWidget*, gpointer data) {
  // Runs while the window is being destroyed, whether the user closed it or close_window did, so
  // the shell can drop the window's record here.
  auto* link = static_cast<ViewLink*>(data);
  link->shell->on_destroyed(*link);
}

gboolean clear_background_cb(GtkWidget*, cairo_t* cr, gpointer) {
  // Connected only for transparent windows: the SOURCE operator writes fully clear pixels instead
  // of blending them, and returning FALSE lets the web view child draw its page on top.
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

// A window the user may not resize keeps the size the program or its page last
// gave it, smaller or larger. GTK's own fixed size would not do: it sizes a
// window that is not resizable to its child's natural size, and a web view's
// natural size is its page's content size, never less than the view it has, so
// such a window grows but never shrinks. The window stays resizable for GTK,
// and equal smallest and largest sizes hold it (a window manager honours them
// too: the user cannot resize it).
void hold_size(GtkWindow* window, int width, int height) {
  // For example, hold_size(window, 400, 300) sets the smallest and the largest size both to 400 by
  // 300.
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

gboolean no_context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                            gpointer) {
  // Returning TRUE suppresses WebKit's default context menu in every view this handler is
  // connected to.
  return TRUE;
}

}  // namespace

// --- windows ---

std::expected<void, std::string> GtkShell::show_window(std::string_view label) {
  // find returns null for an unknown label, and each window method then fails with the no_window
  // message.
  GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  // A page left unloaded after its web process kept ending loads again now.
  if (w->reloads.shown()) {
    record(json::Value::object({{"act", "page_reloaded"}, {"label", label}, {"reason", "shown"}}));
    webkit_web_view_load_uri(w->view, w->page.c_str());
    // The retry timer is worked out again from the retries that are still due across all windows.
    schedule_page_retries();
  }
  // show_all also shows the web view child, not only the top-level window.
  gtk_widget_show_all(w->window);
  trace_window("window_shown", label);
  return {};
}

std::expected<void, std::string> GtkShell::hide_window(std::string_view label) {
  GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  // Hiding keeps the window, its view and its page alive; show_window makes it visible again.
  gtk_widget_hide(w->window);
  trace_window("window_hidden", label);
  return {};
}

std::expected<void, std::string> GtkShell::focus_window(std::string_view label) {
  GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  // A window that takes no focus is only raised (its accept-focus hint is off).
  gtk_window_present(GTK_WINDOW(w->window));
  trace_window("window_focused", label);
  return {};
}

std::expected<void, std::string> GtkShell::close_window(std::string_view label) {
  GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  // w must not be used after this call, because the destroy handler removes the record it points
  // into.
  gtk_widget_destroy(w->window);  // "destroy" removes the record
  return {};
}

bool GtkShell::window_visible(std::string_view label) const {
  const GtkWin* w = find(label);
  // An unknown label counts as not visible rather than as an error.
  return w != nullptr && gtk_widget_get_visible(w->window);
}

std::vector<std::string> GtkShell::window_labels() const {
  // windows_ is guarded by windows_lock_; the labels are copied under the lock so the result stays
  // valid after it is released.
  std::lock_guard guard(windows_lock_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

std::expected<void, std::string> GtkShell::unminimize_window(std::string_view label) {
  GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

std::expected<double, std::string> GtkShell::window_scale_factor(std::string_view label) const {
  const GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  // GTK gives whole-number scale factors such as 1 or 2.
  return double(gtk_widget_get_scale_factor(w->window));
}

std::expected<PhysicalSize, std::string> GtkShell::window_outer_size(std::string_view label) const {
  const GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // Frame extents include the window manager's decorations and can only be read from a realised
  // window that is visible; otherwise the size GTK keeps for the window is used instead.
  if (gdk != nullptr && gtk_widget_get_visible(w->window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    // Logical pixels are multiplied by the integer scale, so an 800 by 600 frame at scale 2 is
    // reported as 1600 by 1200.
    return PhysicalSize{std::uint32_t(frame.width * scale), std::uint32_t(frame.height * scale)};
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return PhysicalSize{std::uint32_t(width * scale), std::uint32_t(height * scale)};
}

std::expected<PhysicalSize, std::string> GtkShell::window_inner_size(std::string_view label) const {
  const GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  int width = 0;
  int height = 0;
  // gtk_window_get_size gives the client area in logical pixels, without the frame.
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return PhysicalSize{std::uint32_t(width * scale), std::uint32_t(height * scale)};
}

std::expected<PhysicalPosition, std::string> GtkShell::window_outer_position(
    std::string_view label) const {
  const GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  // GTK's logical position is scaled up, so (100, 50) at scale 2 becomes (200, 100).
  return PhysicalPosition{x * scale, y * scale};
}

std::expected<void, std::string> GtkShell::set_window_position(std::string_view label,
                                                               PhysicalPosition position) {
  GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  // Integer division truncates: x = 301 at scale 2 moves the window to 150, which is then reported
  // back as 300.
  gtk_window_move(GTK_WINDOW(w->window), position.x / scale, position.y / scale);
  return {};
}

std::expected<void, std::string> GtkShell::set_window_size(std::string_view label,
                                                           PhysicalSize size) {
  GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  const int scale = gtk_widget_get_scale_factor(w->window);
  // A size smaller than the scale comes out as 0 here, and resize_logical raises it to 1.
  resize_logical(*w, int(size.width) / scale, int(size.height) / scale);
  return {};
}

std::expected<void, std::string> GtkShell::center_window(std::string_view label) {
  GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkMonitor* monitor = nullptr;
  // The window's own monitor is used when the window has a GDK window; otherwise the primary
  // monitor is used, and the call fails only when the display has no monitor at all.
  if (GdkWindow* gdk = gtk_widget_get_window(w->window))
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (monitor == nullptr) monitor = primary_monitor(display);
  if (monitor == nullptr) return std::unexpected(std::string("no display"));
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  // The window is centred in the work area, not the full monitor: with a work area at x = 0 that
  // is 1920 wide and a window 800 wide, the window moves to x = 560.
  gtk_window_move(GTK_WINDOW(w->window), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
  return {};
}

std::expected<void, std::string> GtkShell::set_window_ignore_cursor_events(std::string_view label,
                                                                           bool ignore) {
  GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  if (ignore) {
    // An empty input region lets every pointer event pass through the window; passing nullptr in
    // the else branch restores the default input shape.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(w->window, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(w->window, nullptr);
  }
  return {};
}

std::expected<void, std::string> GtkShell::set_window_visible_on_all_workspaces(
    std::string_view label, bool all) {
  GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  if (all)
    gtk_window_stick(GTK_WINDOW(w->window));
  else
    gtk_window_unstick(GTK_WINDOW(w->window));
  // Kept in the window's record so that it matches the stick state just set.
  w->record.visible_on_all_workspaces = all;
  return {};
}

std::expected<std::uint64_t, std::string> GtkShell::window_native_handle(
    std::string_view label) const {
  const GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // Only an X11 GDK window has an XID; on any other backend this fails. create_window realises
  // each window, so a hidden window has one too.
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk))
    return std::unexpected(std::string("the window has no X11 window"));
  return std::uint64_t(gdk_x11_window_get_xid(gdk));
}

// --- pages loaded again ---

// A page loaded again in a new web process, after the shared one ended, is
// drawn over an opaque background although its view's background is still
// clear, and the view passes its background on only when it changes: at each
// load a transparent window's view is given another colour, then clear again.
void GtkShell::renew_clear_background(std::string_view label, WebKitWebView* view) {
  const GtkWin* w = find(label);
  if (w == nullptr || !w->record.transparent) return;
  const GdkRGBA opaque{1, 1, 1, 1};
  const GdkRGBA clear{0, 0, 0, 0};
  // Both calls are needed, in this order: the opaque colour makes the following change back to
  // clear a real change that the view passes on.
  webkit_web_view_set_background_color(view, &opaque);
  webkit_web_view_set_background_color(view, &clear);
}

void GtkShell::on_web_process_terminated(const ViewLink& link,
                                         WebKitWebProcessTerminationReason reason) {
  GtkWin* w = find(link.label);
  // Nothing is done for an unknown window, while the window's reloads are stopped and a retry is
  // pending, or while ends_unreported_ is set.
  if (w == nullptr || w->reloads.stopped() || ends_unreported_) return;
  // Any reason other than a crash or the memory limit is reported as "terminated".
  page_ended(*w, reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded_memory_limit"
                                                                      : "terminated");
}

void GtkShell::on_uri_changed(const ViewLink& link, WebKitWebView* view) {
  auto empty = [](const char* uri) { return uri == nullptr || *uri == '\0'; };
  if (!empty(webkit_web_view_get_uri(view))) return;
  // Checked again once posted, by label: the window may have closed in between, or its URI may be
  // set again; only a URI that is still empty counts as an ended page.
  post_to_main([this, label = link.label, empty] {
    GtkWin* w = find(label);
    if (w == nullptr || w->reloads.stopped() || !empty(webkit_web_view_get_uri(w->view))) return;
    page_ended(*w, "unreported");
  });
}

void GtkShell::page_ended(GtkWin& w, std::string_view why) {
  const std::string& label = w.record.label;
  const Clock::Mono now = options_.clock->now();
  // allow(now) decides whether another immediate reload is within the limit; when it is, the page
  // is loaded at once from the URL kept in w.page.
  if (w.reloads.allow(now)) {
    log::warn(kTarget, "the web process of the window {} ended ({}); loading its page again", label,
              why);
    record(json::Value::object({{"act", "page_reloaded"}, {"label", label}, {"reason", why}}));
    webkit_web_view_load_uri(w.view, w.page.c_str());
    return;
  }
  // The wait is the time until the pending retry, rounded up to milliseconds, or 0 with no retry
  // due; a retry due 2.3 s from now gives 2300 ms, logged as 3 s.
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(w.reloads.retry_due().value_or(now) - now);
  log::warn(kTarget,
            "the web process of the window {} ended ({}) too often; its page loads again in {} s, "
            "or when the window is shown",
            label, why, std::chrono::ceil<std::chrono::seconds>(wait).count());
  record(json::Value::object({{"act", "page_reload_stopped"},
                              {"label", label},
                              {"reason", why},
                              {"retry_in_ms", std::int64_t(wait.count())}}));
  // The timer is set for the earliest retry due across all windows.
  schedule_page_retries();
}

void GtkShell::retry_due_pages() {
  const Clock::Mono now = options_.clock->now();
  std::vector<GtkWin*> due;
  {
    std::lock_guard guard(windows_lock_);
    // retry(now) picks the windows whose retry is due; they are gathered under the lock and loaded
    // after it is released.
    for (const auto& [label, w] : windows_)
      if (w->reloads.retry(now)) due.push_back(w.get());
  }
  // Loaded outside the lock: loading may call back into the shell.
  for (GtkWin* w : due) {
    log::info(kTarget, "loading the page of the window {} again", w->record.label);
    record(json::Value::object(
        {{"act", "page_reloaded"}, {"label", w->record.label}, {"reason", "retry"}}));
    webkit_web_view_load_uri(w->view, w->page.c_str());
  }
  // The timer is set again for any retries still pending.
  schedule_page_retries();
}

void GtkShell::schedule_page_retries() {
  std::optional<Clock::Mono> first;
  {
    std::lock_guard guard(windows_lock_);
    // Finds the earliest due retry of any window; first stays empty when none is due.
    for (const auto& [label, w] : windows_)
      if (auto due = w->reloads.retry_due(); due && (!first || *due < *first)) first = due;
  }
  // Any earlier timeout is dropped first, so at most one retry timeout is pending.
  page_retry_.drop_timeout();
  if (!first) {
    // With nothing due, the clock-move subscription is released as well.
    page_retry_.moves.reset();
    return;
  }
  const Clock& clock = *options_.clock;
  if (clock.is_system_time()) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*first - clock.now()).count();
    // The wait is clamped to 0 through G_MAXINT milliseconds, so a due time already past fires on
    // the next main loop pass.
    page_retry_.timeout = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(std::clamp<std::int64_t>(wait, 0, G_MAXINT)),
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<GtkShell*>(data);
          // The timeout id is cleared before retry_due_pages runs, so that the rescheduling inside
          // it does not treat this finishing source as pending; G_SOURCE_REMOVE ends the source.
          shell->page_retry_.timeout = 0;
          shell->retry_due_pages();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    return;
  }
  // A clock that is not system time gets no GLib timer: each move of the clock runs
  // retry_due_pages on the UI thread, through a subscription that is made once and kept until no
  // retry is due.
  if (!page_retry_.moves) {
    page_retry_.moves = clock.on_move([this] { post_to_main([this] { retry_due_pages(); }); });
    // The clock may have moved since the retry was reckoned.
    post_to_main([this] { retry_due_pages(); });
  }
}

// --- displays and pointer ---

std::expected<std::vector<Display>, std::string> GtkShell::displays() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(std::string("no display"));
  std::vector<Display> out;
  // Each Display carries GDK's monitor index, which is also the index that index_of returns.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    out.push_back(describe(gdk_display_get_monitor(display, i), i));
  return out;
}

std::expected<std::optional<Display>, std::string> GtkShell::primary_display() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(std::string("no display"));
  GdkMonitor* monitor = primary_monitor(display);
  // Only a display with no monitors at all gives no primary display.
  if (monitor == nullptr) return std::nullopt;
  return describe(monitor, index_of(display, monitor));
}

std::expected<std::optional<Display>, std::string> GtkShell::display_at(
    PhysicalPosition point) const {
  auto all = displays();
  if (!all) return std::unexpected(all.error());
  for (const auto& d : *all) {
    const auto& b = d.bounds;
    // Bounds are half open and summed in 64 bits: for a display at x = 1920 that is 1920 wide, x =
    // 3839 falls inside it and x = 3840 does not.
    if (point.x >= b.position.x && point.y >= b.position.y &&
        std::int64_t(point.x) < std::int64_t(b.position.x) + b.size.width &&
        std::int64_t(point.y) < std::int64_t(b.position.y) + b.size.height)
      return d;
  }
  return std::nullopt;
}

std::expected<std::optional<Display>, std::string> GtkShell::window_display(
    std::string_view label) const {
  const GtkWin* w = find(label);
  if (w == nullptr) return std::unexpected(no_window(label));
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // A window that has no GDK window, or that lies on no monitor, has no display.
  if (gdk == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (monitor == nullptr) return std::nullopt;
  return describe(monitor, index_of(display, monitor));
}

std::expected<PointerPosition, std::string> GtkShell::pointer_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::unexpected(std::string("no pointer"));
  double x = 0;
  double y = 0;
  // The pointer is read in logical root-window coordinates and scaled by the root window's factor
  // to give physical pixels.
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
  return PointerPosition{x * scale, y * scale};
}

GdkMonitor* GtkShell::primary_monitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // An X server without a primary output (Xvfb) still has a first monitor.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

int GtkShell::index_of(GdkDisplay* display, GdkMonitor* monitor) {
  // An unknown monitor maps to 0, the same index as the first monitor.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  return 0;
}

Display GtkShell::describe(GdkMonitor* monitor, int index) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // Negative sizes are clamped to 0 before scaling; a 1920 by 1080 monitor at scale 2 becomes 3840
  // by 2160.
  auto physical = [scale](const GdkRectangle& r) {
    return PhysicalRect{{r.x * scale, r.y * scale},
                        {std::uint32_t(std::max(r.width, 0) * scale),
                         std::uint32_t(std::max(r.height, 0) * scale)}};
  };
  const char* model = gdk_monitor_get_model(monitor);
  // A monitor that reports no model is named by its index, for example "monitor 1".
  return Display{model != nullptr ? model : "monitor " + std::to_string(index), physical(geometry),
                 physical(work), double(scale)};
}

void GtkShell::resize_logical(GtkWin& w, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  // The hints are moved first: GTK keeps a resize within the current geometry hints, so a window
  // held at its old size would otherwise not change size.
  if (!w.record.resizable) hold_size(GTK_WINDOW(w.window), width, height);
  gtk_window_resize(GTK_WINDOW(w.window), width, height);
}

std::expected<void, std::string> GtkShell::create_window(const WindowRecord& record_in) {
  // Preconditions: the label is not empty, no window uses it yet, and the web context has been
  // built.
  if (record_in.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (window_exists(record_in.label))
    return std::unexpected("a window labelled " + record_in.label + " already exists");
  if (web_context_ == nullptr) return std::unexpected(std::string("the shell is not built"));

  auto w = std::make_unique<GtkWin>();
  w->record = record_in;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, record_in.title.c_str());
  // The size is rounded to the nearest pixel and is at least 1: 799.6 gives 800, and 0.3 gives 1.
  const int width = std::max(1, int(std::lround(record_in.width)));
  const int height = std::max(1, int(std::lround(record_in.height)));
  gtk_window_set_default_size(gw, width, height);
  if (!record_in.resizable) hold_size(gw, width, height);
  gtk_window_set_decorated(gw, record_in.decorations);
  gtk_window_set_keep_above(gw, record_in.always_on_top);
  // A single skip_taskbar flag hides the window from both the taskbar and the pager.
  gtk_window_set_skip_taskbar_hint(gw, record_in.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, record_in.skip_taskbar);
  gtk_window_set_accept_focus(gw, record_in.focusable);
  // Focus on mapping is asked for only when the window may take focus at all.
  gtk_window_set_focus_on_map(gw, record_in.focus && record_in.focusable);
  if (record_in.visible_on_all_workspaces) gtk_window_stick(gw);
  if (record_in.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (record_in.transparent) {
    // A screen with no RGBA visual returns null, and the window then keeps its default visual.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(clear_background_cb), nullptr);
  }

  auto* link = new ViewLink{this, record_in.label};
  // The link is owned by the window object and freed with its data; every handler below receives
  // this same pointer.
  g_object_set_data_full(G_OBJECT(window), "zuli-link", link,
                         [](gpointer data) { delete static_cast<ViewLink*>(data); });

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(record_in.label);
  const std::string pattern = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  // The bridge script runs at document start, in the top frame only, and only on pages that match
  // the app origin pattern.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  // The content manager keeps its own reference to the script.
  webkit_user_script_unref(user_script);
  // The "zuli" detail matches kHandlerName; the handler is registered in the default script world
  // (nullptr).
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
  // The view now holds the content manager, so this reference is released.
  g_object_unref(content);
  if (record_in.transparent) {
    // renew_clear_background applies this clear colour again after a page is reloaded.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy_cb), link);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_cb), link);
  g_signal_connect(view, "context-menu", G_CALLBACK(no_context_menu_cb), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated_cb), link);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed_cb), link);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_cb), link);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy_cb), link);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  w->window = window;
  w->view = view;
  // The page is the app origin followed by "/" and the record's url.
  const std::string page = std::string(kAppOrigin) + "/" + record_in.url;
  w->page = page;
  {
    std::lock_guard guard(windows_lock_);
    // The window is recorded before it is realised and its page is loaded, so that handlers
    // looking up its label find it.
    windows_.emplace(record_in.label, std::move(w));
  }
  // Realised now so that the window has its X11 window while hidden.
  gtk_widget_realize(window);
  // Loading starts whether or not the window is shown.
  webkit_web_view_load_uri(view, page.c_str());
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
  // The XID is recorded only when the window has one, which is on X11.
  if (auto xid = window_native_handle(record_in.label)) act.set("xid", *xid);
  record(std::move(act));
  return {};
}

}  // namespace zuli::gtk_internal
