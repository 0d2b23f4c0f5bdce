// The bodies of the window commands that other modules serve: typing, keys and
// the clipboard, window visibility, the screen-view consent and remote access.
// The dispatcher reads each command's arguments and calls one of these
// interfaces; each module implements its interface and the program registers
// them together as one CommandBodies in the shell's managed state. A command
// whose interface is not registered answers kCommandNotAvailable.
//
// Where each body runs:
//   TypingCommands and KeyCommands, but not take_back_refused and copy_text:
//     one job on the runtime's blocking pool (they may block on the desktop);
//   every other body: the UI thread, inside the dispatcher.
// A body answers with a JSON value (an outcome word as a JSON string, null, an
// object) or an error text. A body that throws fails its call with a text and
// the program goes on; bodies should still answer with values.
#pragma once

#include "protocol/records_pointer_key.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

struct Core;

inline constexpr std::string_view kCommandNotAvailable = "not available";

// Typing into the focused application.
class TypingCommands {
 public:
  virtual ~TypingCommands() = default;
  // Blocking pool. Outcome word.
  virtual CommandResult type_text(Core& core, const std::string& utt_id, const std::string& text,
                                  std::optional<std::uint64_t> erase) = 0;
  virtual CommandResult type_again(Core& core, const std::string& utt_id,
                                   const std::string& text) = 0;
  virtual CommandResult retype_text(Core& core, const std::string& utt_id, const std::string& text,
                                    std::uint64_t erase) = 0;
  virtual CommandResult take_back(Core& core, const std::string& utt_id, std::uint64_t erase) = 0;
  // Blocking pool. {"editable": flag, "trusted": flag}.
  virtual CommandResult probe_focus(Shell& app, Core& core, const std::string& utt_id) = 0;
  // UI thread. null.
  virtual CommandResult take_back_refused(const std::string& utt_id, const std::string& reason) = 0;
};

// Keys, the pointer click and the clipboard.
class KeyCommands {
 public:
  virtual ~KeyCommands() = default;
  // Blocking pool. Outcome word.
  virtual CommandResult press_key(Core& core, protocol::PressKey key) = 0;
  virtual CommandResult press_enter(Core& core) = 0;
  // Blocking pool. {"outcome": word, "text": text or null}.
  virtual CommandResult press_copy(Core& core) = 0;
  // Blocking pool. null.
  virtual CommandResult pointer_click(Core& core) = 0;
  // UI thread. null, or the clipboard's error text.
  virtual CommandResult copy_text(const std::string& text) = 0;
};

// Window visibility (UI thread): null, or "unknown window" / "no such window".
class WindowCommands {
 public:
  virtual ~WindowCommands() = default;
  virtual CommandResult set_window_visible(Shell& app, const std::string& label, bool visible,
                                           bool focus) = 0;
};

// The screen-view consent (UI thread): the user's answer to whichever request
// waits; null.
class ScreenConsentCommands {
 public:
  virtual ~ScreenConsentCommands() = default;
  virtual CommandResult screen_consent_answer(Shell& app, bool allow) = 0;
};

// Remote access (UI thread).
class AwayCommands {
 public:
  virtual ~AwayCommands() = default;
  // [{"phone_id", "name", "approved_at"}...]; [] when the store cannot be read.
  virtual CommandResult away_phones_list(Core& core) = 0;
  // true or false, as the remote-access stop reports.
  virtual CommandResult away_stop(Shell& app, Core& core) = 0;
  // null, or an error text.
  virtual CommandResult away_phone_remove(Shell& app, Core& core, const std::string& phone_id) = 0;
  // null.
  virtual CommandResult away_notice_ok(Shell& app) = 0;
};

struct CommandBodies {
  std::shared_ptr<TypingCommands> typing;
  std::shared_ptr<KeyCommands> keys;
  std::shared_ptr<WindowCommands> windows;
  std::shared_ptr<ScreenConsentCommands> screen_consent;
  std::shared_ptr<AwayCommands> away;
};

}  // namespace zuli
