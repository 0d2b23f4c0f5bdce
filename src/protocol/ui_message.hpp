// Messages from the windows: the dictation controller answers the phone with a
// relay message given as a JSON value. It is read under the same rules as a
// frame from the relay, and only the kinds a window may send get through.
#pragma once

#include "json/value.hpp"
#include "protocol/message.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zuli::protocol {

// The refusal of a readable message of a kind that no window may send.
inline constexpr std::string_view kNotFromUiText = "this message type cannot be sent from the UI";

// Whether a window may send this kind: "term_learn", "term_unlearn",
// "practice_arm", "review", "inserted", "retyped", "timing_mark" and
// "key_result".
bool ui_may_send(MessageType type);

// The message, or the window's error text: "not a protocol message: " and the
// reader's error (no position), or kNotFromUiText.
std::expected<Message, std::string> read_ui_message(const json::Value& value);

}  // namespace zuli::protocol
