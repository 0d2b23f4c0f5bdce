#include "shell/headless/headless_shell.hpp"

#include "json/json.hpp"
#include "shell/control_input.hpp"
#include "shell/tray_menu.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace zuli {
namespace {

std::string no_window(std::string_view label) {
  return "no window labelled " + std::string(label);
}

json::Value window_act(std::string_view kind, std::string_view label) {
  return json::Value::object({{"act", kind}, {"label", label}});
}

std::uint32_t to_extent(double value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::lround(value));
}

bool contains(const PhysicalRect& rect, std::int64_t x, std::int64_t y) {
  return x >= rect.position.x && y >= rect.position.y &&
         x < std::int64_t(rect.position.x) + rect.size.width &&
         y < std::int64_t(rect.position.y) + rect.size.height;
}

// A member of a control request as a number, if it is one.
std::optional<double> number_member(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->as_number();
}

std::optional<PhysicalRect> rect_of(const json::Value& value) {
  auto x = number_member(value, "x");
  auto y = number_member(value, "y");
  auto width = number_member(value, "width");
  auto height = number_member(value, "height");
  if (!x || !y || !width || !height || *width < 0 || *height < 0) return std::nullopt;
  return PhysicalRect{{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)},
                      {to_extent(*width), to_extent(*height)}};
}

json::Value display_json(const Display& d) {
  return json::Value::object({{"name", d.name},
                              {"x", d.bounds.position.x},
                              {"y", d.bounds.position.y},
                              {"width", d.bounds.size.width},
                              {"height", d.bounds.size.height},
                              {"scale", d.scale_factor}});
}

}  // namespace

// The scripted screen and the tray.
struct HeadlessShell::Screen {
  std::vector<HeadlessDisplay> displays = {
      {Display{"headless", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}, 1.0}, true}};
  std::optional<PointerPosition> pointer = PointerPosition{960, 540};
  std::vector<std::pair<std::string, std::string>> failures;
  std::optional<TrayMenu> tray;
  std::string tray_tooltip;
};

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
    if (options_.keep_acts || !built_) acts_.push_back(std::move(act));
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
    if (auto failed = failure("create_window")) return std::unexpected(*failed);
    Window window;
    window.record = record_in;
    window.visible = record_in.visible;
    window.handle = next_handle_++;
    double scale = 1.0;
    for (const auto& d : screen_->displays)
      if (d.primary) scale = d.display.scale_factor;
    window.geometry.inner = {to_extent(record_in.width * scale),
                             to_extent(record_in.height * scale)};
    window.geometry.outer = window.geometry.inner;
    windows_.push_back(std::move(window));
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
  return window != nullptr && window->visible && !failure("window_visible");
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
    if (auto failed = failure("show_window")) return std::unexpected(*failed);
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
  if (!window_exists(label)) return std::unexpected(no_window(label));
  if (auto failed = failure("focus_window")) return std::unexpected(*failed);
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

// --- window geometry, displays, pointer ---

std::optional<std::string> HeadlessShell::failure(std::string_view op) const {
  for (const auto& [name, error] : screen_->failures)
    if (name == op) return error;
  return std::nullopt;
}

void HeadlessShell::fail_operation(std::string op, std::optional<std::string> error) {
  std::lock_guard guard(windows_lock_);
  std::erase_if(screen_->failures, [&](const auto& f) { return f.first == op; });
  if (error) screen_->failures.emplace_back(std::move(op), std::move(*error));
}

void HeadlessShell::set_displays(std::vector<HeadlessDisplay> displays) {
  std::lock_guard guard(windows_lock_);
  screen_->displays = std::move(displays);
}

void HeadlessShell::set_pointer(std::optional<PointerPosition> pointer) {
  std::lock_guard guard(windows_lock_);
  screen_->pointer = pointer;
}

std::expected<void, std::string> HeadlessShell::set_window_geometry(std::string_view label,
                                                                    HeadlessGeometry geometry) {
  std::lock_guard guard(windows_lock_);
  Window* window = find_window(label);
  if (window == nullptr) return std::unexpected(no_window(label));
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
  if (Window* window = find_window(label)) window->minimized = minimized;
}

std::optional<Display> HeadlessShell::display_at_locked(PhysicalPosition point) const {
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
  auto d = display_at_locked({static_cast<std::int32_t>(g.position.x + g.outer.width / 2),
                              static_cast<std::int32_t>(g.position.y + g.outer.height / 2)});
  if (!d) d = display_at_locked(g.position);
  return d;
}

#undef ZULI_WINDOW_OR_FAIL

std::expected<std::vector<Display>, std::string> HeadlessShell::displays() const {
  std::lock_guard guard(windows_lock_);
  if (auto failed = failure("displays")) return std::unexpected(*failed);
  std::vector<Display> out;
  for (const auto& d : screen_->displays) out.push_back(d.display);
  return out;
}

std::expected<std::optional<Display>, std::string> HeadlessShell::primary_display() const {
  std::lock_guard guard(windows_lock_);
  if (auto failed = failure("primary_display")) return std::unexpected(*failed);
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
    const std::int64_t frame_w = std::int64_t(g.outer.width) - g.inner.width;
    const std::int64_t frame_h = std::int64_t(g.outer.height) - g.inner.height;
    g.inner = size;
    g.outer = {to_extent(double(size.width + frame_w)), to_extent(double(size.height + frame_h))};
  }
  record(json::Value::object({{"act", "window_resized"},
                              {"label", label},
                              {"width", size.width},
                              {"height", size.height}}));
  return {};
}

std::expected<void, std::string> HeadlessShell::center_window(std::string_view label) {
  PhysicalPosition position;
  {
    std::lock_guard guard(windows_lock_);
    Window* window = find_window(label);
    if (window == nullptr) return std::unexpected(no_window(label));
    if (auto failed = failure("center_window")) return std::unexpected(*failed);
    auto& g = window->geometry;
    std::optional<Display> d = display_at_locked(g.position);
    if (!d)
      for (const auto& candidate : screen_->displays)
        if (candidate.primary) d = candidate.display;
    if (!d) return std::unexpected(std::string("no display"));
    const auto& area = d->work_area;
    g.position = {static_cast<std::int32_t>(area.position.x +
                                            (std::int64_t(area.size.width) - g.outer.width) / 2),
                  static_cast<std::int32_t>(area.position.y +
                                            (std::int64_t(area.size.height) - g.outer.height) / 2)};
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
    window->record.visible_on_all_workspaces = all;
  }
  record(json::Value::object({{"act", "window_all_workspaces"}, {"label", label}, {"all", all}}));
  return {};
}

// --- tray and notifications ---

std::expected<void, std::string> HeadlessShell::create_tray(const TrayIcon& icon) {
  {
    std::lock_guard guard(windows_lock_);
    if (auto failed = failure("create_tray")) return std::unexpected(*failed);
    if (screen_->tray) return std::unexpected(std::string("the tray icon exists"));
    TrayMenu menu;
    for (const auto& item : icon.menu)
      if (auto added = menu.insert("", menu.items().size(), item); !added)
        return std::unexpected(added.error());
    screen_->tray = std::move(menu);
    screen_->tray_tooltip = icon.tooltip;
  }
  record(json::Value::object({{"act", "tray_created"},
                              {"id", icon.id},
                              {"tooltip", icon.tooltip},
                              {"image_bytes", icon.image_png.size()},
                              {"menu", menu_json(icon.menu)}}));
  return {};
}

std::optional<std::vector<MenuItem>> HeadlessShell::tray_menu() const {
  std::lock_guard guard(windows_lock_);
  if (!screen_->tray) return std::nullopt;
  return screen_->tray->items();
}

// Changes the tray menu under the lock and traces the act after it.
#define ZULI_TRAY_CHANGE(op, change, act)                                    \
  {                                                                          \
    std::lock_guard guard(windows_lock_);                                    \
    if (!screen_->tray) return std::unexpected(std::string("no tray icon")); \
    if (auto failed = failure(op)) return std::unexpected(*failed);          \
    if (auto changed = screen_->tray->change; !changed) return changed;      \
  }                                                                          \
  record(act);                                                               \
  return {};

std::expected<void, std::string> HeadlessShell::tray_insert_item(std::string_view parent_id,
                                                                 std::size_t position,
                                                                 const MenuItem& item){
    ZULI_TRAY_CHANGE("tray_insert_item", insert(parent_id, position, item),
                     json::Value::object({{"act", "tray_item_inserted"},
                                          {"parent", parent_id},
                                          {"position", position},
                                          {"item", menu_item_json(item)}}))}

std::expected<void, std::string> HeadlessShell::tray_remove_item(std::string_view id){
    ZULI_TRAY_CHANGE("tray_remove_item", remove(id),
                     json::Value::object({{"act", "tray_item_removed"}, {"id", id}}))}

std::expected<void, std::string> HeadlessShell::tray_set_text(std::string_view id,
                                                              std::string_view text){
    ZULI_TRAY_CHANGE("tray_set_text", set_text(id, text),
                     json::Value::object({{"act", "tray_item_text"}, {"id", id}, {"text", text}}))}

std::expected<void, std::string> HeadlessShell::tray_set_enabled(std::string_view id,
                                                                 bool enabled){ZULI_TRAY_CHANGE(
    "tray_set_enabled", set_enabled(id, enabled),
    json::Value::object({{"act", "tray_item_enabled"}, {"id", id}, {"enabled", enabled}}))}

std::expected<void, std::string> HeadlessShell::tray_set_checked(std::string_view id,
                                                                 bool checked){ZULI_TRAY_CHANGE(
    "tray_set_checked", set_checked(id, checked),
    json::Value::object({{"act", "tray_item_checked"}, {"id", id}, {"checked", checked}}))}
#undef ZULI_TRAY_CHANGE

std::expected<void, std::string> HeadlessShell::tray_set_tooltip(std::string_view text) {
  {
    std::lock_guard guard(windows_lock_);
    if (!screen_->tray) return std::unexpected(std::string("no tray icon"));
    if (auto failed = failure("tray_set_tooltip")) return std::unexpected(*failed);
    screen_->tray_tooltip = std::string(text);
  }
  record(json::Value::object({{"act", "tray_tooltip"}, {"text", text}}));
  return {};
}

std::expected<void, std::string> HeadlessShell::show_notification(std::string_view title,
                                                                  std::string_view body) {
  if (!has_plugin(ShellPlugin::Notification))
    return std::unexpected(std::string("the notification plug-in is not registered"));
  {
    std::lock_guard guard(windows_lock_);
    if (auto failed = failure("show_notification")) return std::unexpected(*failed);
  }
  record(json::Value::object({{"act", "notification"}, {"title", title}, {"body", body}}));
  return {};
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
    auto fd = open_trace_file(*options_.trace_path);
    if (!fd) return std::unexpected(fd.error());
    std::lock_guard guard(acts_lock_);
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
    if (!options_.keep_acts) std::vector<json::Value>().swap(acts_);
  }
  if (options_.control_path) {
    auto control = ControlInput::open(*options_.control_path,
                                      [this](std::string_view line) { handle_control_line(line); });
    if (!control) return std::unexpected(control.error());
    control_ = std::move(*control);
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
  } else if (word == "displays" || word == "pointer" || word == "window_geometry" ||
             word == "fail") {
    handle_screen_request(word, request, control_error);
  } else {
    control_error("unknown request " + word);
  }
}

void HeadlessShell::handle_screen_request(std::string_view word, const json::Value& request,
                                          const std::function<void(std::string)>& control_error) {
  if (word == "displays") {
    const json::Value* list = request.find("displays");
    if (list == nullptr || !list->is_array())
      return control_error("a displays request needs a \"displays\" list");
    std::vector<HeadlessDisplay> displays;
    for (const auto& item : list->as_array()) {
      auto bounds = rect_of(item);
      if (!bounds) return control_error("a display needs x, y, width and height");
      HeadlessDisplay d;
      d.display.bounds = *bounds;
      d.display.work_area = *bounds;
      if (const json::Value* area = item.find("work_area"); area != nullptr) {
        auto work = rect_of(*area);
        if (!work) return control_error("a work area needs x, y, width and height");
        d.display.work_area = *work;
      }
      if (auto scale = number_member(item, "scale")) {
        if (!(*scale > 0)) return control_error("a display's scale must be above 0");
        d.display.scale_factor = *scale;
      }
      if (const json::Value* name = item.find("name"); name != nullptr && name->is_string())
        d.display.name = name->as_string();
      if (const json::Value* primary = item.find("primary"); primary != nullptr)
        d.primary = primary->is_bool() && primary->as_bool();
      displays.push_back(std::move(d));
    }
    json::Value act = json::Value::object({{"act", "displays_set"}});
    json::Value shown = json::Value::array();
    for (const auto& d : displays) shown.as_array().push_back(display_json(d.display));
    act.set("displays", std::move(shown));
    set_displays(std::move(displays));
    record(std::move(act));
  } else if (word == "pointer") {
    auto x = number_member(request, "x");
    auto y = number_member(request, "y");
    if (x.has_value() != y.has_value()) return control_error("a pointer needs both x and y");
    set_pointer(x ? std::optional(PointerPosition{*x, *y}) : std::nullopt);
  } else if (word == "window_geometry") {
    const json::Value* label = request.find("label");
    auto rect = rect_of(request);
    if (label == nullptr || !label->is_string() || !rect)
      return control_error("a window_geometry request needs label, x, y, width and height");
    HeadlessGeometry g{rect->position, rect->size, rect->size};
    auto outer_w = number_member(request, "outer_width");
    auto outer_h = number_member(request, "outer_height");
    if (outer_w) g.outer.width = to_extent(*outer_w);
    if (outer_h) g.outer.height = to_extent(*outer_h);
    if (auto set = set_window_geometry(label->as_string(), g); !set)
      return control_error(set.error());
  } else if (word == "fail") {
    const json::Value* op = request.find("op");
    if (op == nullptr || !op->is_string()) return control_error("a fail request needs an \"op\"");
    const json::Value* error = request.find("error");
    fail_operation(op->as_string(), error != nullptr && error->is_string()
                                        ? std::optional(error->as_string())
                                        : std::nullopt);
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
    {
      // A click on a check item flips its check, as a desktop's menu does.
      std::lock_guard guard(windows_lock_);
      if (screen_->tray)
        if (const MenuItem* item = screen_->tray->find(item_id);
            item != nullptr && item->kind == MenuItemKind::Check)
          (void)screen_->tray->set_checked(item_id, !item->checked);
    }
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

void HeadlessShell::request_restart() {
  if (restart_claimed_.exchange(true)) return;
  // Recorded before it shows: whoever sees the request also finds its act.
  record(json::Value::object({{"act", "restart_requested"}}));
  restart_.store(true);
  request_exit(0);
}

bool HeadlessShell::restart_requested() const {
  return restart_.load();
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
