// Remote input: "away_tap", "away_drag", "away_point", "away_scroll", "away_key", "away_text",
// "away_result". Positions are fractions 0..1 of one display, counted in the desktop's display
// order; the platform's input operation owns the mapping of key names and modifiers to keys.
#pragma once

#include "protocol/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zuli::protocol {

enum class TapKind : std::uint8_t { Click, Double, Right };
ZULI_ENUM_WORDS(TapKind, "click", "double", "right")

enum class KeyMod : std::uint8_t { Cmd, Opt, Ctrl, Shift };
ZULI_ENUM_WORDS(KeyMod, "cmd", "opt", "ctrl", "shift")

enum class AwayInputReason : std::uint8_t { NotOpen, Locked, Failed, DesktopOffline, NoFocus };
ZULI_ENUM_WORDS(AwayInputReason, "not_open", "locked", "failed", "desktop_offline", "no_focus")

// The keys a remote view may press. The punctuation keys are named by the
// character they type without Shift.
enum class AwayKeyName : std::uint8_t {
  Escape,
  Tab,
  Enter,
  Backspace,
  Delete,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Space,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  PreviousApp,  // switch back to the previous application; modifiers do not apply
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Digit0,
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
  Grave,
  Minus,
  Equal,
  LeftBracket,
  RightBracket,
  Backslash,
  Semicolon,
  Apostrophe,
  Comma,
  Period,
  Slash,
};
ZULI_ENUM_WORDS(AwayKeyName, "escape", "tab", "enter", "backspace", "delete", "up", "down", "left",
                "right", "home", "end", "page_up", "page_down", "space", "f1", "f2", "f3", "f4",
                "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "previous_app", "a", "b", "c",
                "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t",
                "u", "v", "w", "x", "y", "z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "`",
                "-", "=", "[", "]", "\\", ";", "'", ",", ".", "/")

// A click at a point.
struct AwayTap {
  std::string view_id;
  std::uint32_t display = 0;
  double x = 0;
  double y = 0;
  TapKind kind = TapKind::Click;
  bool operator==(const AwayTap&) const = default;
};
ZULI_RECORD(AwayTap, view_id, display, x, y, kind)

// A drag with the button held from (x0, y0) to (x1, y1) over `ms` milliseconds.
struct AwayDrag {
  std::string view_id;
  std::uint32_t display = 0;
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  std::uint32_t ms = 0;
  bool operator==(const AwayDrag&) const = default;
};
ZULI_RECORD(AwayDrag, view_id, display, x0, y0, x1, y1, ms)

// A pointer move without a click.
struct AwayPoint {
  std::string view_id;
  std::uint32_t display = 0;
  double x = 0;
  double y = 0;
  bool operator==(const AwayPoint&) const = default;
};
ZULI_RECORD(AwayPoint, view_id, display, x, y)

// A wheel turn at a point; `dx` and `dy` are fractions of the display's size.
struct AwayScroll {
  std::string view_id;
  std::uint32_t display = 0;
  double x = 0;
  double y = 0;
  double dx = 0;
  double dy = 0;
  bool operator==(const AwayScroll&) const = default;
};
ZULI_RECORD(AwayScroll, view_id, display, x, y, dx, dy)

// One key with modifiers, pressed `repeat` times (absent: once). A missing
// `mods` reads as no modifiers; a modifier named twice counts once when
// pressed, but the list keeps what was received.
struct AwayKey {
  std::uint32_t seq = 0;
  std::string view_id;
  AwayKeyName key = AwayKeyName::Escape;
  DefaultedList<KeyMod> mods;
  std::optional<std::uint32_t> repeat;
  bool operator==(const AwayKey&) const = default;
};
ZULI_RECORD(AwayKey, seq, view_id, key, mods, repeat)

// A text to type into the focused application.
struct AwayText {
  std::uint32_t seq = 0;
  std::string view_id;
  std::string text;
  bool operator==(const AwayText&) const = default;
};
ZULI_RECORD(AwayText, seq, view_id, text)

// The answer to one "away_key" or "away_text"; `reason` is set exactly when
// `ok` is false.
struct AwayResult {
  std::uint32_t seq = 0;
  bool ok = false;
  std::optional<AwayInputReason> reason;
  bool operator==(const AwayResult&) const = default;
};
ZULI_RECORD(AwayResult, seq, ok, reason)

}  // namespace zuli::protocol
