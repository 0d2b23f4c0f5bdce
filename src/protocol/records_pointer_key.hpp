// Mouse control, pointer and keys: "remote_state", "set_remote", "pointer_move", "pointer_click",
// "pointer_button", "pointer_stream", "type_again", "pointer_scroll", "key_press", "key_result".
#pragma once

#include "protocol/enum_read.hpp"
#include "protocol/record.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zuli::protocol {

// The five keys a phone may press.
enum class PressKey : std::uint8_t { Enter, Back, Forward, Copy, Paste };
ZULI_ENUM_WORDS(PressKey, "enter", "back", "forward", "copy", "paste")

enum class PointerButtonName : std::uint8_t { Left };
ZULI_ENUM_WORDS(PointerButtonName, "left")

// Why a key press failed.
enum class KeyReason : std::uint8_t { NotAllowed, TargetGone, StillTyping, DesktopOffline, Failed };
ZULI_ENUM_WORDS(KeyReason, "not_allowed", "target_gone", "still_typing", "desktop_offline",
                "failed")

// What a successful "enter" did: pressed Enter, or clicked under the pointer.
enum class KeyAction : std::uint8_t { Enter, Click };
ZULI_ENUM_WORDS(KeyAction, "enter", "click")

// Whether mouse control or presentation is on.
struct RemoteState {
  bool allowed = false;
  bool operator==(const RemoteState&) const = default;
};
ZULI_RECORD(RemoteState, allowed)

// The phone asks to switch mouse control on or off.
struct SetRemote {
  bool allowed = false;
  bool operator==(const SetRemote&) const = default;
};
ZULI_RECORD(SetRemote, allowed)

// A pointer displacement in screen pixels (right and down are positive).
struct PointerMove {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const PointerMove&) const = default;
};
ZULI_RECORD(PointerMove, dx, dy)

struct PointerClick {
  PointerButtonName button = PointerButtonName::Left;
  bool operator==(const PointerClick&) const = default;
};
ZULI_RECORD(PointerClick, button)

// Presses (`down` true) or releases the button where the pointer is.
struct PointerButton {
  PointerButtonName button = PointerButtonName::Left;
  bool down = false;
  bool operator==(const PointerButton&) const = default;
};
ZULI_RECORD(PointerButton, button, down)

// A run of pointer moves begins (`on` true) or ends.
struct PointerStream {
  bool on = false;
  bool operator==(const PointerStream&) const = default;
};
ZULI_RECORD(PointerStream, on)

// Type an utterance's text afresh at the focus.
struct TypeAgain {
  std::string utt_id;
  std::string text;
  bool operator==(const TypeAgain&) const = default;
};
ZULI_RECORD(TypeAgain, utt_id, text)

// Wheel notches; positive scrolls down.
struct PointerScroll {
  std::int32_t dy = 0;
  bool operator==(const PointerScroll&) const = default;
};
ZULI_RECORD(PointerScroll, dy)

struct KeyPress {
  PressKey key = PressKey::Enter;
  std::uint32_t seq = 0;
  bool operator==(const KeyPress&) const = default;
};
ZULI_RECORD(KeyPress, key, seq)

// The answer to one "key_press": `reason` when `ok` is false, `action` with a
// successful "enter", `text` with a successful "copy" that got new text.
struct KeyResult {
  PressKey key = PressKey::Enter;
  std::uint32_t seq = 0;
  bool ok = false;
  std::optional<KeyReason> reason;
  std::optional<KeyAction> action;
  std::optional<std::string> text;
  bool operator==(const KeyResult&) const = default;
};
ZULI_RECORD(KeyResult, key, seq, ok, reason, action, text)

// A key name as the phone and the windows give it, compared exactly.
inline std::expected<PressKey, std::string> read_press_key_name(std::string_view name) {
  return read_enum_name<PressKey>(name);
}

// The reason word of a failed press in "key_result": the outcome word of the
// key handling when it is a KeyReason word, "failed" for any other word.
constexpr KeyReason key_reason_for_outcome(std::string_view outcome) {
  return enum_from_word<KeyReason>(outcome).value_or(KeyReason::Failed);
}

// The key's name in log lines: "Enter", "Back", "Forward", "Copy", "Paste".
constexpr std::string_view press_key_display_name(PressKey key) {
  switch (key) {
    case PressKey::Enter:
      return "Enter";
    case PressKey::Back:
      return "Back";
    case PressKey::Forward:
      return "Forward";
    case PressKey::Copy:
      return "Copy";
    case PressKey::Paste:
      return "Paste";
  }
  return "";
}

}  // namespace zuli::protocol
