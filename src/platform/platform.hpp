// Platform: the one object through which the program touches the application
// in front: the focus probe, typing, key and pointer input, and hooks for other
// desktop systems. Core holds one for the whole run; any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/focus_target.hpp"
#include "util/clock.hpp"

namespace zuli {

// Kind of text target the focus probe found. The names are the ones the
// probe's log lines print.
enum class TargetKind : std::uint8_t {
  SingleLine = 0,  // one-line edit field or editable combo box: line breaks become spaces
  MultiLine = 1,   // multi-line edit field or editable document: line breaks become Enter
  BareCaret = 2,   // a window with a caret and no editable element (consoles and the like)
};
std::string_view target_kind_name(TargetKind kind);

// Outcome of one typing.
enum class TypeOutcome : std::uint8_t { typed = 0, no_focus = 1, app_changed = 2, untrusted = 3 };
std::string_view outcome_word(TypeOutcome outcome);

struct TypeReport {
  TypeOutcome outcome = TypeOutcome::typed;
  std::optional<std::string> role{};        // never set on Windows
  std::optional<std::string> target_app{};  // the target's app, absent when empty
  std::optional<std::string> reason{};      // the outcome word unless typed
  std::string method = "keys";
  std::uint64_t ms = 0;
  bool ok = false;
  bool operator==(const TypeReport&) const = default;
};

// One key or pointer action for send_input. The kind numbers are fixed.
enum class InputKind : std::uint8_t {
  Move = 0,
  Click = 1,
  Button = 2,
  Stream = 3,
  Wheel = 4,
  Scroll = 5,
  Enter = 6,
  Back = 7,
  Forward = 8,
  Copy = 9,
  Paste = 10,
  NextSlide = 11,
  PreviousSlide = 12,
  FirstSlide = 13,
  LastSlide = 14,
  GoToSlide = 15,
  StartShow = 16,
  StopShow = 17,
  MoveTo = 18,
  DoubleClick = 19,
  RightClick = 20,
  DragPress = 21,
  DragTo = 22,
  DragRelease = 23,
  RemoteKey = 24,
};

// The presentation application a show is started for (StartShow's byte).
enum class PresentationApp : std::uint8_t { PowerPoint = 0, Keynote = 1, Chromium = 2 };
std::string_view presentation_app_name(PresentationApp app);

struct InputAction {
  InputKind kind = InputKind::Click;
  // Button: 1 down, 0 up. Stream: 1 on, 0 off. StartShow: a PresentationApp.
  std::uint8_t flag = 0;
  std::uint16_t slide = 0;  // GoToSlide
  // Move and Scroll: dx, dy. MoveTo and DragTo: x, y. Wheel: notches in a.
  std::int32_t a = 0;
  std::int32_t b = 0;
  // RemoteKey: the key's position in the remote-access key list and its modifiers.
  std::uint8_t remote_key = 0;
  bool cmd = false, opt = false, ctrl = false, shift = false;

  static InputAction move(std::int32_t dx, std::int32_t dy) {
    return {.kind = InputKind::Move, .a = dx, .b = dy};
  }
  static InputAction button(bool down) {
    return {.kind = InputKind::Button, .flag = std::uint8_t(down)};
  }
  static InputAction stream(bool on) {
    return {.kind = InputKind::Stream, .flag = std::uint8_t(on)};
  }
  static InputAction wheel(std::int32_t notches) {
    return {.kind = InputKind::Wheel, .a = notches};
  }
  static InputAction go_to_slide(std::uint16_t n) {
    return {.kind = InputKind::GoToSlide, .slide = n};
  }
  static InputAction start_show(PresentationApp app) {
    return {.kind = InputKind::StartShow, .flag = static_cast<std::uint8_t>(app)};
  }
  static InputAction of(InputKind kind) { return {.kind = kind}; }
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The operations, in their fixed order.
  virtual bool accessibility_granted() = 0;
  virtual void request_accessibility() = 0;
  virtual FocusTarget focused_target() = 0;
  virtual WindowHandle foreground_window() = 0;
  virtual std::optional<std::vector<std::int32_t>> focused_element() = 0;
  virtual std::optional<std::string> foreground_app_id() = 0;
  virtual std::optional<std::string> foreground_window_title() = 0;
  // May Enter go into the focus? Yes, no, or unknown (none).
  virtual std::optional<bool> enter_target_state() = 0;
  // Is the element under the pointer clickable? Yes, no, or unknown (none).
  virtual std::optional<bool> pointer_target_clickable() = 0;
  virtual TypeOutcome type_into(const FocusTarget& target, std::string_view text) = 0;
  virtual TypeOutcome retype_into(const FocusTarget& target, std::uint64_t erase,
                                  std::string_view text) = 0;
  virtual TypeReport type_into_reported(const FocusTarget& target, std::string_view text) = 0;
  virtual TypeReport retype_into_reported(const FocusTarget& target, std::uint64_t erase,
                                          std::string_view text) = 0;
  // True when the action was NOT carried out.
  virtual bool send_input(const InputAction& action) = 0;
  virtual bool handles_slide_keys() = 0;
  // 0: not handled (the caller presses the key itself).
  virtual std::uint8_t handle_slide_key(std::uint8_t action, Clock::Mono deadline) = 0;
  virtual void ink_changed() = 0;
};

// Which presentation application is in front, from the foreground
// application's identity and, for browsers, its window title. None when no
// presentation application is recognised.
std::optional<PresentationApp> presentation_app_kind(Platform& platform);

}  // namespace zuli
