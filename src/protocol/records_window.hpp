// Window actions: "window_do", "window_done".
#pragma once

#include "protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zuli::protocol {

// Fill a display with the window, or put it back where the last fill found it.
enum class WindowAction : std::uint8_t { Fill, Back };
ZULI_ENUM_WORDS(WindowAction, "window.fill", "window.back")

// Why a window action was not carried out.
enum class WindowReason : std::uint8_t {
  NoWindow,
  NotResizable,
  NoBack,
  NoPermission,
  NotAllowed,
  NotOpen,
  Locked,
  Failed,
  DesktopOffline,
};
ZULI_ENUM_WORDS(WindowReason, "no_window", "not_resizable", "no_back", "no_permission",
                "not_allowed", "not_open", "locked", "failed", "desktop_offline")

// `display` counts from 0 in the remote-access display order.
struct WindowDo {
  std::uint32_t seq = 0;
  WindowAction action = WindowAction::Fill;
  std::string view_id;
  std::uint32_t display = 0;
  bool operator==(const WindowDo&) const = default;
};
ZULI_RECORD(WindowDo, seq, action, view_id, display)

// The answer to one "window_do"; `reason` exactly when `ok` is false.
struct WindowDone {
  std::uint32_t seq = 0;
  bool ok = false;
  std::optional<WindowReason> reason;
  bool operator==(const WindowDone&) const = default;
};
ZULI_RECORD(WindowDone, seq, ok, reason)

}  // namespace zuli::protocol
