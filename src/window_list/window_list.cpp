/*
 * Turns a WindowListPort's raw calls into the rectangles of a running show's candidate windows,
 * and provides SimWindowList, a locked in-memory desktop that answers the same calls. window_rects
 * walks enum_windows, filters each handle through collect_window_rect, and keeps only the
 * slide-show entries before adding the foreground window.
 */
#include "window_list/window_list.hpp"

namespace zuli {

// The subtraction is done in double, so extreme int32 edges cannot overflow; for example, left 10
// and right 110 give width 100.
WindowRect rect_of(const WindowBox& box) {
  return {static_cast<double>(box.left), static_cast<double>(box.top),
          static_cast<double>(box.right) - static_cast<double>(box.left),
          static_cast<double>(box.bottom) - static_cast<double>(box.top)};
}

bool collect_window_rect(WindowListPort& port, ListedWindowHandle window,
                         std::vector<ListedWindow>& out) {
  if (!port.is_window_visible(window)) return true;
  const std::u16string name = port.get_class_name(window, kClassNameUnits);
  // The class name is read into 64 units, so at most 63 units come back and a longer class is
  // compared truncated.
  const bool slide_show = name == kSlideShowClass;
  const std::optional<WindowBox> box = port.get_window_rect(window);
  // A visible window whose rectangle cannot be read is left out.
  if (!box) return true;
  out.push_back({rect_of(*box), slide_show});
  return true;
}

std::vector<WindowRect> window_rects(WindowListPort& port) {
  std::vector<ListedWindow> listed;
  // The result of collect_window_rect is ignored because it is always true.
  for (ListedWindowHandle window : port.enum_windows()) collect_window_rect(port, window, listed);
  std::vector<WindowRect> out;
  for (const ListedWindow& w : listed)
    if (w.slide_show) out.push_back(w.rect);
  // The foreground window is added without a visibility check, so a slide-show window that has the
  // foreground appears twice.
  if (const ListedWindowHandle front = port.get_foreground_window(); front != 0)
    if (auto box = port.get_window_rect(front)) out.push_back(rect_of(*box));
  return out;
}

void SimWindowList::set_windows(std::vector<Window> windows) {
  std::lock_guard guard(lock_);
  windows_ = std::move(windows);
}

void SimWindowList::set_foreground(ListedWindowHandle window) {
  std::lock_guard guard(lock_);
  foreground_ = window;
}

// Does not lock: every caller already holds lock_. With repeated handles, the first matching
// window wins.
const SimWindowList::Window* SimWindowList::find(ListedWindowHandle window) const {
  for (const Window& w : windows_)
    if (w.handle == window) return &w;
  return nullptr;
}

std::vector<ListedWindowHandle> SimWindowList::enum_windows() {
  std::lock_guard guard(lock_);
  std::vector<ListedWindowHandle> out;
  for (const Window& w : windows_) out.push_back(w.handle);
  return out;
}

bool SimWindowList::is_window_visible(ListedWindowHandle window) {
  std::lock_guard guard(lock_);
  const Window* w = find(window);
  return w != nullptr && w->visible;
}

std::u16string SimWindowList::get_class_name(ListedWindowHandle window, std::size_t buffer_units) {
  std::lock_guard guard(lock_);
  const Window* w = find(window);
  // Zero units return nothing; otherwise up to buffer_units - 1 units are returned, for example 4
  // units of "screenClass" give "scr".
  if (w == nullptr || buffer_units == 0) return {};
  // The buffer keeps room for the terminating zero.
  return w->class_name.substr(0, buffer_units - 1);
}

std::optional<WindowBox> SimWindowList::get_window_rect(ListedWindowHandle window) {
  std::lock_guard guard(lock_);
  const Window* w = find(window);
  if (w == nullptr) return std::nullopt;
  return w->box;
}

ListedWindowHandle SimWindowList::get_foreground_window() {
  std::lock_guard guard(lock_);
  return foreground_;
}

}  // namespace zuli
