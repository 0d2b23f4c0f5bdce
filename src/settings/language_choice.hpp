// The interface language choice and its JSON forms.
#pragma once

#include "json/value.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

enum class LanguageChoice { system, ko, en };

// "system", "ko", "en".
std::string_view language_choice_name(LanguageChoice choice);
std::optional<LanguageChoice> language_choice_from_name(std::string_view name);

// Reads a choice from its JSON forms: the name as a string ("ko"), or an object
// with exactly one member, the name, holding null ({"ko":null}). A refusal
// carries the reader's text, e.g. "unknown variant `fr`, expected one of
// `system`, `ko`, `en`" or "invalid type: integer `5`, expected string or map".
std::expected<LanguageChoice, std::string> parse_language_choice(const json::Value& value);

// The same forms, read from JSON text.
std::expected<LanguageChoice, std::string> read_language_choice(std::string_view text);

namespace detail {
// The reader's words for a value of the wrong kind: "integer `5`", "map", ...
std::string unexpected_words(const json::Value& value);
}  // namespace detail

}  // namespace zuli
