/*
 * Reads a JSON value from a window as a protocol message under the relay's reading rules, then
 * lets it through only when its kind is one of the eight that ui_may_send accepts.
 */
#include "protocol/ui_message.hpp"

#include <utility>

namespace zuli::protocol {

bool ui_may_send(MessageType type) {
  switch (type) {
    case MessageType::TermLearn:
    case MessageType::TermUnlearn:
    case MessageType::PracticeArm:
    case MessageType::Review:
    case MessageType::Inserted:
    case MessageType::Retyped:
    case MessageType::TimingMark:
    case MessageType::KeyResult:
      return true;
    default:
      return false;
  }
}

std::expected<Message, std::string> read_ui_message(const json::Value& value) {
  auto message = read_message_value(value);
  if (!message) return std::unexpected("not a protocol message: " + message.error().text);
  // A message that reads fine but has a refused kind gets the fixed kNotFromUiText instead of any
  // reader text.
  if (!ui_may_send(message->type())) return std::unexpected(std::string(kNotFromUiText));
  return std::move(*message);
}

}  // namespace zuli::protocol
