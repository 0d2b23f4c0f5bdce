/*
 * Builds the error texts of failed reads and drives table-based reading and writing of records
 * over a parsed JSON tape. Each record type describes its fields in a RecordTable whose messages
 * and quoted keys make_record_table prepares once. read_record_node accepts an object, matched by
 * member name, or an array, matched by position. Every failure writes ReadContext::error and
 * returns false, so callers just pass the false upward. Writing appends the members as text, or
 * adds them to a json::Object.
 */
#include "protocol/codec.hpp"

#include <cstring>

namespace zuli::protocol::detail {

namespace {

// A floating-point number as received: the shortest text that reads back,
// never in exponent form, a whole number keeping ".0".
void append_float_words(std::string& out, double v) {
  char buf[400];
  // Without a precision, fixed to_chars gives the shortest digits that read back to the same
  // double; 400 bytes cover the longest fixed form of any finite double.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
  // Example: 3.0 prints "3", so ".0" is added to give "3.0"; 2.5 already holds a point and stays
  // "2.5".
  if (std::memchr(buf, '.', static_cast<std::size_t>(r.ptr - buf)) == nullptr) out.append(".0");
}

// Writes s in double quotes, escaping quote, backslash, newline, return, tab and NUL by name and
// other control bytes in hex.
void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\0':
        out.append("\\0");
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out.append("\\u{");
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string received_words(const json::Node& n) {
  std::string out;
  // Names the kind of value received and, for scalars and strings, its text. Example: the integer
  // 5 gives "integer `5`" and the string a"b gives string "a\"b".
  switch (n.kind) {
    case json::NodeKind::Null:
      return "null";
    case json::NodeKind::True:
      return "boolean `true`";
    case json::NodeKind::False:
      return "boolean `false`";
    case json::NodeKind::U64:
      out = "integer `";
      write_u64(out, n.u64);
      out.push_back('`');
      return out;
    case json::NodeKind::I64:
      out = "integer `" + std::to_string(n.i64) + "`";
      return out;
    case json::NodeKind::F64:
      out = "floating point `";
      append_float_words(out, n.f64);
      out.push_back('`');
      return out;
    case json::NodeKind::String:
      out = "string ";
      append_debug_string(out, n.text());
      return out;
    case json::NodeKind::Array:
      return "sequence";
    case json::NodeKind::Object:
      return "map";
    case json::NodeKind::Taken:
      // A Taken node, whose content was moved out earlier, is described only as a value.
      return "value";
  }
  return out;
}

bool fail_type(ReadContext& c, const json::Node& got, std::string_view expected) {
  // Example: a string "x" read where an integer was expected gives: invalid type: string "x",
  // expected an integer, if that is the expected text.
  c.error = "invalid type: " + received_words(got) + ", expected ";
  c.error.append(expected);
  return false;
}

bool fail_value(ReadContext& c, const json::Node& got, std::string_view expected) {
  c.error = "invalid value: " + received_words(got) + ", expected ";
  c.error.append(expected);
  return false;
}

bool fail_length(ReadContext& c, std::size_t count, std::string_view expected) {
  c.error = "invalid length " + std::to_string(count) + ", expected ";
  c.error.append(expected);
  return false;
}

bool fail_unknown_variant(ReadContext& c, std::string_view got, std::string_view expected) {
  c.error = "unknown variant `";
  c.error.append(got);
  c.error.append("`, expected ");
  c.error.append(expected);
  return false;
}

// Example: one name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`; an empty list
// gives an empty string.
std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out.append(" or ");
    quoted(names[1]);
  } else if (names.size() > 2) {
    out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out.append(", ");
      quoted(names[i]);
    }
  }
  return out;
}

bool read_enum_index(ReadContext& c, std::uint32_t i, std::span<const std::string_view> words,
                     const std::string& expected, std::size_t& index) {
  const json::Node& n = c.tape[i];
  // Sets index to the position of the matching word; an unmatched word writes an unknown-variant
  // error with the expected list.
  auto lookup = [&](std::string_view word) {
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (words[k] == word) {
        index = k;
        return true;
      }
    }
    return fail_unknown_variant(c, word, expected);
  };
  if (n.kind == json::NodeKind::String) return lookup(n.text());
  if (n.kind == json::NodeKind::Object) {
    // An object form must hold exactly one key, the variant word, whose value sits right after the
    // key on the tape.
    if (n.size != 1) return fail_value(c, n, "map with a single key");
    if (!lookup(c.tape[i + 1].text())) return false;
    const json::Node& v = c.tape[i + 2];
    if (v.kind == json::NodeKind::Null) return true;
    // The variant carries no data, so only null or an empty object is accepted as its value.
    // Example: {"a": 1} fails with invalid type: integer `1`, expected unit.
    if (v.kind == json::NodeKind::Object && v.size == 0) return true;
    return fail_type(c, v, "unit");
  }
  return fail_type(c, n, "string or map");
}

bool Codec<Point>::read(ReadContext& c, std::uint32_t i, Point& out) {
  constexpr std::string_view kExpected = "an array of length 2";
  const json::Node& n = c.tape[i];
  if (n.kind != json::NodeKind::Array) return fail_type(c, n, kExpected);
  // The first element is read before the size-one check, so a bad first element reports its type
  // rather than the missing second one.
  if (n.size == 0) return fail_length(c, 0, kExpected);
  std::uint32_t e = i + 1;
  if (!read_f64(c, e, out.x)) return false;
  if (n.size == 1) return fail_length(c, 1, kExpected);
  e = c.tape[e].next;
  if (!read_f64(c, e, out.y)) return false;
  // Example: [1] gives invalid length 1, expected an array of length 2, while [1,2,3] reads both
  // numbers and then gives invalid length 3, expected 2 elements in sequence.
  if (n.size > 2) return fail_length(c, n.size, "2 elements in sequence");
  return true;
}

RecordTable make_record_table(std::string_view name, std::vector<FieldEntry> fields) {
  RecordTable t;
  t.name = name;
  std::vector<std::string_view> names;
  for (auto& f : fields) {
    names.push_back(f.name);
    f.key_text.clear();
    // Each key is stored as comma, quoted name, colon, so a writer can drop the comma for the
    // first member by skipping one character.
    f.key_text.push_back(',');
    json::write_string_to(f.key_text, f.name);
    f.key_text.push_back(':');
  }
  t.expected_fields = name_list(names);
  t.struct_words = "struct " + std::string(name);
  std::size_t n = fields.size();
  // Example: a table named P with 2 fields gets too_short "struct P with 2 elements" and too_long
  // "2 elements in sequence"; one field uses the singular.
  t.too_short = t.struct_words + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  t.too_long = std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
  t.fields = std::move(fields);
  // reads_text is true when any field has a text reader.
  for (const auto& f : t.fields) t.reads_text |= f.read_text != nullptr;
  return t;
}

bool read_record_node(ReadContext& c, const RecordTable& t, std::uint32_t node, void* record) {
  const json::Node& n = c.tape[node];
  if (n.kind == json::NodeKind::Object)
    return read_record_members(c, t, node, std::numeric_limits<std::uint32_t>::max(), record);
  if (n.kind == json::NodeKind::Array) return read_record_elements(c, t, node + 1, n.size, record);
  return fail_type(c, n, t.struct_words);
}

bool read_record_members(ReadContext& c, const RecordTable& t, std::uint32_t object_node,
                         std::uint32_t skip_key, void* record) {
  const json::Tape& tape = c.tape;
  const std::size_t field_count = t.fields.size();
  // One bit per field index, both for duplicate detection and for the final check of required
  // fields; the 64-bit mask gives room for up to 64 fields.
  std::uint64_t seen = 0;
  std::size_t guess = 0;
  const std::uint32_t end = tape[object_node].next;
  for (std::uint32_t k = object_node + 1; k < end;) {
    const json::Node& key = tape[k];
    const std::uint32_t v = k + 1;
    const std::uint32_t next = tape[v].next;
    // The member whose key sits at skip_key is passed over unread and is not counted as any field.
    if (k == skip_key) {
      k = next;
      continue;
    }
    // Members mostly come in declaration order: try the next field first.
    auto matches = [&](std::size_t f) {
      return json::same_text(t.fields[f].name, key.str, key.size);
    };
    // Example with fields a, b, c: members in that order each match on the first try; after c,
    // guess is 3, past the end, so a following a is found by the full scan.
    std::size_t f = guess;
    if (f >= field_count || !matches(f)) {
      for (f = 0; f < field_count; ++f)
        if (matches(f)) break;
    }
    // Example: key z against fields a and b gives unknown field `z`, expected `a` or `b`.
    if (f == field_count) {
      c.error = "unknown field `";
      c.error.append(key.text());
      if (field_count == 0) {
        c.error.append("`, there are no fields");
      } else {
        c.error.append("`, expected ");
        c.error.append(t.expected_fields);
      }
      return false;
    }
    const std::uint64_t bit = std::uint64_t{1} << f;
    // The first occurrence is read; the second stops the read before its value is read.
    if (seen & bit) {
      c.error = "duplicate field `";
      c.error.append(t.fields[f].name);
      c.error.push_back('`');
      return false;
    }
    seen |= bit;
    guess = f + 1;
    // A Taken value counts as present for the required check but is not read into the record.
    if (tape[v].kind != json::NodeKind::Taken && !t.fields[f].read(c, v, record)) return false;
    k = next;
  }
  // Missing required fields are reported only after all members were read, and the error names the
  // first missing one in table order.
  for (std::size_t f = 0; f < field_count; ++f) {
    if (t.fields[f].presence == Presence::Required && !(seen & (std::uint64_t{1} << f))) {
      c.error = "missing field `";
      c.error.append(t.fields[f].name);
      c.error.push_back('`');
      return false;
    }
  }
  return true;
}

bool read_record_elements(ReadContext& c, const RecordTable& t, std::uint32_t first,
                          std::size_t count, void* record) {
  const std::size_t field_count = t.fields.size();
  std::uint32_t e = first;
  for (std::size_t f = 0; f < field_count; ++f) {
    if (f >= count) {
      for (std::size_t g = f; g < field_count; ++g) {
        // The count reported is the index of the first missing required field. Example: fields a
        // and b required and c optional, read from [1], give invalid length 1, expected struct P
        // with 3 elements.
        if (t.fields[g].presence == Presence::Required) return fail_length(c, g, t.too_short);
      }
      // Trailing fields that are not required may be left out; they are not read at all.
      return true;
    }
    if (!t.fields[f].read(c, e, record)) return false;
    e = c.tape[e].next;
  }
  // Extra elements are reported only after every field was read, so a bad field value is reported
  // ahead of the length.
  if (count > field_count) return fail_length(c, count, t.too_long);
  return true;
}

void write_record_members(std::string& out, const RecordTable& t, const void* record,
                          bool leading_comma) {
  for (const auto& f : t.fields) {
    std::string_view key = f.key_text;
    if (!leading_comma) {
      // write_member answers whether it wrote the member; only once one has been written do later
      // keys keep their leading comma.
      if (!f.write_member(out, record, key.substr(1))) continue;
      leading_comma = true;
    } else {
      // With a comma already due, the answer is ignored and the full key, comma included, is
      // passed.
      f.write_member(out, record, key);
    }
  }
}

void add_record_members(json::Object& out, const RecordTable& t, const void* record) {
  for (const auto& f : t.fields) {
    // Fields the record does not hold are left out; the rest are added in table order as name and
    // value pairs.
    if (!f.present(record)) continue;
    out.emplace_back(std::string(f.name), f.to_value(record));
  }
}

}  // namespace zuli::protocol::detail
