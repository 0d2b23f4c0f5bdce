// Reading a window command's arguments: the members of the payload object,
// looked up by their exact key, each in one of a few kinds. A refusal is the
// shell's argument error, "invalid args `{key}` for command `{command}`: {cause}".
// A payload that is not an object has no members.
#pragma once

#include "json/value.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zuli {

// The reader's words for a value of the wrong kind: "integer `5`",
// "floating point `2.5`", "string \"x\"", "null", "sequence", "map".
std::string json_value_words(const json::Value& value);

class CommandArgs {
 public:
  template <typename T>
  using Read = std::expected<T, std::string>;

  CommandArgs(std::string_view command, const json::Value& payload)
      : command_(command), payload_(payload) {}

  std::string_view command() const { return command_; }
  const json::Value& payload() const { return payload_; }

  // A string; absent or null is an error.
  Read<std::string> text(std::string_view key) const;
  // A string; absent or null is none.
  Read<std::optional<std::string>> optional_text(std::string_view key) const;
  // A non-negative integer that fits 64 bits; absent or null is an error.
  Read<std::uint64_t> count(std::string_view key) const;
  // As count; absent or null is none.
  Read<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
  // true or false; absent or null is an error.
  Read<bool> flag(std::string_view key) const;
  // Any JSON value, null included; absent is an error.
  Read<json::Value> value(std::string_view key) const;

  // A member read by the caller's reader (value -> expected<T, cause>); absent
  // is an error, null goes to the reader.
  template <typename F>
  auto with(std::string_view key, F&& read) const
      -> Read<typename std::invoke_result_t<F&, const json::Value&>::value_type> {
    const json::Value* member = find(key);
    if (member == nullptr) return std::unexpected(missing(key));
    auto read_value = read(*member);
    if (!read_value) return std::unexpected(error(key, read_value.error()));
    return std::move(*read_value);
  }

  // The argument error for this key and cause.
  std::string error(std::string_view key, std::string_view cause) const;
  // The argument error of a required member that is absent.
  std::string missing(std::string_view key) const;

 private:
  const json::Value* find(std::string_view key) const;

  std::string_view command_;
  const json::Value& payload_;
};

}  // namespace zuli
