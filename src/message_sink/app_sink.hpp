// The MessageSinks of code that reaches both the phone and the windows: the core
// loop, the phone-message dispatcher and the remote-access workers. Messages
// for the phone go through send_to_relay; messages for the dictation
// controller go to the window `controller` as the event "relay-message",
// carrying the message's window value.
#pragma once

#include "message_sink/message_sink.hpp"
#include "protocol/message.hpp"

#include <memory>
#include <string_view>

namespace zuli {

class Shell;
class ShellGuard;
struct Core;

inline constexpr std::string_view kControllerWindow = "controller";
inline constexpr std::string_view kRelayMessageEvent = "relay-message";

// Hands one message to the window `controller`. Never fails visibly: a message
// without a window value is logged at warn and dropped, an emit that fails (no
// such window) is dropped silently. Any thread.
void forward_message_to_ui(Shell& shell, const protocol::Message& message);

// Shared by reference count among its holders, workers among them that may
// outlive the shell: it reaches the windows through the shell's guard
// (core/shell_guard.hpp) and drops what it forwards once that closed.
class AppSink final : public MessageSink {
 public:
  // While the shell is alive.
  AppSink(Shell& shell, std::shared_ptr<Core> core);
  AppSink(std::shared_ptr<ShellGuard> guard, std::shared_ptr<Core> core);

  // To the phone; dropped while no relay link runs.
  void queue_message(protocol::Message message) override;
  // To the window `controller` (forward_message_to_ui).
  void forward_to_ui(const protocol::Message& message) override;

 private:
  std::shared_ptr<ShellGuard> guard_;
  std::shared_ptr<Core> core_;
};

// The AppSink of a worker that must not keep the program's Core alive: to the
// phone while that Core lives, to the windows while the shell's guard is open.
class WeakCoreSink final : public MessageSink {
 public:
  WeakCoreSink(Shell& shell, std::weak_ptr<Core> core);

  void queue_message(protocol::Message message) override;
  void forward_to_ui(const protocol::Message& message) override;

 private:
  std::shared_ptr<ShellGuard> guard_;
  std::weak_ptr<Core> core_;
};

}  // namespace zuli
