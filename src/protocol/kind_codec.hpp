// Reading and writing one kind's record inside a message: the start of the
// record in a Message and its reading table, the writer of its members after
// the "type" member and the builder of its window value. message.cpp keeps
// the tables of these by kind and sees only these declarations; the
// definitions (kind_codec_impl.hpp) are instantiated record family by record
// family in the message_kinds_*.cpp units, so that no one unit compiles the
// codecs of every record. Private to this module.
#pragma once

#include "json/json.hpp"
#include "protocol/codec.hpp"
#include "protocol/message.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace zuli::protocol::detail {

inline constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();

// Where the record's members or elements are in the tape.
struct RecordSpan {
  bool object = true;
  std::uint32_t node = 0;            // the message object
  std::uint32_t skip_key = kNoNode;  // the "type" member's key
  std::uint32_t first = 0, end = 0;  // array form: elements after the tag
  std::size_t count = 0;
};

template <class R>
struct KindCodec {
  static constexpr std::size_t kIndex = static_cast<std::size_t>(message_type_of<R>());
  // Makes `out` a message of R's kind with a default record; gives the record.
  static void* start(Message& out);
  // The description that reads the record.
  static const RecordTable& table();
  // Appends the record's members; `m` holds a record of R's kind.
  static void write(std::string& out, const Message& m);
  // Adds the record's members to the window value.
  static void value(json::Object& out, const Message& m);
};

}  // namespace zuli::protocol::detail
