/*
 * Implements the send_message window command. It takes the `msg` argument, reads it as a UI
 * message and hands it to send_to_relay. The result is null, or the first error text met on the
 * way, in which case nothing is sent.
 */
#include "message_sink/send_message.hpp"

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "protocol/ui_message.hpp"
#include "shell/command_args.hpp"

#include <string>
#include <utility>

namespace zuli {

CommandResult send_message(Core& core, const json::Value& args) {
  auto msg = CommandArgs("send_message", args).value("msg");
  if (!msg) return std::unexpected(std::move(msg.error()));
  auto message = protocol::read_ui_message(*msg);
  if (!message) return std::unexpected(std::move(message.error()));
  send_to_relay(core, std::move(*message));
  return json::Value(nullptr);
}

CommandResult send_message(Shell& shell, const json::Value& args) {
  // This overload only resolves Core from the shell's managed state; without one it fails with
  // state_not_managed's text before reading any argument.
  auto core = shell.state<Core>();
  if (!core) return std::unexpected(state_not_managed("core", "send_message"));
  return send_message(*core, args);
}

}  // namespace zuli
