/*
 * Implements the two MessageSinks that reach both the phone and the windows. Phone-bound messages
 * go to send_to_relay with the sink's Core. Window-bound messages pass through the shell guard to
 * forward_message_to_ui, which encodes them and emits them to the controller window. AppSink keeps
 * its Core alive. WeakCoreSink locks its weak pointer for each message instead.
 */
#include "message_sink/app_sink.hpp"

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "core/shell_guard.hpp"
#include "shell/shell.hpp"
#include "util/log.hpp"

#include <utility>

namespace zuli {

void forward_message_to_ui(Shell& shell, const protocol::Message& message) {
  auto value = protocol::message_to_value(message);
  if (!value) {
    log::warn(log::kCommandsTarget, "cannot encode a relay message for the UI: {}", value.error());
    return;
  }
  // The window may not exist (yet); the message is then simply not shown.
  (void)shell.emit_to(kControllerWindow, kRelayMessageEvent, *value);
}

// Takes a guard for the shell from shell_guard and delegates, so both constructors store the same
// two members.
AppSink::AppSink(Shell& shell, std::shared_ptr<Core> core)
    : AppSink(shell_guard(shell), std::move(core)) {}

AppSink::AppSink(std::shared_ptr<ShellGuard> guard, std::shared_ptr<Core> core)
    : guard_(std::move(guard)), core_(std::move(core)) {}

void AppSink::queue_message(protocol::Message message) {
  send_to_relay(*core_, std::move(message));
}

void AppSink::forward_to_ui(const protocol::Message& message) {
  guard_->with([&message](Shell& shell) { forward_message_to_ui(shell, message); });
}

WeakCoreSink::WeakCoreSink(Shell& shell, std::weak_ptr<Core> core)
    : guard_(shell_guard(shell)), core_(std::move(core)) {}

void WeakCoreSink::queue_message(protocol::Message message) {
  // lock() yields null once the last owner has released Core, and the message is then dropped
  // without a log entry.
  if (auto core = core_.lock()) send_to_relay(*core, std::move(message));
}

void WeakCoreSink::forward_to_ui(const protocol::Message& message) {
  guard_->with([&message](Shell& shell) { forward_message_to_ui(shell, message); });
}

}  // namespace zuli
