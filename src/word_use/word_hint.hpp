// The word hint for the phone: when an utterance starts, the ids the target
// application uses most, as a "term_hint" message, or nothing when the list
// did not change since it was last handed out.
#pragma once

#include "protocol/message.hpp"
#include "word_use/word_use.hpp"

#include <optional>
#include <string_view>

namespace zuli {

std::optional<protocol::Message> word_hint_message(WordUseStore& store, std::string_view app);

}  // namespace zuli
