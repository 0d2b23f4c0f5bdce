// The headless shell's windows: records with a visible flag and a scripted
// geometry, the displays and pointer they are placed on, and the injected
// failures their questions answer with. Any thread: every window question and
// act runs under the window lock, and its act is traced after it.
#include "shell/headless/headless_shell.hpp"

#include "json/json.hpp"
#include "shell/headless/headless_shell_internal.hpp"
#include "shell/page_size.hpp"

#include <cstdint>

namespace zuli {

using headless_internal::no_window;
using headless_internal::to_extent;
using headless_internal::window_act;

namespace {

// Half-open: a point on the right or bottom edge lies outside, so adjacent displays never both
// claim it. The sums run in 64 bits because a position plus an unsigned width can pass the 32-bit
// range. E.g. with bounds (0,0) 1920x1080, x 1919 is inside and x 1920 is not.
bool contains(const PhysicalRect& rect, std::int64_t x, std::int64_t y) {
  return x >= rect.position.x && y >= rect.position.y &&
         x < std::int64_t(rect.position.x) + rect.size.width &&
         y < std::int64_t(rect.position.y) + rect.size.height;
}

}  // namespace

// --- windows ---

HeadlessShell::Window* HeadlessShell::find_window(std::string_view label) {
  // A linear scan by label under the caller's lock; the pointer stays valid only until windows_
  // next grows or shrinks.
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
    // The label checks come before the injected failure, so a scripted create_window error is seen
    // only for a request that would otherwise succeed.
    std::lock_guard guard(windows_lock_);
    if (record_in.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (find_window(record_in.label) != nullptr)
      return std::unexpected("a window labelled " + record_in.label + " already exists");
    if (auto failed = failure("create_window")) return std::unexpected(*failed);
    Window window;
    window.record = record_in;
    window.visible = record_in.visible;
    // Handles count up from next_handle_ and are not handed out again after a window closes.
    window.handle = next_handle_++;
    // Requested sizes are logical and are scaled by the primary display's factor: the last display
    // marked primary if several are, 1.0 if none is. E.g. 800x600 at 1.5 gives 1200x900 physical.
    double scale = 1.0;
    for (const auto& d : screen_->displays)
      if (d.primary) scale = d.display.scale_factor;
    window.geometry.inner = {to_extent(record_in.width * scale),
                             to_extent(record_in.height * scale)};
    // A new window has no frame: outer equals inner until set_window_geometry gives it one, and
    // set_window_size then keeps that difference.
    window.geometry.outer = window.geometry.inner;
    windows_.push_back(std::move(window));
  }
  // Traced after the lock is released, with the logical size as asked rather than the scaled one.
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
  // The answer is a plain bool, so an injected window_visible failure reads as not visible.
  return window != nullptr && window->visible && !failure("window_visible");
}

std::optional<WindowRecord> HeadlessShell::window_record(std::string_view label) const {
  std::lock_guard guard(windows_lock_);
  const Window* window = find_window(label);
  if (window == nullptr) return std::nullopt;
  // A copy of the record as created, plus any change to visible_on_all_workspaces; the visible
  // flag is kept apart, in the window.
  return window->record;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::vector<std::string> labels;
  std::lock_guard guard(windows_lock_);
  // Creation order: push_back appends and erase_if keeps the rest in place.
  for (const auto& window : windows_) labels.push_back(window.record.label);
  return labels;
}

std::expected<void, std::string> HeadlessShell::show_window(std::string_view label) {
  {
    std::lock_guard guard(windows_lock_);
    Window* window = find_window(label);
    if (window == nullptr) return std::unexpected(no_window(label));
    if (auto failed = failure("show_window")) return std::unexpected(*failed);
    // Showing leaves the minimized flag alone; the two states are separate here.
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
    if (auto failed = failure("hide_window")) return std::unexpected(*failed);
    window->visible = false;
  }
  record(window_act("window_hidden", label));
  return {};
}

std::expected<void, std::string> HeadlessShell::focus_window(std::string_view label) {
  // Focus keeps no state here: the act is only checked for a window and a scripted failure, then
  // traced.
  if (!window_exists(label)) return std::unexpected(no_window(label));
  if (auto failed = failure("focus_window")) return std::unexpected(*failed);
  record(window_act("window_focused", label));
  return {};
}

std::expected<void, std::string> HeadlessShell::close_window(std::string_view label) {
  // Close has no injected failure of its own; destroy_window does the removal, the trace and the
  // Destroyed event.
  if (!window_exists(label)) return std::unexpected(no_window(label));
  destroy_window(label);
  return {};
}

void HeadlessShell::destroy_window(std::string_view label) {
  {
    std::lock_guard guard(windows_lock_);
    // create_window keeps labels unique, so at most one window goes.
    std::erase_if(windows_, [&](const Window& w) { return w.record.label == label; });
  }
  record(window_act("window_closed", label));
  // The handler runs after the lock is released, so it may ask the shell about windows again.
  if (window_event_handler_)
    window_event_handler_(*this, label, WindowEvent{WindowEventKind::Destroyed, nullptr});
}

// --- window geometry, displays, pointer ---

std::optional<std::string> HeadlessShell::failure(std::string_view op) const {
  // Callers hold the window lock. The first entry for op wins, and fail_operation keeps at most
  // one entry per op.
  for (const auto& [name, error] : screen_->failures)
    if (name == op) return error;
  return std::nullopt;
}

// Replaces any scripted failure for op; passing nullopt only clears it, so op succeeds again.
void HeadlessShell::fail_operation(std::string op, std::optional<std::string> error) {
  std::lock_guard guard(windows_lock_);
  std::erase_if(screen_->failures, [&](const auto& f) { return f.first == op; });
  if (error) screen_->failures.emplace_back(std::move(op), std::move(*error));
}

void HeadlessShell::set_displays(std::vector<HeadlessDisplay> displays) {
  std::lock_guard guard(windows_lock_);
  // Windows are not moved: the new list only changes later display answers, scale factors and
  // centring.
  screen_->displays = std::move(displays);
}

void HeadlessShell::set_pointer(std::optional<PointerPosition> pointer) {
  std::lock_guard guard(windows_lock_);
  screen_->pointer = pointer;
}

std::expected<void, std::string> HeadlessShell::set_window_geometry(std::string_view label,
                                                                    HeadlessGeometry geometry) {
  // Unlike the window acts, this setter checks no injected failure and traces nothing.
  std::lock_guard guard(windows_lock_);
  Window* window = find_window(label);
  if (window == nullptr) return std::unexpected(no_window(label));
  // The whole geometry is replaced at once (inner, outer and position), so a frame exists only
  // where outer exceeds inner.
  window->geometry = geometry;
  return {};
}

std::optional<HeadlessGeometry> HeadlessShell::window_geometry(std::string_view label) const {
  std::lock_guard guard(windows_lock_);
  const Window* window = find_window(label);
  if (window == nullptr) return std::nullopt;
  return window->geometry;
}

bool HeadlessShell::window_minimized(std::string_view label) const {
  std::lock_guard guard(windows_lock_);
  const Window* window = find_window(label);
  return window != nullptr && window->minimized;
}

void HeadlessShell::set_window_minimized(std::string_view label, bool minimized) {
  std::lock_guard guard(windows_lock_);
  // An unknown label is ignored.
  if (Window* window = find_window(label)) window->minimized = minimized;
}

std::optional<Display> HeadlessShell::display_at_locked(PhysicalPosition point) const {
  // The first display, in list order, whose bounds hold the point; callers hold the lock.
  for (const auto& d : screen_->displays)
    if (contains(d.display.bounds, point.x, point.y)) return d.display;
  return std::nullopt;
}

// Every window question below: no such window, an injected failure, or the
// answer from the window's geometry.
#define ZULI_WINDOW_OR_FAIL(op)                                    \
  std::lock_guard guard(windows_lock_);                            \
  const Window* window = find_window(label);                       \
  if (window == nullptr) return std::unexpected(no_window(label)); \
  if (auto failed = failure(op)) return std::unexpected(*failed);

std::expected<double, std::string> HeadlessShell::window_scale_factor(
    std::string_view label) const {
  ZULI_WINDOW_OR_FAIL("window_scale_factor")
  const auto& g = window->geometry;
  // The display under the outer rectangle's centre gives the scale, else the one under its
  // top-left, else 1.0. E.g. position (1800,100) with outer 400x300 centres at (2000,250), which
  // is outside the default 1920x1080 display, so the top-left (1800,100) picks that display.
  auto d = display_at_locked({static_cast<std::int32_t>(g.position.x + g.outer.width / 2),
                              static_cast<std::int32_t>(g.position.y + g.outer.height / 2)});
  if (!d) d = display_at_locked(g.position);
  return d ? d->scale_factor : 1.0;
}

std::expected<PhysicalSize, std::string> HeadlessShell::window_outer_size(
    std::string_view label) const {
  ZULI_WINDOW_OR_FAIL("window_outer_size")
  return window->geometry.outer;
}

std::expected<PhysicalSize, std::string> HeadlessShell::window_inner_size(
    std::string_view label) const {
  ZULI_WINDOW_OR_FAIL("window_inner_size")
  return window->geometry.inner;
}

std::expected<PhysicalPosition, std::string> HeadlessShell::window_outer_position(
    std::string_view label) const {
  ZULI_WINDOW_OR_FAIL("window_outer_position")
  return window->geometry.position;
}

std::expected<std::uint64_t, std::string> HeadlessShell::window_native_handle(
    std::string_view label) const {
  ZULI_WINDOW_OR_FAIL("window_native_handle")
  return window->handle;
}

std::expected<std::optional<Display>, std::string> HeadlessShell::window_display(
    std::string_view label) const {
  ZULI_WINDOW_OR_FAIL("window_display")
  const auto& g = window->geometry;
  // Same choice as window_scale_factor; nullopt when neither point lies on a display.
  auto d = display_at_locked({static_cast<std::int32_t>(g.position.x + g.outer.width / 2),
                              static_cast<std::int32_t>(g.position.y + g.outer.height / 2)});
  if (!d) d = display_at_locked(g.position);
  return d;
}

#undef ZULI_WINDOW_OR_FAIL

std::expected<std::vector<Display>, std::string> HeadlessShell::displays() const {
  std::lock_guard guard(windows_lock_);
  // Display questions check only their own injected failure; the list itself may be empty.
  if (auto failed = failure("displays")) return std::unexpected(*failed);
  std::vector<Display> out;
  for (const auto& d : screen_->displays) out.push_back(d.display);
  return out;
}

std::expected<std::optional<Display>, std::string> HeadlessShell::primary_display() const {
  std::lock_guard guard(windows_lock_);
  if (auto failed = failure("primary_display")) return std::unexpected(*failed);
  // The first display marked primary; nullopt when none is.
  for (const auto& d : screen_->displays)
    if (d.primary) return d.display;
  return std::nullopt;
}

std::expected<std::optional<Display>, std::string> HeadlessShell::display_at(
    PhysicalPosition point) const {
  std::lock_guard guard(windows_lock_);
  if (auto failed = failure("display_at")) return std::unexpected(*failed);
  return display_at_locked(point);
}

std::expected<PointerPosition, std::string> HeadlessShell::pointer_position() const {
  std::lock_guard guard(windows_lock_);
  if (auto failed = failure("pointer_position")) return std::unexpected(*failed);
  // A pointer cleared by set_pointer(nullopt) is an error here, checked after any injected
  // failure.
  if (!screen_->pointer) return std::unexpected(std::string("no pointer"));
  return *screen_->pointer;
}

// The window acts: checked and applied under the lock, traced after it.
std::expected<void, std::string> HeadlessShell::set_window_position(std::string_view label,
                                                                    PhysicalPosition position) {
  {
    std::lock_guard guard(windows_lock_);
    Window* window = find_window(label);
    if (window == nullptr) return std::unexpected(no_window(label));
    if (auto failed = failure("set_window_position")) return std::unexpected(*failed);
    window->geometry.position = position;
  }
  record(json::Value::object(
      {{"act", "window_moved"}, {"label", label}, {"x", position.x}, {"y", position.y}}));
  return {};
}

std::expected<void, std::string> HeadlessShell::set_window_size(std::string_view label,
                                                                PhysicalSize size) {
  {
    std::lock_guard guard(windows_lock_);
    Window* window = find_window(label);
    if (window == nullptr) return std::unexpected(no_window(label));
    if (auto failed = failure("set_window_size")) return std::unexpected(*failed);
    auto& g = window->geometry;
    // The frame is outer less inner, and it is kept across the resize. E.g. outer 820x640 over
    // inner 800x600 is a 20x40 frame; a new inner of 1000x700 gives outer 1020x740.
    const std::int64_t frame_w = std::int64_t(g.outer.width) - g.inner.width;
    const std::int64_t frame_h = std::int64_t(g.outer.height) - g.inner.height;
    g.inner = size;
    // to_extent turns a negative sum into 0; such a sum can come from a scripted geometry whose
    // outer is smaller than its inner.
    g.outer = {to_extent(double(size.width + frame_w)), to_extent(double(size.height + frame_h))};
  }
  record(json::Value::object({{"act", "window_resized"},
                              {"label", label},
                              {"width", size.width},
                              {"height", size.height}}));
  return {};
}

void HeadlessShell::request_page_size(std::string label, double width, double height) {
  // Runs later on the main thread; each step below takes the lock itself, so the window may have
  // closed by then, and that is traced as a control_error.
  post_to_main([this, label = std::move(label), width, height] {
    auto size = page_size(width, height);
    auto scale = window_scale_factor(label);
    if (!size || !scale) {
      // A bad size is reported ahead of a missing window.
      record(json::Value::object(
          {{"act", "control_error"}, {"error", !size ? size.error() : scale.error()}}));
      return;
    }
    // E.g. a page size of 400x300 at scale 2 asks for an inner size of 800x600.
    const PhysicalSize inner = page_physical_size(*size, *scale);
    // set_window_size keeps the frame and can fail on its own injected failure, which is also
    // traced as a control_error.
    if (auto resized = set_window_size(label, inner); !resized) {
      record(json::Value::object({{"act", "control_error"}, {"error", resized.error()}}));
      return;
    }
    record(json::Value::object({{"act", "page_resized"},
                                {"label", label},
                                {"width", inner.width},
                                {"height", inner.height}}));
    // Hidden windows get no Resized event; an injected window_visible failure counts as hidden.
    if (window_event_handler_ && window_visible(label)) {
      WindowEvent resized{WindowEventKind::Resized, nullptr};
      resized.size = inner;
      window_event_handler_(*this, label, resized);
    }
  });
}

std::expected<void, std::string> HeadlessShell::center_window(std::string_view label) {
  PhysicalPosition position;
  {
    std::lock_guard guard(windows_lock_);
    Window* window = find_window(label);
    if (window == nullptr) return std::unexpected(no_window(label));
    if (auto failed = failure("center_window")) return std::unexpected(*failed);
    auto& g = window->geometry;
    // Centred on the display under the top-left corner, else on the primary one; with neither, the
    // window stays put and an error is returned.
    std::optional<Display> d = display_at_locked(g.position);
    if (!d)
      for (const auto& candidate : screen_->displays)
        if (candidate.primary) d = candidate.display;
    if (!d) return std::unexpected(std::string("no display"));
    const auto& area = d->work_area;
    // Centred in the work area, not the bounds, and in 64 bits so that an outer size wider than
    // the area gives a negative offset instead of an unsigned wrap. E.g. work area (0,0) 1920x1040
    // and outer 800x600 give (560,220).
    g.position = {static_cast<std::int32_t>(area.position.x +
                                            (std::int64_t(area.size.width) - g.outer.width) / 2),
                  static_cast<std::int32_t>(area.position.y +
                                            (std::int64_t(area.size.height) - g.outer.height) / 2)};
    // Copied out so that the trace after the lock reads no shared state.
    position = g.position;
  }
  record(json::Value::object(
      {{"act", "window_centered"}, {"label", label}, {"x", position.x}, {"y", position.y}}));
  return {};
}

std::expected<void, std::string> HeadlessShell::unminimize_window(std::string_view label) {
  {
    std::lock_guard guard(windows_lock_);
    Window* window = find_window(label);
    if (window == nullptr) return std::unexpected(no_window(label));
    if (auto failed = failure("unminimize_window")) return std::unexpected(*failed);
    // Only the flag clears; set_window_minimized sets it without a check or a trace.
    window->minimized = false;
  }
  record(window_act("window_unminimized", label));
  return {};
}

std::expected<void, std::string> HeadlessShell::set_window_ignore_cursor_events(
    std::string_view label, bool ignore) {
  {
    std::lock_guard guard(windows_lock_);
    Window* window = find_window(label);
    if (window == nullptr) return std::unexpected(no_window(label));
    if (auto failed = failure("set_window_ignore_cursor_events")) return std::unexpected(*failed);
    window->ignore_cursor_events = ignore;
  }
  record(json::Value::object(
      {{"act", "window_ignore_cursor_events"}, {"label", label}, {"ignore", ignore}}));
  return {};
}

std::expected<void, std::string> HeadlessShell::set_window_visible_on_all_workspaces(
    std::string_view label, bool all) {
  {
    std::lock_guard guard(windows_lock_);
    Window* window = find_window(label);
    if (window == nullptr) return std::unexpected(no_window(label));
    if (auto failed = failure("set_window_visible_on_all_workspaces"))
      return std::unexpected(*failed);
    // Kept in the record itself, so window_record reports it.
    window->record.visible_on_all_workspaces = all;
  }
  record(json::Value::object({{"act", "window_all_workspaces"}, {"label", label}, {"all", all}}));
  return {};
}

}  // namespace zuli
