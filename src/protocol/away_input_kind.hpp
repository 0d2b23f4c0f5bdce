// The word a remote input request is counted and logged under: "tap", "drag",
// "point", "scroll", "key", "text" or "window"; empty for any other message.
#pragma once

#include <string_view>

#include "protocol/message.hpp"

namespace zuli::protocol {

std::string_view away_input_kind(MessageType type);

}  // namespace zuli::protocol
