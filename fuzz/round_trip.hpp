// The property every frame keeps, shared by the fuzz target and the corpus
// replay test: reading gives a message or an error and never brings the
// process down; a message that reads writes back to a text that reads again
// to the same message and the same text. Its window value holds the members
// of that text in name order (every object, nested ones and kept JSON
// included), and reads back to a message whose window value is the same: the
// window side is compared with the window side, since kept JSON keeps its
// received order on the wire only.
#pragma once

#include "json/json.hpp"
#include "protocol/message.hpp"

#include <string>
#include <string_view>

namespace zuli::fuzz {

// A wire text as a window sees it: every object's members ordered by name.
inline std::string in_window_order(std::string_view wire_text) {
  auto value = json::parse(wire_text);
  if (!value) return "unreadable: " + value.error().text;
  json::sort_members_by_name(*value);
  return json::write(*value);
}

// Empty when the frame keeps the property, otherwise what went wrong.
inline std::string round_trip_fault(std::string_view frame) {
  using protocol::message_to_value;
  using protocol::read_message;
  using protocol::write_message;
  auto message = read_message(frame);
  if (!message) {
    if (message.error().text.empty()) return "a refusal without a text";
    return {};
  }
  auto text = write_message(*message);
  if (!text) return "a message that reads cannot be written: " + text.error();
  auto again = read_message(*text);
  if (!again) return "the written text does not read: " + again.error().text + "\n" + *text;
  auto text_again = write_message(*again);
  if (!text_again || *text_again != *text)
    return "the written text reads to another text:\n" + *text + "\n" + text_again.value_or("");
  if (!(*again == *message)) return "the written text reads to another message:\n" + *text;

  auto value = message_to_value(*message);
  if (!value) return "a message that reads has no window value: " + value.error();
  const std::string value_text = json::write(*value);
  const std::string expected = in_window_order(*text);
  if (value_text != expected)
    return "the window value holds other members than the text:\n" + expected + "\n" + value_text;
  auto from_value = protocol::read_message_value(*value);
  if (!from_value) return "the window value does not read: " + from_value.error().text;
  auto value_again = message_to_value(*from_value);
  if (!value_again || json::write(*value_again) != value_text)
    return "the window value reads to a message with another window value:\n" + value_text + "\n" +
           (value_again ? json::write(*value_again) : value_again.error());
  return {};
}

}  // namespace zuli::fuzz
