#include "message_sink/send_message.hpp"

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "protocol/ui_message.hpp"

#include <string>
#include <utility>

namespace zuli {

CommandResult send_message(Core& core, const json::Value& args) {
  const json::Value* msg = args.find("msg");
  if (msg == nullptr)
    return std::unexpected(std::string(
        "invalid args `msg` for command `send_message`: command send_message missing required "
        "key msg"));
  auto message = protocol::read_ui_message(*msg);
  if (!message) return std::unexpected(std::move(message.error()));
  send_to_relay(core, std::move(*message));
  return json::Value(nullptr);
}

CommandResult send_message(Shell& shell, const json::Value& args) {
  auto core = shell.state<Core>();
  if (!core)
    return std::unexpected(
        std::string("state not managed for field `state` on command `send_message`. You must call "
                    "`.manage()` before using this command"));
  return send_message(*core, args);
}

}  // namespace zuli
