// The WindowListPort of a real Windows desktop: every method is the call it is
// named after. Built on Windows only.
#include <windows.h>

#include "window_list/window_list.hpp"

namespace zuli {
namespace {

// Handles travel as numbers through uintptr_t, so an HWND survives the round trip unchanged.
HWND hwnd(ListedWindowHandle h) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h));
}
ListedWindowHandle number(HWND h) {
  return static_cast<ListedWindowHandle>(reinterpret_cast<std::uintptr_t>(h));
}

// EnumWindows passes the address of the output vector as param; returning FALSE stops the
// enumeration early.
BOOL CALLBACK collect_handle(HWND window, LPARAM param) {
  auto* out = reinterpret_cast<std::vector<ListedWindowHandle>*>(param);
  try {
    out->push_back(number(window));
  } catch (...) {
    return FALSE;  // out of memory: keep what was collected
  }
  return TRUE;
}

class WindowsWindowListPort final : public WindowListPort {
 public:
  std::vector<ListedWindowHandle> enum_windows() override {
    std::vector<ListedWindowHandle> out;
    // On failure the error is read and dropped, and the handles gathered so far are returned.
    if (!EnumWindows(collect_handle, reinterpret_cast<LPARAM>(&out))) (void)GetLastError();
    return out;
  }
  bool is_window_visible(ListedWindowHandle window) override {
    return IsWindowVisible(hwnd(window)) != FALSE;
  }
  std::u16string get_class_name(ListedWindowHandle window, std::size_t buffer_units) override {
    // The buffer is sized before the zero check, so a zero-unit request allocates nothing and
    // returns empty.
    std::u16string buffer(buffer_units, u'\0');
    if (buffer_units == 0) return {};
    const int copied = GetClassNameW(hwnd(window), reinterpret_cast<LPWSTR>(buffer.data()),
                                     static_cast<int>(buffer_units));
    // GetClassNameW returns 0 on failure; otherwise it returns the units copied, without the
    // terminator, which the resize below drops.
    if (copied <= 0) return {};
    buffer.resize(static_cast<std::size_t>(copied));
    return buffer;
  }
  std::optional<WindowBox> get_window_rect(ListedWindowHandle window) override {
    RECT rect{};
    if (!GetWindowRect(hwnd(window), &rect)) {
      (void)GetLastError();
      return std::nullopt;
    }
    return WindowBox{rect.left, rect.top, rect.right, rect.bottom};
  }
  // A null HWND maps to 0, which stands for no foreground window.
  ListedWindowHandle get_foreground_window() override { return number(GetForegroundWindow()); }
};

}  // namespace

std::shared_ptr<WindowListPort> make_windows_window_list_port() {
  return std::make_shared<WindowsWindowListPort>();
}

}  // namespace zuli
