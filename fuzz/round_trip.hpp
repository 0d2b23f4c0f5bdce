// The property every frame keeps, shared by the fuzz target and the corpus
// replay test: reading gives a message or an error and never brings the
// process down; a message that reads writes back to a text that reads again
// to the same message and the same text, and its window value reads back to
// that text as well.
#pragma once

#include "protocol/message.hpp"

#include <string>
#include <string_view>

namespace zuli::fuzz {

// Empty when the frame keeps the property, otherwise what went wrong.
inline std::string round_trip_fault(std::string_view frame) {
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
  auto value = protocol::message_to_value(*message);
  if (!value) return "a message that reads has no window value: " + value.error();
  auto from_value = protocol::read_message_value(*value);
  if (!from_value) return "the window value does not read: " + from_value.error().text;
  auto value_text = write_message(*from_value);
  if (!value_text || *value_text != *text)
    return "the window value reads to another text:\n" + *text + "\n" + value_text.value_or("");
  return {};
}

}  // namespace zuli::fuzz
