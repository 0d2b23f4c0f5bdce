// The application in front, as the focus probe (Platform::focused_target)
// reports it and an utterance remembers it. Plain data in a header of its own,
// so that records holding a target do not pull in the Platform interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuli {

using WindowHandle = std::uintptr_t;  // 0 is no window

// The application in front, remembered as the target of an utterance.
struct FocusTarget {
  std::string app{};  // executable file name of the foreground process; empty when unknown
  std::optional<std::vector<std::int32_t>> element_id{};  // UI Automation runtime id of the focus
  WindowHandle window = 0;
  std::uint32_t process_id = 0;  // 0 when no window is in front
  bool typeable = false;
  bool operator==(const FocusTarget&) const = default;
};

}  // namespace zuli
