/*
 * Maps each remote-input message type to its word through one switch; any other type falls to the
 * default and gives an empty view, and every view refers to a string literal.
 */
#include "protocol/away_input_kind.hpp"

namespace zuli::protocol {

std::string_view away_input_kind(MessageType type) {
  switch (type) {
    case MessageType::AwayTap:
      return "tap";
    case MessageType::AwayDrag:
      return "drag";
    case MessageType::AwayPoint:
      return "point";
    case MessageType::AwayScroll:
      return "scroll";
    case MessageType::AwayKey:
      return "key";
    case MessageType::AwayText:
      return "text";
    case MessageType::WindowDo:
      return "window";
    default:
      return "";
  }
}

}  // namespace zuli::protocol
