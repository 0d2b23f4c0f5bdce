/*
 * Wraps the ranked ids from top_words_for_app in a TermHint message, or returns nothing when that
 * function returns no list.
 */
#include "word_use/word_hint.hpp"

namespace zuli {

std::optional<protocol::Message> word_hint_message(WordUseStore& store, std::string_view app) {
  auto ids = top_words_for_app(store, app);
  if (!ids) return std::nullopt;
  return protocol::Message(protocol::TermHint{.word_ids = std::move(*ids)});
}

}  // namespace zuli
