// The one generic reader, writer and window-value builder behind every relay
// record. A record's description (ZULI_RECORD) becomes a table of fields, each
// with a name and type-erased operations; the table drives reading (the map
// and the array form), writing and the window value. Only the field kinds
// below are templates; the walks over a record are plain functions.
#pragma once

#include "json/json.hpp"
#include "json/tape.hpp"
#include "protocol/record.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuli::protocol::detail {

// Holds the tape by reference, so a context must not outlive the tape it reads. Readers leave
// their refusal text in `error` and return false, so callers look at `error` only after a false
// result.
struct ReadContext {
  const json::Tape& tape;
  std::string error;
};

// Refusal texts. Each returns false so that a reader can `return fail_...`.
bool fail_type(ReadContext& c, const json::Node& got, std::string_view expected);
bool fail_value(ReadContext& c, const json::Node& got, std::string_view expected);
bool fail_length(ReadContext& c, std::size_t count, std::string_view expected);
bool fail_unknown_variant(ReadContext& c, std::string_view got, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);
// The words for what was received: "integer `5`", "string \"x\"", "map", ...
std::string received_words(const json::Node& node);

// Each codec declares one of these, and record_table copies it into FieldEntry::presence: Required
// for plain kinds, Optional for the null-capable wrappers and Defaulted for DefaultedList.
enum class Presence : std::uint8_t { Required, Optional, Defaulted };

// 24 bytes is enough because the largest u64, 18446744073709551615, has 20 digits, so to_chars
// cannot run out of room and r.ptr marks the end of the digits.
inline void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// NaN and the infinities have no JSON number form, so in the window value they become null; for
// example 1.0/0.0 gives null.
inline json::Value f64_value(double v) {
  if (!std::isfinite(v)) return json::Value(nullptr);
  return json::Value(v);
}

// Only declared, never defined, so a record member of a kind with no specialization below fails to
// compile rather than misbehaving at run time.
template <class T, class = void>
struct Codec;

// Every field kind answers the same questions; a required kind is always
// present.
struct RequiredKind {
  static constexpr Presence presence = Presence::Required;
  // Returns true for any value, so write_member always writes a member of a required kind.
  template <class T>
  static bool present(const T&) {
    return true;
  }
};

template <>
struct Codec<bool> : RequiredKind {
  // Only the true and false nodes are accepted; the string "true" or the number 1 is refused as a
  // type fault.
  static bool read(ReadContext& c, std::uint32_t i, bool& out) {
    const json::Node& n = c.tape[i];
    if (n.kind == json::NodeKind::True) return out = true, true;
    if (n.kind == json::NodeKind::False) return out = false, true;
    return fail_type(c, n, "a boolean");
  }
  static void write(std::string& out, bool v) {
    out.append(v ? std::string_view("true") : std::string_view("false"));
  }
  static json::Value to_value(bool v) { return json::Value(v); }
};

// Gives the word used in refusals. Any type other than u16 or u32 yields "u64", and the requires
// clause below limits callers to these three.
template <class U>
constexpr std::string_view unsigned_name() {
  if constexpr (std::is_same_v<U, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<U, std::uint32_t>) return "u32";
  return "u64";
}

template <class U>
requires(std::is_same_v<U, std::uint16_t> || std::is_same_v<U, std::uint32_t> ||
         std::is_same_v<U, std::uint64_t>) struct Codec<U> : RequiredKind {
  // A number that is too big is a value fault, not a type fault: 70000 read as u16 is refused with
  // "u16". An I64 node is also refused as a value, while every other node kind is refused as a
  // type.
  static bool read(ReadContext& c, std::uint32_t i, U& out) {
    const json::Node& n = c.tape[i];
    if (n.kind == json::NodeKind::U64) {
      if (n.u64 > std::numeric_limits<U>::max()) return fail_value(c, n, unsigned_name<U>());
      out = static_cast<U>(n.u64);
      return true;
    }
    if (n.kind == json::NodeKind::I64) return fail_value(c, n, unsigned_name<U>());
    return fail_type(c, n, unsigned_name<U>());
  }
  static void write(std::string& out, U v) { write_u64(out, v); }
  // The cast selects the unsigned constructor of json::Value, whatever the width of U.
  static json::Value to_value(U v) { return json::Value(static_cast<unsigned long long>(v)); }
};

template <>
struct Codec<std::int32_t> : RequiredKind {
  static bool read(ReadContext& c, std::uint32_t i, std::int32_t& out) {
    const json::Node& n = c.tape[i];
    // The U64 path is bounded by the i32 maximum, so 2147483648 is refused as a value; on the I64
    // path, -2147483649 is refused against the minimum.
    if (n.kind == json::NodeKind::U64) {
      if (n.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return fail_value(c, n, "i32");
      out = static_cast<std::int32_t>(n.u64);
      return true;
    }
    if (n.kind == json::NodeKind::I64) {
      if (n.i64 < std::numeric_limits<std::int32_t>::min()) return fail_value(c, n, "i32");
      out = static_cast<std::int32_t>(n.i64);
      return true;
    }
    return fail_type(c, n, "i32");
  }
  // 16 bytes holds the longest i32 text, "-2147483648", which is 11 characters.
  static void write(std::string& out, std::int32_t v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
  static json::Value to_value(std::int32_t v) { return json::Value(static_cast<long long>(v)); }
};

template <>
struct Codec<NonZeroU32> : RequiredKind {
  static bool read(ReadContext& c, std::uint32_t i, NonZeroU32& out) {
    const json::Node& n = c.tape[i];
    // Both zero and anything above the u32 maximum, such as 4294967296, are refused as values with
    // the same words.
    if (n.kind == json::NodeKind::U64) {
      if (n.u64 == 0 || n.u64 > std::numeric_limits<std::uint32_t>::max())
        return fail_value(c, n, "a nonzero u32");
      out = NonZeroU32(static_cast<std::uint32_t>(n.u64));
      return true;
    }
    if (n.kind == json::NodeKind::I64) return fail_value(c, n, "a nonzero u32");
    return fail_type(c, n, "a nonzero u32");
  }
  static void write(std::string& out, NonZeroU32 v) { write_u64(out, v.value); }
  static json::Value to_value(NonZeroU32 v) { return json::Value(v.value); }
};

// Integer nodes are also taken as f64, converted by static_cast. Above 2^53 this can round:
// 9007199254740993 becomes 9007199254740992.
inline bool read_f64(ReadContext& c, std::uint32_t i, double& out) {
  const json::Node& n = c.tape[i];
  switch (n.kind) {
    case json::NodeKind::F64:
      out = n.f64;
      return true;
    case json::NodeKind::U64:
      out = static_cast<double>(n.u64);
      return true;
    case json::NodeKind::I64:
      out = static_cast<double>(n.i64);
      return true;
    default:
      return fail_type(c, n, "f64");
  }
}

template <>
struct Codec<double> : RequiredKind {
  static bool read(ReadContext& c, std::uint32_t i, double& out) { return read_f64(c, i, out); }
  static void write(std::string& out, double v) { json::write_f64_to(out, v); }
  static json::Value to_value(double v) { return f64_value(v); }
};

template <>
struct Codec<std::string> : RequiredKind {
  // Copies the node's bytes, so the string stays valid after the tape is cleared.
  static bool read(ReadContext& c, std::uint32_t i, std::string& out) {
    const json::Node& n = c.tape[i];
    if (n.kind != json::NodeKind::String) return fail_type(c, n, "a string");
    out.assign(n.str, n.size);
    return true;
  }
  static void write(std::string& out, const std::string& v) { json::write_string_to(out, v); }
  static json::Value to_value(const std::string& v) { return json::Value(v); }
};

template <>
struct Codec<Point> : RequiredKind {
  // A Point is written, and given as a window value, as the two-element array [x,y]; non-finite
  // coordinates become null only in the window value.
  static bool read(ReadContext& c, std::uint32_t i, Point& out);  // codec.cpp
  static void write(std::string& out, const Point& p) {
    out.push_back('[');
    json::write_f64_to(out, p.x);
    out.push_back(',');
    json::write_f64_to(out, p.y);
    out.push_back(']');
  }
  static json::Value to_value(const Point& p) {
    return json::Value(json::Array{f64_value(p.x), f64_value(p.y)});
  }
};

template <>
struct Codec<json::Value> : RequiredKind {
  // Accepts any node and converts its whole subtree, so this read never refuses.
  static bool read(ReadContext& c, std::uint32_t i, json::Value& out) {
    out = json::tape_to_value(c.tape, i);
    return true;
  }
  static void write(std::string& out, const json::Value& v) { json::write_to(out, v); }
  static json::Value to_value(const json::Value& v) { return v; }
};

// Enumerations: a word, or an object whose one member is the word.
bool read_enum_index(ReadContext& c, std::uint32_t i, std::span<const std::string_view> words,
                     const std::string& expected, std::size_t& index);

template <WireEnum E>
struct Codec<E> : RequiredKind {
  // Found by argument lookup on a null pointer of E. A word's position in this list is the
  // enumerator's value, which the cast at the end of read depends on.
  static constexpr auto words = zuli_enum_words(static_cast<const E*>(nullptr));
  // Built once on first use and shared by every later refusal for E.
  static const std::string& expected() {
    static const std::string list = name_list(words);
    return list;
  }
  static bool read(ReadContext& c, std::uint32_t i, E& out) {
    std::size_t index = 0;
    if (!read_enum_index(c, i, words, expected(), index)) return false;
    out = static_cast<E>(index);
    return true;
  }
  static void write(std::string& out, E v) { json::write_string_to(out, enum_word(v)); }
  static json::Value to_value(E v) { return json::Value(enum_word(v)); }
};

template <class T>
struct Codec<std::vector<T>> : RequiredKind {
  // `out` is cleared first so that nothing is left over from an earlier read. On a refusal, `out`
  // keeps the elements read before the failing one, including that element in a partial state.
  static bool read(ReadContext& c, std::uint32_t i, std::vector<T>& out) {
    const json::Node& n = c.tape[i];
    if (n.kind != json::NodeKind::Array) return fail_type(c, n, "a sequence");
    out.clear();
    out.reserve(n.size);
    // Walks the siblings: the first element sits at i + 1, each node's `next` points just past its
    // own subtree, and the array's `next` is where the walk stops.
    for (std::uint32_t e = i + 1; e < n.next; e = c.tape[e].next) {
      if constexpr (std::is_same_v<T, std::string>) {
        // Each string made in place rather than assigned to an empty one.
        const json::Node& item = c.tape[e];
        if (item.kind != json::NodeKind::String) return fail_type(c, item, "a string");
        out.emplace_back(item.str, item.size);
      } else {
        // A default T is added first and then filled in place, so a failed read leaves that
        // element behind.
        if (!Codec<T>::read(c, e, out.emplace_back())) return false;
      }
    }
    return true;
  }
  // A list of strings straight from the text, without a node per element,
  // when it is an array of plain strings (json::scan_plain_strings); the
  // offset just past it, or nothing (the tape then reads it as usual).
  static std::optional<std::size_t> read_text(
      std::string_view text, std::size_t pos,
      std::vector<T>& out) requires std::is_same_v<T, std::string> {
    auto found = json::scan_plain_strings(text, pos);
    if (!found) return std::nullopt;
    out.clear();
    json::append_plain_strings(text, pos, found->count, out);
    return found->end_pos;
  }
  // A comma goes before every element except the first, so {1,2} is written as [1,2] and an empty
  // vector as [].
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (k) out.push_back(',');
      Codec<T>::write(out, v[k]);
    }
    out.push_back(']');
  }
  static json::Value to_value(const std::vector<T>& v) {
    json::Array a;
    a.reserve(v.size());
    for (const auto& item : v) a.push_back(Codec<T>::to_value(item));
    return json::Value(std::move(a));
  }
};

// A defaulted list is present only when it is non-empty, so write_member leaves an empty list out
// entirely. Reading, text reading and values all go through the vector codec.
template <class T>
struct Codec<DefaultedList<T>> {
  static constexpr Presence presence = Presence::Defaulted;
  static bool present(const DefaultedList<T>& v) { return !v.empty(); }
  static bool read(ReadContext& c, std::uint32_t i, DefaultedList<T>& out) {
    return Codec<std::vector<T>>::read(c, i, out);
  }
  static std::optional<std::size_t> read_text(
      std::string_view text, std::size_t pos,
      DefaultedList<T>& out) requires std::is_same_v<T, std::string> {
    return Codec<std::vector<T>>::read_text(text, pos, out);
  }
  static void write(std::string& out, const DefaultedList<T>& v) {
    Codec<std::vector<T>>::write(out, v);
  }
  static json::Value to_value(const DefaultedList<T>& v) {
    return Codec<std::vector<T>>::to_value(v);
  }
};

// A null node empties the optional; anything else is read into a freshly emplaced value. write and
// to_value dereference without checking, so they are called only after present() is true, as
// write_member does.
template <class T>
struct Codec<std::optional<T>> {
  static constexpr Presence presence = Presence::Optional;
  static bool present(const std::optional<T>& v) { return v.has_value(); }
  static bool read(ReadContext& c, std::uint32_t i, std::optional<T>& out) {
    if (c.tape[i].kind == json::NodeKind::Null) {
      out.reset();
      return true;
    }
    return Codec<T>::read(c, i, out.emplace());
  }
  static void write(std::string& out, const std::optional<T>& v) { Codec<T>::write(out, *v); }
  static json::Value to_value(const std::optional<T>& v) { return Codec<T>::to_value(*v); }
};

// Reads exactly like std::optional, but present() is always true, so the member is always written,
// as null when it has no value.
template <class T>
struct Codec<NullWhenAbsent<T>> {
  static constexpr Presence presence = Presence::Optional;
  static bool present(const NullWhenAbsent<T>&) { return true; }
  static bool read(ReadContext& c, std::uint32_t i, NullWhenAbsent<T>& out) {
    return Codec<std::optional<T>>::read(c, i, out);
  }
  static void write(std::string& out, const NullWhenAbsent<T>& v) {
    if (v.has_value())
      Codec<T>::write(out, *v);
    else
      out.append(std::string_view("null"));
  }
  static json::Value to_value(const NullWhenAbsent<T>& v) {
    return v.has_value() ? Codec<T>::to_value(*v) : json::Value(nullptr);
  }
};

// Absent, null and present are three separate states. Only absent makes present() false, so a null
// value is written as null while an absent one is left out.
template <class T>
struct Codec<Nullable<T>> {
  static constexpr Presence presence = Presence::Optional;
  static bool present(const Nullable<T>& v) { return !v.is_absent(); }
  static bool read(ReadContext& c, std::uint32_t i, Nullable<T>& out) {
    if (c.tape[i].kind == json::NodeKind::Null) {
      out = Nullable<T>::null();
      return true;
    }
    // The state is set to Present before the value is read, so a refused read leaves a Present
    // state holding a partly read value.
    out.state = Nullable<T>::State::Present;
    return Codec<T>::read(c, i, out.value);
  }
  static void write(std::string& out, const Nullable<T>& v) {
    if (v.has_value())
      Codec<T>::write(out, v.value);
    else
      out.append(std::string_view("null"));
  }
  static json::Value to_value(const Nullable<T>& v) {
    return v.has_value() ? Codec<T>::to_value(v.value) : json::Value(nullptr);
  }
};

// ---- records ----

struct FieldEntry {
  // The wire name, with one trailing underscore removed by wire_field_name.
  std::string_view name;
  std::string key_text;  // ,"name":
  Presence presence = Presence::Required;
  // Each of these pointers takes the record as void* and casts it back to the R whose FieldThunks
  // made it, so the pointer passed in must be a record of that type.
  bool (*read)(ReadContext&, std::uint32_t node, void* record) = nullptr;
  bool (*present)(const void* record) = nullptr;
  void (*write)(std::string& out, const void* record) = nullptr;
  // Appends `key` and the value when the member is present; false otherwise.
  bool (*write_member)(std::string& out, const void* record, std::string_view key) = nullptr;
  json::Value (*to_value)(const void* record) = nullptr;
  // Reads the value straight from the text at `pos` (Codec<T>::read_text),
  // for the kinds that can; null for the others.
  std::optional<std::size_t> (*read_text)(std::string_view text, std::size_t pos,
                                          void* record) = nullptr;
};

// Built once for each record type by record_table<R>; make_record_table fills in the refusal texts
// and the per-field key_text.
struct RecordTable {
  std::string_view name;
  std::vector<FieldEntry> fields;
  std::string expected_fields;  // the list named by the unknown-field error
  std::string struct_words;     // "struct Name"
  std::string too_short;        // "struct Name with N elements"
  std::string too_long;         // "N elements in sequence"
  bool reads_text = false;      // some field has read_text
};

RecordTable make_record_table(std::string_view name, std::vector<FieldEntry> fields);

// A record from an object (its members, the one at `skip_key` left out) or an
// array (its elements from `first`). A member whose value is a Taken node was
// read into the record already (FieldEntry::read_text).
bool read_record_node(ReadContext& c, const RecordTable& t, std::uint32_t node, void* record);
bool read_record_members(ReadContext& c, const RecordTable& t, std::uint32_t object_node,
                         std::uint32_t skip_key, void* record);
bool read_record_elements(ReadContext& c, const RecordTable& t, std::uint32_t first,
                          std::size_t count, void* record);
// Appends the present members, each as ,"key":value (the first one without
// its comma when `leading_comma` is false).
void write_record_members(std::string& out, const RecordTable& t, const void* record,
                          bool leading_comma = true);
void add_record_members(json::Object& out, const RecordTable& t, const void* record);

// Codec<R> below applies to every type with described members, so such a type needs no
// specialization of its own.
template <class R>
concept DescribedRecord = boost::describe::has_describe_members<R>::value;

// Inherited members are included, so the members of a described base are fields of the record too.
template <class R>
using record_members = boost::describe::describe_members<R, boost::describe::mod_public |
                                                                boost::describe::mod_inherited>;

// Removes at most one trailing underscore, so a member named default_ goes on the wire as
// "default" and a__ as "a_".
constexpr std::string_view wire_field_name(const char* described) {
  std::string_view s(described);
  if (!s.empty() && s.back() == '_') s.remove_suffix(1);
  return s;
}

// One set of plain functions per member, all with matching signatures, so FieldEntry can hold them
// as function pointers. T is the member's type without cv or reference qualifiers.
template <class R, class D>
struct FieldThunks {
  using T = std::remove_cvref_t<decltype(std::declval<R&>().*D::pointer)>;
  static bool read(ReadContext& c, std::uint32_t node, void* record) {
    return Codec<T>::read(c, node, static_cast<R*>(record)->*D::pointer);
  }
  static bool present(const void* record) {
    return Codec<T>::present(static_cast<const R*>(record)->*D::pointer);
  }
  static void write(std::string& out, const void* record) {
    Codec<T>::write(out, static_cast<const R*>(record)->*D::pointer);
  }
  static bool write_member(std::string& out, const void* record, std::string_view key) {
    const T& v = static_cast<const R*>(record)->*D::pointer;
    if (!Codec<T>::present(v)) return false;
    out.append(key);
    Codec<T>::write(out, v);
    return true;
  }
  static json::Value to_value(const void* record) {
    return Codec<T>::to_value(static_cast<const R*>(record)->*D::pointer);
  }
  // This is true only when Codec<T> has read_text, which holds just for std::vector<std::string>
  // and DefaultedList<std::string>.
  static constexpr bool kReadsText = requires(std::string_view text, std::size_t pos, T& v) {
    Codec<T>::read_text(text, pos, v);
  };
  // Instantiated only when it is taken at the if constexpr in record_table, so kinds without
  // read_text never compile this body.
  static std::optional<std::size_t> read_text(std::string_view text, std::size_t pos,
                                              void* record) {
    return Codec<T>::read_text(text, pos, static_cast<R*>(record)->*D::pointer);
  }
};

template <DescribedRecord R>
const RecordTable& record_table() {
  // Caps a record at the 64 fields named by the assertion.
  static_assert(boost::mp11::mp_size<record_members<R>>::value <= 64,
                "a record reads at most 64 fields");
  // Built on first call, with the initialization guarded by the language for concurrent first
  // calls. Fields are added in the order the description lists them.
  static const RecordTable table = [] {
    std::vector<FieldEntry> fields;
    boost::mp11::mp_for_each<record_members<R>>([&](auto d) {
      using D = decltype(d);
      using Th = FieldThunks<R, D>;
      FieldEntry f;
      f.name = wire_field_name(D::name);
      f.presence = Codec<typename Th::T>::presence;
      f.read = &Th::read;
      f.present = &Th::present;
      f.write = &Th::write;
      f.write_member = &Th::write_member;
      f.to_value = &Th::to_value;
      if constexpr (Th::kReadsText) f.read_text = &Th::read_text;
      fields.push_back(std::move(f));
    });
    // The record's name is found by argument lookup on a null pointer of R.
    return make_record_table(zuli_record_name(static_cast<const R*>(nullptr)), std::move(fields));
  }();
  return table;
}

template <DescribedRecord R>
struct Codec<R> : RequiredKind {
  // This is also how a nested record member is read, in either the map or the array form.
  static bool read(ReadContext& c, std::uint32_t i, R& out) {
    return read_record_node(c, record_table<R>(), i, &out);
  }
  static void write(std::string& out, const R& v) {
    out.push_back('{');
    // With leading_comma false, the first present member has no comma, giving {"a":1,"b":2}; a
    // record with no present members gives {}.
    write_record_members(out, record_table<R>(), &v, false);
    out.push_back('}');
  }
  static json::Value to_value(const R& v) {
    json::Object o;
    add_record_members(o, record_table<R>(), &v);
    return json::Value(std::move(o));
  }
};

}  // namespace zuli::protocol::detail
