#include "protocol/enum_read.hpp"

#include "json/json.hpp"
#include "json/tape.hpp"
#include "protocol/codec.hpp"

namespace zuli::protocol::detail {

std::expected<std::size_t, std::string> enum_index_from_value(
    const json::Value& value, std::span<const std::string_view> words) {
  // The value goes through the reader's own form so that every refusal reads
  // exactly as it does inside a record.
  const std::string text = json::write(value);
  json::Tape tape;
  auto read = json::read_tape(text, 0, tape);
  if (!read) return std::unexpected(std::move(read.error().text));
  ReadContext c{tape, {}};
  std::size_t index = 0;
  if (!read_enum_index(c, 0, words, name_list(words), index))
    return std::unexpected(std::move(c.error));
  return index;
}

std::expected<std::size_t, std::string> enum_index_from_name(
    std::string_view name, std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == name) return i;
  std::string error = "unknown variant `";
  error.append(name);
  error.append("`, expected ");
  error.append(name_list(words));
  return std::unexpected(std::move(error));
}

}  // namespace zuli::protocol::detail
