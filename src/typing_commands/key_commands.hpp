// The key, click and clipboard commands: press a key or Enter (or click) in
// the application in front for the phone, copy its selection to the phone,
// click, and put a text on the clipboard. Every key press, and the click that
// press_or_click may choose, passes the shared key limiter. Log target
// zuli_desktop_lib::commands, info level whatever the outcome.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "clipboard/clipboard.hpp"
#include "commands/command_bodies.hpp"
#include "platform/platform.hpp"
#include "util/clock.hpp"

namespace zuli {

inline constexpr std::chrono::milliseconds kClipboardPollStep{25};
inline constexpr std::chrono::milliseconds kClipboardDeadline{400};
// The longest copied text handed on to the phone, in characters.
inline constexpr std::size_t kLongestCopiedText = 20'000;

// Two actions are the same kind with equal fields.
bool input_action_eq(const InputAction& a, const InputAction& b);

struct CopyResult {
  std::string outcome;
  std::optional<std::string> text;
};

class DesktopKeyCommands final : public KeyCommands {
 public:
  DesktopKeyCommands(std::shared_ptr<Clipboard> clipboard,
                     std::shared_ptr<const Clock> clock = system_clock());

  CommandResult press_key(Core& core, protocol::PressKey key) override;
  CommandResult press_enter(Core& core) override;
  CommandResult press_copy(Core& core) override;
  CommandResult pointer_click(Core& core) override;
  CommandResult copy_text(const std::string& text) override;

  // Enter where typing went (or, with control on, a click where the pointer
  // may click): "pressed", "clicked", "failed", "not_allowed", "target_gone".
  std::string press_or_click(Core& core);
  // Presses Copy and waits up to 400 ms for the clipboard to change.
  CopyResult copy_selection(Core& core);

 private:
  // The action through the key limiter: "pressed" or "failed".
  std::string press_limited(Core& core, const InputAction& action);

  std::shared_ptr<Clipboard> clipboard_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace zuli
