/*
 * Carries out the phone's key commands on the desktop: Enter or click, copy, back, forward, paste,
 * pointer clicks and clipboard writes. Most key and click commands work only while remote control
 * or presentation is on. Key presses go through press_limited, which applies the rate limit and
 * notes input, and answer with a word such as "pressed", "clicked", "failed" or "not_allowed".
 * Copy presses the copy chord, then polls the clipboard's sequence number with the injected
 * clock's sleeps until it changes or kClipboardDeadline passes.
 */
#include "typing_commands/key_commands.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "core/core.hpp"
#include "input_clock/input_clock.hpp"
#include "json/utf8.hpp"
#include "remote_control/remote_control.hpp"
#include "util/log.hpp"
#include "utterance/current_utterance.hpp"

namespace zuli {
namespace {

// Either remote control or presentation is enough to allow input.
bool control_on(const Core& core) {
  return core.remote_control_on.load() || core.presentation_on.load();
}

// Ctrl+Insert: Windows' copy chord, taken by more applications than Ctrl+C.
InputAction copy_action() {
  return InputAction::of(InputKind::Copy);
}

long long whole_ms(std::chrono::nanoseconds elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

// Compares only the fields each kind uses; kinds not listed are equal whenever the kinds match.
bool input_action_eq(const InputAction& a, const InputAction& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case InputKind::Move:
    case InputKind::Scroll:
    case InputKind::MoveTo:
    case InputKind::DragTo:
      return a.a == b.a && a.b == b.b;
    case InputKind::Wheel:
      return a.a == b.a;
    case InputKind::Button:
    case InputKind::Stream:
    case InputKind::StartShow:
      return a.flag == b.flag;
    case InputKind::GoToSlide:
      return a.slide == b.slide;
    case InputKind::RemoteKey:
      return a.remote_key == b.remote_key && a.cmd == b.cmd && a.opt == b.opt && a.ctrl == b.ctrl &&
             a.shift == b.shift;
    default:
      return true;
  }
}

DesktopKeyCommands::DesktopKeyCommands(std::shared_ptr<Clipboard> clipboard,
                                       std::shared_ptr<const Clock> clock)
    : clipboard_(std::move(clipboard)), clock_(std::move(clock)) {}

// Gives "failed" both when the rate allowance refuses, which is tallied as limited, and when the
// platform does not carry the action out. Only a carried-out press notes input.
std::string DesktopKeyCommands::press_limited(Core& core, const InputAction& action) {
  if (!core.remote_control_state->remote_key_allowed(clock_->now())) {
    core.remote_control_state->remote_tally(RemoteTally::limited);
    return "failed";
  }
  if (core.platform->send_input(action)) return "failed";  // true: not carried out
  core.input_clock->note_input();
  return "pressed";
}

std::string DesktopKeyCommands::press_or_click(Core& core) {
  // With control on, the action stays Click unless the target is not known to be clickable and the
  // platform reports an Enter target; then it is Enter.
  InputAction action = InputAction::of(InputKind::Click);
  if (control_on(core)) {
    if (core.platform->pointer_target_clickable() == true)
      action = InputAction::of(InputKind::Click);
    else if (core.platform->enter_target_state() == true)
      action = InputAction::of(InputKind::Enter);
  } else {
    // Enter may only go where the last typing went.
    std::optional<FocusTarget> last;
    {
      std::lock_guard guard(core.utterance.lock);
      last = core.utterance.value.last_typing;
    }
    if (!last) {
      log::info(log::kCommandsTarget, "enter: not_allowed");
      return "not_allowed";
    }
    const WindowHandle foreground = core.platform->foreground_window();
    // A last typing target without an element id counts as gone.
    bool same = last->element_id.has_value() && foreground == last->window;
    if (same) {
      auto element = core.platform->focused_element();
      same = element && *element == *last->element_id;
    }
    if (!same) {
      log::info(log::kCommandsTarget, "enter: target_gone");
      return "target_gone";
    }
    action = InputAction::of(InputKind::Enter);
  }
  std::string word = press_limited(core, action);
  // A carried-out Click is reported as "clicked"; only Enter keeps "pressed".
  if (word == "pressed" && !input_action_eq(action, InputAction::of(InputKind::Enter)))
    word = "clicked";
  log::info(log::kCommandsTarget, "enter: {}", word);
  return word;
}

CopyResult DesktopKeyCommands::copy_selection(Core& core) {
  if (!control_on(core)) return {"not_allowed", std::nullopt};
  // The sequence number is read before the press, so any clipboard change after it counts.
  const std::uint32_t before = clipboard_->sequence_number();
  if (press_limited(core, copy_action()) == "failed") {
    log::info(log::kCommandsTarget, "key Copy: failed");
    return {"failed", std::nullopt};
  }
  // The elapsed time counts the sleeps, not the clock.
  const auto deadline_passed = [](std::chrono::nanoseconds elapsed) {
    // True once elapsed has reached the deadline: elapsed above the deadline minus one nanosecond.
    return elapsed > kClipboardDeadline - std::chrono::nanoseconds(1);
  };
  std::chrono::nanoseconds elapsed{0};
  bool changed = false;
  std::optional<std::string> text;
  for (;;) {
    // Once a change is seen it is not checked again; the loop then only retries reading.
    if (!changed) changed = clipboard_->sequence_number() != before;
    if (!changed) {
      if (deadline_passed(elapsed)) {
        log::info(log::kCommandsTarget, "key Copy: pressed, clipboard unchanged after {} ms",
                  whole_ms(elapsed));
        return {"failed", std::nullopt};
      }
    } else {
      ClipboardText read = clipboard_->read_text(kLongestCopiedText);
      if (read.kind == ClipboardText::Kind::text) {
        text = std::move(read.text);
        break;
      }
      // Other read kinds are retried until the deadline and then end as "pressed" with no text.
      if (read.kind == ClipboardText::Kind::too_long) break;  // dropped; the copy still counts
      if (deadline_passed(elapsed)) break;
    }
    clock_->sleep_for(kClipboardPollStep);
    elapsed += kClipboardPollStep;
  }
  log::info(log::kCommandsTarget,
            "key Copy: pressed, clipboard changed after {} ms, {} chars to the phone",
            whole_ms(elapsed), text ? utf8_char_count(*text) : 0);
  return {"pressed", std::move(text)};
}

// Enter and Copy delegate. Copy's text is dropped here; only its outcome word is returned.
CommandResult DesktopKeyCommands::press_key(Core& core, protocol::PressKey key) {
  InputAction action;
  switch (key) {
    case protocol::PressKey::Enter:
      return json::Value(press_or_click(core));
    case protocol::PressKey::Copy:
      return json::Value(copy_selection(core).outcome);
    case protocol::PressKey::Back:
      action = InputAction::of(InputKind::Back);
      break;
    case protocol::PressKey::Forward:
      action = InputAction::of(InputKind::Forward);
      break;
    case protocol::PressKey::Paste:
      action = InputAction::of(InputKind::Paste);
      break;
  }
  // Back, Forward and Paste need control on and then go through the rate limit.
  const std::string word = control_on(core) ? press_limited(core, action) : "not_allowed";
  log::info(log::kCommandsTarget, "key {}: {}", protocol::press_key_display_name(key), word);
  return json::Value(word);
}

CommandResult DesktopKeyCommands::press_enter(Core& core) {
  return json::Value(press_or_click(core));
}

CommandResult DesktopKeyCommands::press_copy(Core& core) {
  CopyResult copy = copy_selection(core);
  json::Value text = copy.text ? json::Value(std::move(*copy.text)) : json::Value(nullptr);
  return json::Value::object({{"outcome", std::move(copy.outcome)}, {"text", std::move(text)}});
}

// Always answers null; the outcome goes only to the tallies: ignored, not_applied or clicks. Only
// a carried-out click notes remote input, with the clock's time.
CommandResult DesktopKeyCommands::pointer_click(Core& core) {
  auto& remote = *core.remote_control_state;
  if (!control_on(core)) {
    remote.remote_tally(RemoteTally::ignored);
    return json::Value(nullptr);
  }
  if (core.platform->send_input(InputAction::of(InputKind::Click))) {
    remote.remote_tally(RemoteTally::not_applied);
    return json::Value(nullptr);
  }
  core.input_clock->note_remote_input(clock_->now());
  remote.remote_tally(RemoteTally::clicks);
  return json::Value(nullptr);
}

// Characters are counted before the write. A write error is passed back unchanged and nothing is
// logged for it.
CommandResult DesktopKeyCommands::copy_text(const std::string& text) {
  const std::size_t chars = utf8_char_count(text);
  if (auto written = clipboard_->write_text(text); !written)
    return std::unexpected(std::move(written.error()));
  log::info(log::kCommandsTarget, "copied {} chars", chars);
  return json::Value(nullptr);
}

}  // namespace zuli
