// The top-level windows of the desktop as the presenter layer needs them: the
// windows that look like a running slide show and the foreground window, with
// their rectangles. The list is built over WindowListPort, one method per
// system call; the Windows port (windows/) is built on Windows only, an X11
// port (x11/) serves X11 desktops, and SimWindowList is the scripted desktop of
// tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zuli {

// A window handle as a number; 0 is none.
using ListedWindowHandle = std::uint64_t;

// A window's rectangle as the system reports it (edges in physical pixels).
struct WindowBox {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const WindowBox&) const = default;
};

// A rectangle in physical desktop pixels.
struct WindowRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowRect&) const = default;
};

class WindowListPort {
 public:
  virtual ~WindowListPort() = default;
  // EnumWindows: the top-level windows, topmost first. A failed enumeration
  // gives what was collected before it failed.
  virtual std::vector<ListedWindowHandle> enum_windows() = 0;
  virtual bool is_window_visible(ListedWindowHandle window) = 0;
  // GetClassNameW into a buffer of `buffer_units` UTF-16 units: the units
  // returned (none on failure).
  virtual std::u16string get_class_name(ListedWindowHandle window, std::size_t buffer_units) = 0;
  // GetWindowRect; none when it fails.
  virtual std::optional<WindowBox> get_window_rect(ListedWindowHandle window) = 0;
  // GetForegroundWindow; 0 when no window has the foreground.
  virtual ListedWindowHandle get_foreground_window() = 0;
};

// The class of a slide show's full-screen window (compared exactly).
inline constexpr std::u16string_view kSlideShowClass = u"screenClass";
inline constexpr std::size_t kClassNameUnits = 64;

// One visible top-level window with whether it is a slide-show window.
struct ListedWindow {
  WindowRect rect;
  bool slide_show = false;
  bool operator==(const ListedWindow&) const = default;
};

WindowRect rect_of(const WindowBox& box);

// Appends the window when it is visible and its rectangle can be read.
// Always true (go on with the next window).
bool collect_window_rect(WindowListPort& port, ListedWindowHandle window,
                         std::vector<ListedWindow>& out);

// The candidate windows of a running show: the slide-show windows in
// z-order, then the foreground window.
std::vector<WindowRect> window_rects(WindowListPort& port);

// A desktop of scripted windows, topmost first; any thread may change it.
class SimWindowList final : public WindowListPort {
 public:
  struct Window {
    ListedWindowHandle handle = 0;
    std::u16string class_name;
    std::optional<WindowBox> box;  // none: GetWindowRect fails
    bool visible = true;
  };

  void set_windows(std::vector<Window> windows);
  void set_foreground(ListedWindowHandle window);

  std::vector<ListedWindowHandle> enum_windows() override;
  bool is_window_visible(ListedWindowHandle window) override;
  std::u16string get_class_name(ListedWindowHandle window, std::size_t buffer_units) override;
  std::optional<WindowBox> get_window_rect(ListedWindowHandle window) override;
  ListedWindowHandle get_foreground_window() override;

 private:
  const Window* find(ListedWindowHandle window) const;

  mutable std::mutex lock_;
  std::vector<Window> windows_;
  ListedWindowHandle foreground_ = 0;
};

}  // namespace zuli

namespace zuli {

// The port of this Windows desktop (windows/, built on Windows only).
std::shared_ptr<WindowListPort> make_windows_window_list_port();

}  // namespace zuli
