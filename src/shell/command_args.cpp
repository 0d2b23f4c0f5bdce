/*
 * Turns a command's JSON payload into typed arguments and phrases every refusal in one fixed
 * wording. json_value_words names a value's kind, with scalar contents, for the "invalid type"
 * messages. The required readers go through `with`, while the optional readers look up the key
 * themselves, so an absent or null key yields nullopt. Each key-level refusal is wrapped by
 * error() with the key and the command name.
 */
#include "shell/command_args.hpp"

#include "json/json.hpp"

#include <fmt/format.h>

namespace zuli {
namespace {

// Floats keep a fraction part in their words ("1.0", not "1").
std::string float_words(double value) {
  std::string text = fmt::format("{}", value);
  // A whole value such as 1.0 formats as "1" and becomes "1.0", while "1.5" or "2.5e-07" already
  // holds a non-digit and is left as it is.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

std::string invalid_type(const json::Value& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_value_words(value), expected);
}

// A count: a non-negative integer that fits 64 bits.
std::expected<std::uint64_t, std::string> read_count(const json::Value& value) {
  // Unsigned is tried first, so only an integer held solely as i64, such as -3, reaches the value
  // error "invalid value: integer `-3`, expected u64".
  if (value.is_u64()) return value.as_u64();
  if (value.is_i64())
    return std::unexpected(fmt::format("invalid value: {}, expected u64", json_value_words(value)));
  return std::unexpected(invalid_type(value, "u64"));
}

}  // namespace

std::string json_value_words(const json::Value& value) {
  if (value.is_null()) return "null";
  if (value.is_bool()) return fmt::format("boolean `{}`", value.as_bool());
  if (value.is_u64()) return fmt::format("integer `{}`", value.as_u64());
  if (value.is_i64()) return fmt::format("integer `{}`", value.as_i64());
  if (value.is_double()) return fmt::format("floating point `{}`", float_words(value.as_number()));
  if (value.is_string()) {
    std::string words = "string ";
    // The string is appended in the JSON writer's string form after the "string " prefix.
    json::write_string_to(words, value.as_string());
    return words;
  }
  if (value.is_array()) return "sequence";
  // Every kind not matched above is an object, reported as "map".
  return "map";
}

const json::Value* CommandArgs::find(std::string_view key) const {
  // A payload that is not an object has no keys, so every key reads as absent.
  return payload_.is_object() ? payload_.find(key) : nullptr;
}

std::string CommandArgs::error(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

std::string CommandArgs::missing(std::string_view key) const {
  // The cause repeats the command and the key: for key "id" of command "open" the text is "invalid
  // args `id` for command `open`: command open missing required key id".
  return error(key, fmt::format("command {} missing required key {}", command_, key));
}

CommandArgs::Read<std::string> CommandArgs::text(std::string_view key) const {
  return with(key, [](const json::Value& v) -> std::expected<std::string, std::string> {
    if (v.is_string()) return v.as_string();
    return std::unexpected(invalid_type(v, "a string"));
  });
}

CommandArgs::Read<std::optional<std::string>> CommandArgs::optional_text(
    std::string_view key) const {
  const json::Value* member = find(key);
  // An absent key and an explicit null both read as not given.
  if (member == nullptr || member->is_null()) return std::nullopt;
  if (!member->is_string()) return std::unexpected(error(key, invalid_type(*member, "a string")));
  return member->as_string();
}

CommandArgs::Read<std::uint64_t> CommandArgs::count(std::string_view key) const {
  return with(key, read_count);
}

CommandArgs::Read<std::optional<std::uint64_t>> CommandArgs::optional_count(
    std::string_view key) const {
  const json::Value* member = find(key);
  if (member == nullptr || member->is_null()) return std::nullopt;
  auto count = read_count(*member);
  if (!count) return std::unexpected(error(key, count.error()));
  return *count;
}

CommandArgs::Read<bool> CommandArgs::flag(std::string_view key) const {
  return with(key, [](const json::Value& v) -> std::expected<bool, std::string> {
    if (v.is_bool()) return v.as_bool();
    return std::unexpected(invalid_type(v, "a boolean"));
  });
}

CommandArgs::Read<json::Value> CommandArgs::value(std::string_view key) const {
  // Any kind of value is accepted and returned as a copy of the member.
  return with(key,
              [](const json::Value& v) -> std::expected<json::Value, std::string> { return v; });
}

}  // namespace zuli
