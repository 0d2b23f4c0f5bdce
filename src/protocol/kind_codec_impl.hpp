// The definitions behind KindCodec, for the message_kinds_*.cpp units only:
// each instantiates them for the records of its families.
#pragma once

#include "protocol/kind_codec.hpp"

#include <variant>

namespace zuli::protocol::detail {

template <class R>
void* KindCodec<R>::start(Message& out) {
  return &out.body.template emplace<kIndex>();
}

template <class R>
const RecordTable& KindCodec<R>::table() {
  return record_table<R>();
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
