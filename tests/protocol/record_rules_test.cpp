// The generic record rules, on test records that use every field kind.
#include "json/tape.hpp"
#include "protocol/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zuli::protocol::test_records {

// Per the reading cases below, an Action reads either from one of its two words as a string or
// from a map with that word as its only key and null or an empty object as the value.
enum class Action : std::uint8_t { Fill, Back };
ZULI_ENUM_WORDS(Action, "window.fill", "window.back")

struct Box {
  double cx = 0;
  double cy = 0;
  bool operator==(const Box&) const = default;
};
// Box can come as an object with members cx and cy, or as an array of two numbers in the order
// listed here ("[1,2]" reads in ValueKinds).
ZULI_RECORD(Box, cx, cy)

struct Empty {
  bool operator==(const Empty&) const = default;
};
// A record with no fields still reads from "{}" or "[]". Any member or any element is refused.
ZULI_RECORD(Empty)

struct Everything {
  // One field of each kind the codec handles, so each reading and writing rule can be tested on a
  // single record.
  std::uint16_t slide = 0;
  std::uint32_t seq = 0;
  std::uint64_t have = 0;
  std::int32_t dy = 0;
  double scale = 0;
  bool ok = false;
  Action action = Action::Fill;
  Point a;
  std::vector<Point> points;
  Box box;
  json::Value event;
  // On the wire this member is "default": ValueKinds refuses the key "default_" as unknown and
  // accepts "default".
  bool default_ = false;
  // Reads as empty when absent or null, and is left out of the written text when empty.
  std::optional<std::uint32_t> repeat;
  // Keeps absent apart from null: absent is left out when written, while null is read and written
  // back as null.
  Nullable<std::string> mishearing_id;
  // Written as null when it has no value, even if the member was absent from the text it was read
  // from.
  NullWhenAbsent<std::string> word;
  // An absent list reads as empty, but an explicit null is refused. An empty list was left out
  // when written, as the absent case shows.
  DefaultedList<Action> mods;
  bool operator==(const Everything&) const = default;
};
// The order here sets three things: the order members are written in, the order missing fields are
// reported in, and the positions in the array form (16 in all).
ZULI_RECORD(Everything, slide, seq, have, dy, scale, ok, action, a, points, box, event, default_,
            repeat, mishearing_id, word, mods)

}  // namespace zuli::protocol::test_records

namespace zuli::protocol {
namespace {

using test_records::Action;
using test_records::Box;
using test_records::Empty;
using test_records::Everything;

// Tokenizes the text into a tape from offset 0, then decodes the value at tape index 0 into a
// value-initialized R. A syntax fault comes back prefixed "syntax: ", and a decode fault comes
// back as the context's error text.
template <class R>
std::expected<R, std::string> read_text(std::string_view text) {
  json::Tape tape;
  auto r = json::read_tape(text, 0, tape);
  if (!r) return std::unexpected("syntax: " + r.error().text);
  detail::ReadContext c{tape, {}};
  R record{};
  if (!detail::Codec<R>::read(c, 0, record)) return std::unexpected(c.error);
  return record;
}

template <class R>
std::string write_text(const R& record) {
  // The codec appends to the string, so it starts empty.
  std::string out;
  detail::Codec<R>::write(out, record);
  return out;
}

// A complete Everything with one member replaced.
std::string everything(std::string_view replace_key = {}, std::string_view value = {}) {
  // The twelve required members with valid values. repeat, mishearing_id, word and mods are left
  // absent, so with no arguments this gives the smallest complete text.
  const std::pair<const char*, const char*> members[] = {
      {"slide", "1"},
      {"seq", "2"},
      {"have", "3"},
      {"dy", "-4"},
      {"scale", "0.5"},
      {"ok", "true"},
      {"action", "\"window.back\""},
      {"a", "[0.25,1]"},
      {"points", "[]"},
      {"box", "{\"cx\":1,\"cy\":2}"},
      {"event", "{\"k\":[1,\"x\"]}"},
      {"default", "false"},
  };
  std::string out = "{";
  bool replaced = false;
  for (const auto& [key, v] : members) {
    // A size above 1 means at least one member follows "{", so a comma goes before each member
    // except the first.
    if (out.size() > 1) out += ",";
    bool hit = key == replace_key;
    replaced |= hit;
    out += "\"" + std::string(key) + "\":" + std::string(hit ? value : v);
  }
  // A key that is not in the list is appended last. For example, everything("repeat", "null") ends
  // with ,"default":false,"repeat":null}. An empty key appends nothing.
  if (!replaced && !replace_key.empty())
    out += ",\"" + std::string(replace_key) + "\":" + std::string(value);
  return out + "}";
}

// Each case changes one member of an otherwise valid record, so only that member can cause the
// fault. Exponent or oversized integers (1e3, 2^64) are reported as floating point even when they
// are whole numbers.
TEST(RecordRules, ValueKinds) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {"seq", "7", nullptr},
      {"seq", "4294967295", nullptr},
      {"seq", "7.0", "invalid type: floating point `7.0`, expected u32"},
      {"seq", "-1", "invalid value: integer `-1`, expected u32"},
      {"seq", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"seq", "null", "invalid type: null, expected u32"},
      {"seq", "\"7\"", "invalid type: string \"7\", expected u32"},
      {"seq", "1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"seq", "18446744073709551616",
       "invalid type: floating point `18446744073709551616.0`, expected u32"},
      {"slide", "65535", nullptr},
      {"slide", "65536", "invalid value: integer `65536`, expected u16"},
      {"have", "18446744073709551615", nullptr},
      {"have", "-1", "invalid value: integer `-1`, expected u64"},
      {"dy", "-2147483648", nullptr},
      {"dy", "2147483647", nullptr},
      {"dy", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"dy", "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"dy", "1.5", "invalid type: floating point `1.5`, expected i32"},
      {"scale", "3", nullptr},
      {"scale", "-0", nullptr},
      {"scale", "true", "invalid type: boolean `true`, expected f64"},
      {"ok", "1", "invalid type: integer `1`, expected a boolean"},
      {"ok", "null", "invalid type: null, expected a boolean"},
      {"action", "{\"window.fill\":null}", nullptr},
      {"action", "{\"window.fill\":{}}", nullptr},
      {"action", "{\"window.fill\":1}", "invalid type: integer `1`, expected unit"},
      {"action", "{\"fill\":1}", "unknown variant `fill`, expected `window.fill` or `window.back`"},
      {"action", "{}", "invalid value: map, expected map with a single key"},
      {"action", "{\"window.fill\":null,\"window.back\":null}",
       "invalid value: map, expected map with a single key"},
      {"action", "0", "invalid type: integer `0`, expected string or map"},
      {"action", "null", "invalid type: null, expected string or map"},
      {"action", "\"fill\"", "unknown variant `fill`, expected `window.fill` or `window.back`"},
      {"a", "[1,2]", nullptr},
      {"a", "5", "invalid type: integer `5`, expected an array of length 2"},
      {"a", "[]", "invalid length 0, expected an array of length 2"},
      {"a", "[1]", "invalid length 1, expected an array of length 2"},
      {"a", "[1,\"2\"]", "invalid type: string \"2\", expected f64"},
      {"a", "[1,2,3]", "invalid length 3, expected 2 elements in sequence"},
      {"points", "[[0,1],[2,3]]", nullptr},
      {"points", "{}", "invalid type: map, expected a sequence"},
      {"points", "[[0,1],[2]]", "invalid length 1, expected an array of length 2"},
      {"box", "[1,2]", nullptr},
      {"box", "5", "invalid type: integer `5`, expected struct Box"},
      {"box", "null", "invalid type: null, expected struct Box"},
      {"box", "{\"cx\":1}", "missing field `cy`"},
      {"box", "{\"cx\":1,\"cy\":2,\"type\":\"x\"}", "unknown field `type`, expected `cx` or `cy`"},
      {"box", "[1]", "invalid length 1, expected struct Box with 2 elements"},
      {"box", "[1,2,3]", "invalid length 3, expected 2 elements in sequence"},
      {"event", "null", nullptr},
      {"default", "\"x\"", "invalid type: string \"x\", expected a boolean"},
      {"repeat", "null", nullptr},
      {"repeat", "3", nullptr},
      {"repeat", "-3", "invalid value: integer `-3`, expected u32"},
      {"mods", "[\"window.back\"]", nullptr},
      {"mods", "null", "invalid type: null, expected a sequence"},
      {"Seq", "1",
       "unknown field `Seq`, expected one of `slide`, `seq`, `have`, `dy`, `scale`, `ok`, "
       "`action`, "
       "`a`, `points`, `box`, `event`, `default`, `repeat`, `mishearing_id`, `word`, `mods`"},
      {"default_", "1",
       "unknown field `default_`, expected one of `slide`, `seq`, `have`, `dy`, `scale`, `ok`, "
       "`action`, `a`, `points`, `box`, `event`, `default`, `repeat`, `mishearing_id`, `word`, "
       "`mods`"},
  };
  for (const auto& c : cases) {
    // Without the key, this would otherwise be the complete valid text.
    std::string text = everything(c.key, c.value);
    auto r = read_text<Everything>(text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << text;
      EXPECT_EQ(r.error(), c.error) << text;
    }
  }
}

// Members are read in the order they arrive, and the first fault stops the read. A duplicate is
// only noticed once its first copy has read cleanly, so {"seq":null,"seq":1} fails on the null.
// Missing fields are checked only after every present member has passed.
TEST(RecordRules, MemberOrderOfFaults) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      // The member received first decides.
      {R"({"x":1,"seq":"no"})",
       "unknown field `x`, expected one of `slide`, `seq`, `have`, `dy`, `scale`, `ok`, `action`, "
       "`a`, `points`, `box`, `event`, `default`, `repeat`, `mishearing_id`, `word`, `mods`"},
      {R"({"seq":"no","x":1})", "invalid type: string \"no\", expected u32"},
      // A repeat is refused whatever the values, the first null included.
      {R"({"seq":null,"seq":1})", "invalid type: null, expected u32"},
      {R"({"repeat":null,"repeat":null})", "duplicate field `repeat`"},
      {R"({"seq":1,"seq":1})", "duplicate field `seq`"},
      // Missing members are named in declaration order, after every member was read.
      {R"({"dy":1,"seq":1})", "missing field `slide`"},
      {R"({"slide":1})", "missing field `seq`"},
      {R"({"slide":1,"seq":1,"have":1,"dy":1,"scale":1,"ok":true,"action":"window.fill","a":[1,2],"points":[],"box":[1,2],"event":0})",
       "missing field `default`"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Everything>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Covers three cases: all optionals absent, all optionals null, and all optionals with values.
// Each is read and then written, to show which ones are left out or written as null.
TEST(RecordRules, OptionalKindsReadAndWrite) {
  auto absent = read_text<Everything>(everything());
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->repeat.has_value());
  EXPECT_TRUE(absent->mishearing_id.is_absent());
  EXPECT_FALSE(absent->word.has_value());
  EXPECT_TRUE(absent->mods.empty());
  // Absent optionals are left out, except the one written as null.
  EXPECT_EQ(write_text(*absent),
            R"({"slide":1,"seq":2,"have":3,"dy":-4,"scale":0.5,"ok":true,"action":"window.back",)"
            R"("a":[0.25,1.0],"points":[],"box":{"cx":1.0,"cy":2.0},"event":{"k":[1,"x"]},)"
            R"("default":false,"word":null})");

  std::string with_nulls = everything("repeat", "null");
  // Inserting at size() - 1 puts the extra members just before the closing brace.
  with_nulls.insert(with_nulls.size() - 1, R"(,"mishearing_id":null,"word":null)");
  auto nulls = read_text<Everything>(with_nulls);
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_FALSE(nulls->repeat.has_value());
  EXPECT_TRUE(nulls->mishearing_id.is_null());
  EXPECT_FALSE(nulls->word.has_value());
  std::string written = write_text(*nulls);
  EXPECT_NE(written.find(R"("mishearing_id":null,"word":null)"), std::string::npos) << written;
  // A null repeat reads as empty, and empty is left out, so the null is not written back.
  EXPECT_EQ(written.find("repeat"), std::string::npos);

  std::string with_values = everything("mods", R"(["window.fill"])");
  // The inserted members follow "default" and mods has been replaced in place. The order in the
  // text therefore differs from the record's field order, yet the written text puts mods last.
  with_values.insert(with_values.size() - 1, R"(,"repeat":3,"mishearing_id":"m","word":"w")");
  auto values = read_text<Everything>(with_values);
  ASSERT_TRUE(values.has_value()) << values.error();
  EXPECT_EQ(values->mishearing_id, Nullable<std::string>::of("m"));
  written = write_text(*values);
  EXPECT_NE(written.find(R"("repeat":3,"mishearing_id":"m","word":"w","mods":["window.fill"]})"),
            std::string::npos)
      << written;
  // The window value has exactly the written members.
  EXPECT_EQ(json::write(detail::Codec<Everything>::to_value(*values)), written);
  EXPECT_EQ(json::write(detail::Codec<Everything>::to_value(*nulls)), write_text(*nulls));
}

// Array elements follow the ZULI_RECORD order. Twelve elements read, so trailing optional
// positions may be omitted. The lengths 11 and 17 are refused with different wordings. Element
// faults are checked before the length, so [1,"2"] reports the bad string rather than the short
// array.
TEST(RecordRules, ArrayForm) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"([1,2,3,-4,0.5,true,"window.fill",[0,1],[],[1,2],null,false])", nullptr},
      {R"([1,2,3,-4,0.5,true,"window.fill",[0,1],[],[1,2],null,false,null,null,null,[]])", nullptr},
      {R"([1,2,3,-4,0.5,true,"window.fill",[0,1],[],[1,2],null])",
       "invalid length 11, expected struct Everything with 16 elements"},
      {R"([1,2,3,-4,0.5,true,"window.fill",[0,1],[],[1,2],null,false,null,null,null,[],9])",
       "invalid length 17, expected 16 elements in sequence"},
      {R"([1,"2"])", "invalid type: string \"2\", expected u32"},
      {R"([])", "invalid length 0, expected struct Everything with 16 elements"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Everything>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(RecordRules, RecordWithoutFields) {
  EXPECT_TRUE(read_text<Empty>("{}").has_value());
  EXPECT_TRUE(read_text<Empty>("[]").has_value());
  // With no fields, the unknown-field message says there are none instead of listing any.
  EXPECT_EQ(read_text<Empty>(R"({"x":1})").error(), "unknown field `x`, there are no fields");
  EXPECT_EQ(read_text<Empty>("[1,2]").error(), "invalid length 2, expected 0 elements in sequence");
  EXPECT_EQ(write_text(Empty{}), "{}");
}

// Infinity and NaN have no JSON number form. Both the written text and the value hold null in
// their place, including inside the two-element array.
TEST(RecordRules, NonFiniteNumbersAreWrittenAsNull) {
  Everything e;
  e.scale = std::numeric_limits<double>::infinity();
  e.a = Point{std::nan(""), 1.5};
  std::string text = write_text(e);
  EXPECT_NE(text.find(R"("scale":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("a":[null,1.5])"), std::string::npos);
  json::Value v = detail::Codec<Everything>::to_value(e);
  EXPECT_TRUE(v.find("scale")->is_null());
  EXPECT_TRUE(v.find("a")->as_array()[0].is_null());
}

TEST(RecordRules, ReceivedWordsForStrings) {
  // The string contains a quote, a backslash, a newline and control character 1, so the message
  // has to render each of them.
  auto r = read_text<Everything>(everything("seq", R"("a\"b\\c\n\u0001")"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), R"(invalid type: string "a\"b\\c\n\u{1}", expected u32)");
}

}  // namespace
}  // namespace zuli::protocol
