// The definitions behind KindCodec, for the message_kinds_*.cpp units only:
// each instantiates them for the records of its families.
#pragma once

#include "protocol/kind_codec.hpp"

#include <variant>

namespace zuli::protocol::detail {

template <class R>
bool KindCodec<R>::read(ReadContext& c, const RecordSpan& s, Message& out) {
  R& record = out.body.template emplace<kIndex>();
  const auto& table = record_table<R>();
  if (s.object) return read_record_members(c, table, s.node, s.skip_key, &record);
  return read_record_elements(c, table, s.first, s.count, &record);
}

template <class R>
void KindCodec<R>::write(std::string& out, const Message& m) {
  write_record_members(out, record_table<R>(), &std::get<kIndex>(m.body));
}

template <class R>
void KindCodec<R>::value(json::Object& out, const Message& m) {
  add_record_members(out, record_table<R>(), &std::get<kIndex>(m.body));
}

}  // namespace zuli::protocol::detail
