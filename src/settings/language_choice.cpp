/*
 * Maps the language choice to and from its names through one three-entry table, and reads it from
 * JSON either as a bare name string or as a one-member object whose key is the name and whose
 * value is null. Both name lookups walk the table in order. Refusals use the reader's fixed
 * wording, with json_value_words naming the kind of a wrong value. read_language_choice parses the
 * text first and passes a parse error's text through unchanged.
 */
#include "settings/language_choice.hpp"

#include "json/json.hpp"
#include "shell/command_args.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace zuli {

namespace {

constexpr std::array<std::pair<LanguageChoice, std::string_view>, 3> kNames{{
    {LanguageChoice::system, "system"},
    {LanguageChoice::ko, "ko"},
    {LanguageChoice::en, "en"},
}};

constexpr std::string_view kExpectedNames = "one of `system`, `ko`, `en`";

std::expected<LanguageChoice, std::string> from_name(std::string_view name) {
  if (auto choice = language_choice_from_name(name)) return *choice;
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, kExpectedNames));
}

}  // namespace

std::string_view language_choice_name(LanguageChoice choice) {
  for (const auto& [value, name] : kNames)
    if (value == choice) return name;
  // Only a value that is not in kNames, such as one cast from an out-of-range integer, falls
  // through to here.
  return "system";
}

std::optional<LanguageChoice> language_choice_from_name(std::string_view name) {
  for (const auto& [value, known] : kNames)
    if (known == name) return value;
  return std::nullopt;
}

std::string detail::unexpected_words(const json::Value& value) {
  return json_value_words(value);
}

std::expected<LanguageChoice, std::string> parse_language_choice(const json::Value& value) {
  if (value.is_string()) return from_name(value.as_string());
  if (value.is_object()) {
    const auto& members = value.as_object();
    if (members.size() != 1)
      return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    const auto& [name, inner] = members.front();
    // The name is checked before the inner value, so {"fr":1} reports the unknown variant, not the
    // type.
    auto choice = from_name(name);
    if (!choice) return choice;
    // {"ko":null} yields ko, while {"ko":1} is refused with "invalid type: integer `1`, expected
    // unit".
    if (!inner.is_null())
      return std::unexpected(
          fmt::format("invalid type: {}, expected unit", detail::unexpected_words(inner)));
    return choice;
  }
  return std::unexpected(
      fmt::format("invalid type: {}, expected string or map", detail::unexpected_words(value)));
}

std::expected<LanguageChoice, std::string> read_language_choice(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error().text));
  return parse_language_choice(*parsed);
}

}  // namespace zuli
