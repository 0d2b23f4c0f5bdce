// Reading one enumeration value outside a record: a window command's argument,
// or a member value taken on its own. The forms and refusals are those of a
// record member: the word as a string, or an object whose one member is named
// by the word and holds null or an empty object.
#pragma once

#include "json/value.hpp"
#include "protocol/record.hpp"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zuli::protocol {

namespace detail {
std::expected<std::size_t, std::string> enum_index_from_value(
    const json::Value& value, std::span<const std::string_view> words);
std::expected<std::size_t, std::string> enum_index_from_name(
    std::string_view name, std::span<const std::string_view> words);
}  // namespace detail

// A string or a one-member object, as in a record.
template <WireEnum E>
std::expected<E, std::string> read_enum_value(const json::Value& value) {
  static constexpr auto words = zuli_enum_words(static_cast<const E*>(nullptr));
  auto index = detail::enum_index_from_value(value, words);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// A bare word, compared exactly; otherwise "unknown variant `{}`, expected ..."
// listing every word in order.
template <WireEnum E>
std::expected<E, std::string> read_enum_name(std::string_view name) {
  static constexpr auto words = zuli_enum_words(static_cast<const E*>(nullptr));
  auto index = detail::enum_index_from_name(name, words);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

}  // namespace zuli::protocol
