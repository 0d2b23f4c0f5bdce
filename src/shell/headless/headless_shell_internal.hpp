// What the headless shell's files share, private to this folder: the scripted
// screen and tray (guarded by the shell's window lock) and the small helpers
// its acts and answers are made with. The helpers hold no state; any thread.
#pragma once

#include "json/value.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/tray_menu.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuli {

// The scripted screen and the tray.
struct HeadlessShell::Screen {
  std::vector<HeadlessDisplay> displays = {
      {Display{"headless", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}, 1.0}, true}};
  std::optional<PointerPosition> pointer = PointerPosition{960, 540};
  std::vector<std::pair<std::string, std::string>> failures;
  std::optional<TrayMenu> tray;
  std::string tray_tooltip;
};

namespace headless_internal {

inline std::string no_window(std::string_view label) {
  return "no window labelled " + std::string(label);
}

inline json::Value window_act(std::string_view kind, std::string_view label) {
  return json::Value::object({{"act", kind}, {"label", label}});
}

inline std::uint32_t to_extent(double value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::lround(value));
}

}  // namespace headless_internal
}  // namespace zuli
