// The vocabulary, practice, command, review, insertion and timing records:
// round trips, written forms, refusals and window values.
#include "json/json.hpp"
#include "protocol/message.hpp"
#include "record_cases.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuli::protocol {
namespace {

using test::written;

// Converts a record to its window value and writes that value as JSON text, so it can be compared
// with expected text. A failed conversion is flagged and gives an empty string.
std::string value_text(const Message& m) {
  auto value = message_to_value(m);
  EXPECT_TRUE(value.has_value());
  return value ? json::write(*value) : std::string();
}

// Covers strings holding an escaped quote and a newline, empty lists, and the three states of the
// Nullable mishearing id: of, null and the default {}. It also covers a confidence of 0.25 and a
// timing equal to the largest u64.
TEST(VocabularyReview, EveryRecordRoundTrips) {
  const Message messages[] = {
      UttWords{"u1", {}, std::nullopt},
      UttWords{"u1", {"w1", "w2"}, WordLang::Zh},
      TermLearn{"heard \"x\"", "meant\n", WordLang::Ko, "r1"},
      TermLearned{"r1", true, "w1", Nullable<std::string>::of("m1"), true, std::nullopt},
      TermLearned{"r1", true, std::nullopt, Nullable<std::string>::null(), std::nullopt,
                  std::nullopt},
      TermLearned{"r1", false, std::nullopt, {}, false, TermCode::Unavailable},
      TermUnlearn{"w1", std::nullopt, false},
      TermUnlearn{"w1", "m1", true},
      TermHint{{}},
      TermHint{{"a", "b", "c"}},
      PracticeArm{true},
      PracticeArmed{false},
      PracticeResult{"u1", ""},
      CommandResult{"u1", "next slide", std::nullopt, std::nullopt, std::nullopt},
      CommandResult{"u1", "t", "any text at all", false, 0.25},
      Review{"u1", ReviewAction::EditAccept, std::nullopt},
      Review{"u1", ReviewAction::UseOriginal, "text"},
      DoInsert{"u1", ""},
      Inserted{"u1", true, std::nullopt},
      Inserted{"u1", false, InsertReason::TargetElevated},
      Retype{"u1", "corrected"},
      Retyped{"u1", false, RetypeReason::DesktopOffline},
      Retyped{"u1", true, std::nullopt},
      TimingMark{"u1", TimingEvent::Inserted},
      PhoneTimings{"u1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      PhoneTimings{"u1", 0, 1, 2, std::numeric_limits<std::uint64_t>::max(), 4},
  };
  for (const auto& m : messages) test::expect_round_trip(m);
}

// What a frame reads as, written back. The absent optionals are left out, the
// two mishearing ids keep their own rules.
TEST(VocabularyReview, FramesWrittenBack) {
  // The frame is the input and the text is the exact written form expected back.
  struct Case {
    const char* frame;
    const char* text;
  };
  // Traced examples follow. In term_learned, a null word_id is dropped while a null mishearing_id
  // is kept. Term_unlearn's mishearing_id is written as null even when the frame left it out. An
  // integer confidence of 1 comes back as 1.0. Phone_timings members are written from
  // first_frame_ms to preview_ms, whatever order the frame used.
  const Case cases[] = {
      {R"({"type":"utt_words","utt_id":"u","word_ids":[],"lang":null})",
       R"({"type":"utt_words","utt_id":"u","word_ids":[]})"},
      {R"({"type":"term_learned","req_id":"r","ok":true,"word_id":null,"mishearing_id":null})",
       R"({"type":"term_learned","req_id":"r","ok":true,"mishearing_id":null})"},
      {R"({"type":"term_learned","req_id":"r","ok":true})",
       R"({"type":"term_learned","req_id":"r","ok":true})"},
      {R"({"code":"too_many_pins","ok":false,"req_id":"r","type":"term_learned"})",
       R"({"type":"term_learned","req_id":"r","ok":false,"code":"too_many_pins"})"},
      {R"({"type":"term_unlearn","remove_word":false,"word_id":"w"})",
       R"({"type":"term_unlearn","word_id":"w","mishearing_id":null,"remove_word":false})"},
      {R"({"type":"term_unlearn","word_id":"w","mishearing_id":null,"remove_word":true})",
       R"({"type":"term_unlearn","word_id":"w","mishearing_id":null,"remove_word":true})"},
      {R"({"type":"command_result","utt_id":"u","text":"t","confidence":1})",
       R"({"type":"command_result","utt_id":"u","text":"t","confidence":1.0})"},
      {R"({"type":"command_result","utt_id":"u","text":"t","action":null,"sure":null,"confidence":null})",
       R"({"type":"command_result","utt_id":"u","text":"t"})"},
      {R"({"type":"review","utt_id":"u1","action":"discard","text":null})",
       R"({"type":"review","utt_id":"u1","action":"discard"})"},
      {R"({"type":"inserted","utt_id":"u1","ok":false})",
       R"({"type":"inserted","utt_id":"u1","ok":false})"},
      {R"({"type":"inserted","utt_id":"u1","ok":false,"reason":null})",
       R"({"type":"inserted","utt_id":"u1","ok":false})"},
      {R"({"type":"phone_timings","preview_ms":0,"utt_id":"u1"})",
       R"({"type":"phone_timings","utt_id":"u1","preview_ms":0})"},
      {R"({"type":"phone_timings","preview_ms":5,"end_sent_ms":4,"release_ms":3,"first_words_ms":2,"first_frame_ms":1,"utt_id":"u1"})",
       R"({"type":"phone_timings","utt_id":"u1","first_frame_ms":1,"first_words_ms":2,"release_ms":3,"end_sent_ms":4,"preview_ms":5})"},
      {R"({"type":"practice_arm","armed":true})", R"({"type":"practice_arm","armed":true})"},
      {R"({"type":"practice_armed","armed":true})", R"({"type":"practice_armed","armed":true})"},
  };
  // Each frame must read and write back to the exact text. Its window value, written out, must
  // also equal test::members_by_name of that same text.
  for (const auto& c : cases) {
    auto m = read_message(c.frame);
    ASSERT_TRUE(m.has_value()) << c.frame << ": " << m.error().text;
    EXPECT_EQ(written(*m), c.text) << c.frame;
    EXPECT_EQ(value_text(*m), test::members_by_name(c.text)) << c.frame;
  }
  // Every word of every enumeration reads and is written back unchanged.
  const std::string words[] = {
      R"({"type":"review","utt_id":"u","action":"accept"})",
      R"({"type":"review","utt_id":"u","action":"edit_accept"})",
      R"({"type":"review","utt_id":"u","action":"use_original"})",
      R"({"type":"review","utt_id":"u","action":"discard"})",
      R"({"type":"inserted","utt_id":"u","ok":false,"reason":"target_gone"})",
      R"({"type":"inserted","utt_id":"u","ok":false,"reason":"target_elevated"})",
      R"({"type":"inserted","utt_id":"u","ok":false,"reason":"desktop_offline"})",
      R"({"type":"inserted","utt_id":"u","ok":false,"reason":"paste_failed"})",
      R"({"type":"inserted","utt_id":"u","ok":false,"reason":"discarded"})",
      R"({"type":"inserted","utt_id":"u","ok":false,"reason":"superseded"})",
      R"({"type":"retyped","utt_id":"u","ok":false,"reason":"target_gone"})",
      R"({"type":"retyped","utt_id":"u","ok":false,"reason":"not_last"})",
      R"({"type":"retyped","utt_id":"u","ok":false,"reason":"too_long"})",
      R"({"type":"retyped","utt_id":"u","ok":false,"reason":"desktop_offline"})",
      R"({"type":"retyped","utt_id":"u","ok":false,"reason":"failed"})",
      R"({"type":"timing_mark","utt_id":"u","event":"segment_shown"})",
      R"({"type":"timing_mark","utt_id":"u","event":"card_ready"})",
      R"({"type":"timing_mark","utt_id":"u","event":"inserted"})",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a"],"lang":"en"})",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a"],"lang":"ko"})",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a"],"lang":"zh"})",
  };
  // Exact text equality proves both that reading keeps each word and that writing spells it the
  // same way.
  for (const auto& frame : words) {
    auto m = read_message(frame);
    ASSERT_TRUE(m.has_value()) << frame << ": " << m.error().text;
    EXPECT_EQ(written(*m), frame);
  }
  // The eight term codes are checked the same way, with an ok:false frame built around each code.
  const char* codes[] = {
      "too_many_words", "too_many_mishearings", "too_many_pins", "too_long", "empty", "duplicate",
      "not_found",      "unavailable"};
  for (const char* code : codes) {
    // For example, "empty" gives {"type":"term_learned","req_id":"r","ok":false,"code":"empty"}.
    std::string frame =
        std::string(R"({"type":"term_learned","req_id":"r","ok":false,"code":")") + code + "\"}";
    auto m = read_message(frame);
    ASSERT_TRUE(m.has_value()) << frame;
    EXPECT_EQ(written(*m), frame);
  }
}

// JSON has no NaN or infinity, so each non-finite confidence is written as null. In the window
// value the member stays present with a null value instead of being left out.
TEST(VocabularyReview, NonFiniteConfidenceIsNull) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    Message m = CommandResult{"u", "t", std::nullopt, std::nullopt, bad};
    EXPECT_EQ(written(m), R"({"type":"command_result","utt_id":"u","text":"t","confidence":null})");
    auto value = message_to_value(m);
    ASSERT_TRUE(value.has_value());
    ASSERT_NE(value->find("confidence"), nullptr);
    EXPECT_TRUE(value->find("confidence")->is_null());
  }
}

// Both records hold only armed, so the written texts differ only in the type word, and reading
// relies on "type" alone to pick PracticeArm.
TEST(VocabularyReview, PracticeArmAndArmedDifferOnlyInType) {
  EXPECT_EQ(written(PracticeArm{true}), R"({"type":"practice_arm","armed":true})");
  EXPECT_EQ(written(PracticeArmed{true}), R"({"type":"practice_armed","armed":true})");
  auto arm = read_message(R"({"type":"practice_arm","armed":false})");
  ASSERT_TRUE(arm.has_value());
  EXPECT_TRUE(arm->is<PracticeArm>());
}

// The refusal texts show the reader's rules. Enumerations match exact letter case, list elements
// must be strings, and null is refused where a string or list is required. A repeated member is
// refused. A u64 member refuses any floating-point literal, even 1.0 or 1e3 whose value is whole.
TEST(VocabularyReview, Refusals) {
  struct Case {
    const char* frame;
    const char* error;
  };
  const Case cases[] = {
      // lang is its own enumeration: no "auto", exact letter case.
      {R"({"type":"utt_words","utt_id":"u","word_ids":[],"lang":"fr"})",
       "unknown variant `fr`, expected one of `en`, `ko`, `zh`"},
      {R"({"type":"utt_words","utt_id":"u","word_ids":[],"lang":"auto"})",
       "unknown variant `auto`, expected one of `en`, `ko`, `zh`"},
      {R"({"type":"term_learn","heard":"a","meant":"b","lang":"EN","req_id":"r"})",
       "unknown variant `EN`, expected one of `en`, `ko`, `zh`"},
      {R"({"type":"utt_words","utt_id":"u","word_ids":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"utt_words","utt_id":"u","word_ids":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"utt_words","utt_id":"u","word_ids":"a"})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"type":"utt_words","utt_id":"u"})", "missing field `word_ids`"},
      // The first missing member in table order is named.
      {R"({"type":"term_learn","heard":"a","meant":"b","req_id":"r"})", "missing field `lang`"},
      {R"({"type":"term_learn","heard":"a","lang":"en"})", "missing field `meant`"},
      {R"({"type":"term_learn","heard":null,"meant":"b","lang":"en","req_id":"r"})",
       "invalid type: null, expected a string"},
      {R"({"type":"term_learned","req_id":"r","ok":true,"mishearing_id":1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"term_learned","req_id":"r","ok":true,"mishearing_id":null,"mishearing_id":"m"})",
       "duplicate field `mishearing_id`"},
      {R"({"type":"term_learned","req_id":"r","ok":false,"code":"Empty"})",
       "unknown variant `Empty`, expected one of `too_many_words`, `too_many_mishearings`, "
       "`too_many_pins`, `too_long`, `empty`, `duplicate`, `not_found`, `unavailable`"},
      {R"({"type":"term_unlearn","word_id":"w","mishearing_id":null})",
       "missing field `remove_word`"},
      {R"({"type":"term_hint"})", "missing field `word_ids`"},
      {R"({"type":"term_hint","word_ids":[],"utt_id":"u"})",
       "unknown field `utt_id`, expected `word_ids`"},
      {R"({"type":"practice_arm","armed":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"command_result","utt_id":"u","text":"t","confidence":"0.9"})",
       "invalid type: string \"0.9\", expected f64"},
      {R"({"type":"command_result","utt_id":"u","text":"t","sure":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"review","utt_id":"u1","action":"Accept"})",
       "unknown variant `Accept`, expected one of `accept`, `edit_accept`, `use_original`, "
       "`discard`"},
      {R"({"type":"review","utt_id":"u1","action":"accept","reason":"x"})",
       "unknown field `reason`, expected one of `utt_id`, `action`, `text`"},
      {R"({"type":"review","action":"accept"})", "missing field `utt_id`"},
      {R"({"type":"inserted","utt_id":"u1","ok":0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"type":"inserted","utt_id":"u1","ok":"false"})",
       "invalid type: string \"false\", expected a boolean"},
      {R"({"type":"inserted","utt_id":null,"ok":true})", "invalid type: null, expected a string"},
      {R"({"type":"do_insert","utt_id":"u1","text":null})",
       "invalid type: null, expected a string"},
      {R"({"type":"retype","utt_id":"u1"})", "missing field `text`"},
      {R"({"type":"retyped","utt_id":"u1","ok":false,"reason":"too_many_words"})",
       "unknown variant `too_many_words`, expected one of `target_gone`, `not_last`, "
       "`too_long`, `desktop_offline`, `failed`"},
      {R"({"type":"timing_mark","utt_id":"u1","event":"shown"})",
       "unknown variant `shown`, expected one of `segment_shown`, `card_ready`, `inserted`"},
      {R"({"type":"phone_timings","utt_id":"u1","preview_ms":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"phone_timings","utt_id":"u1","preview_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"phone_timings","utt_id":"u1","preview_ms":1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"phone_timings","utt_id":"u1","release_ms":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"type":"phone_timings","utt_id":"u1","release_ms":"5"})",
       "invalid type: string \"5\", expected u64"},
  };
  // Every frame here is well-formed JSON, and each refusal must be reported in
  // json::ErrorCategory::Data.
  for (const auto& c : cases) {
    auto r = read_message(c.frame);
    ASSERT_FALSE(r.has_value()) << c.frame;
    EXPECT_EQ(r.error().text, c.error) << c.frame;
    EXPECT_EQ(r.error().category, json::ErrorCategory::Data) << c.frame;
  }
  // 18446744073709551615, the largest u64, must read back exactly equal to
  // std::numeric_limits<std::uint64_t>::max().
  auto largest = read_message(
      R"({"type":"phone_timings","utt_id":"u1","first_frame_ms":18446744073709551615})");
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->get_if<PhoneTimings>()->first_frame_ms,
            std::numeric_limits<std::uint64_t>::max());
}

// Lists of strings are read by a shorter road when they follow the "type"
// member. Every frame must read as the same frame read through a JSON value
// (which never takes that road), and a frame that is not JSON must be refused
// as the JSON reader refuses it, with the same position.
TEST(VocabularyReview, StringListsReadAsAnyValue) {
  // Builds one list of 5000 ids from "w0" to "w4999". The first element gets no leading comma and
  // each later one gets one.
  std::string many = R"({"type":"utt_words","utt_id":"u","word_ids":[)";
  for (int i = 0; i < 5000; ++i) many += (i ? ",\"w" : "\"w") + std::to_string(i) + "\"";
  many += "]}";
  // The frames cover a list placed before "type", whitespace inside the list, escapes, elements
  // that are not strings, faults elsewhere in the record, and text that breaks inside or after the
  // list.
  const std::string frames[] = {
      many,
      R"({"type":"utt_words","utt_id":"u","word_ids":["a","bc",""],"lang":"ko"})",
      "{\"type\":\"utt_words\",\"utt_id\":\"u\",\"word_ids\": [ \"a\" ,\t\"b\"\r\n ] }",
      R"({"type":"utt_words","utt_id":"u","word_ids":[]})",
      R"({"type":"utt_words","utt_id":"u","word_ids":[ ]})",
      R"({"word_ids":["a"],"type":"utt_words","utt_id":"u"})",
      // Escapes and text beyond ASCII.
      R"({"type":"utt_words","utt_id":"u","word_ids":["a","b\"c","\u00e9"]})",
      "{\"type\":\"utt_words\",\"utt_id\":\"u\",\"word_ids\":[\"a\",\"\xc3\xa9\"]}",
      // Elements that are not strings.
      R"({"type":"utt_words","utt_id":"u","word_ids":["a",1]})",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a",["b"]]})",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a",null]})",
      // Faults of the record around a list that reads.
      R"({"type":"utt_words","utt_id":5,"word_ids":["a"]})",
      R"({"type":"utt_words","word_ids":["a"],"utt_id":"u","word_ids":["b"]})",
      R"({"type":"utt_words","word_ids":["a"],"lang":"fr","utt_id":"u"})",
      R"({"type":"utt_words","word_ids":["a"]})",
      R"({"type":"term_hint","word_ids":["a","b"]})",
      R"({"type":"term_hint","word_ids":["a"],"utt_id":"u"})",
      R"({"type":"preview","utt_id":"u","original":"o","polished":"p","polished_ok":true,"flags":["x","y"]})",
      // Not JSON: inside and after the list.
      R"({"type":"utt_words","utt_id":"u","word_ids":["a",]})",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a" "b"]})",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a",,"b"]})",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a","b)",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a")",
      R"({"type":"utt_words","utt_id":"u","word_ids":[)",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a\x"]})",
      "{\"type\":\"utt_words\",\"utt_id\":\"u\",\"word_ids\":[\"a\x01\"]}",
      "{\"type\":\"utt_words\",\"utt_id\":\"u\",\"word_ids\":[\"\xff\"]}",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a"]]})",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a"],})",
      R"({"type":"utt_words","utt_id":"u","word_ids":["a"]} x)",
  };
  // When the JSON reader refuses a frame, read_message must refuse it with the same text and
  // category. Otherwise the frame is also read through read_message_value, and both roads must
  // agree on success and then on the written record or on the error text.
  for (const auto& frame : frames) {
    const auto read = read_message(frame);
    const auto parsed = json::parse(frame);
    if (!parsed) {
      ASSERT_FALSE(read.has_value()) << frame;
      EXPECT_EQ(read.error().text, parsed.error().text) << frame;
      EXPECT_EQ(read.error().category, parsed.error().category) << frame;
      continue;
    }
    const auto via_value = read_message_value(*parsed);
    ASSERT_EQ(read.has_value(), via_value.has_value()) << frame;
    if (read)
      EXPECT_EQ(write_message(*read), write_message(*via_value)) << frame;
    else
      EXPECT_EQ(read.error().text, via_value.error().text) << frame;
  }
  // The long list is also checked directly for 5000 elements with the first and last in place.
  // Comparing the two roads alone would miss elements that both dropped the same way.
  auto words = read_message(many);
  ASSERT_TRUE(words.has_value());
  const auto& ids = words->get_if<UttWords>()->word_ids;
  ASSERT_EQ(ids.size(), 5000u);
  EXPECT_EQ(ids.front(), "w0");
  EXPECT_EQ(ids.back(), "w4999");
}

// The shorter road takes a list element eight bytes at a time; an element
// with an escape or text beyond ASCII sends its whole list down the JSON
// reader's road. Elements of every length, around the eight-byte steps and as
// long as real ids and longer, must read whole on both roads: each list is
// compared with its elements' own text and with the frame read through a JSON
// value.
TEST(VocabularyReview, LongListElementsReadWhole) {
  // One kind for each way a list element can end. Each gives the ending as it appears in the frame
  // and as it appears once read.
  struct Kind {
    const char* name;
    std::string_view tail_wire;  // how the element ends on the wire
    std::string_view tail;       // and in the element read
  };
  const Kind kinds[] = {
      {"plain", "", ""},
      {"plain with marks", "-_.:/~", "-_.:/~"},
      {"an escaped quote", R"(\")", "\""},
      {"an escaped backslash", R"(\\)", "\\"},
      {"a \\u escape", R"(\u00e9)", "\xc3\xa9"},
      {"a surrogate pair", R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
      {"two-byte UTF-8", "\xc3\xa9", "\xc3\xa9"},
      {"three-byte UTF-8", "\xed\x95\x9c", "\xed\x95\x9c"},
  };
  // 8 and 16, with their neighbours, sit on either side of the eight-byte steps. 36 and up cover
  // real id lengths and beyond.
  const std::size_t lengths[] = {8, 9, 15, 16, 17, 36, 100, 1000, 5000};
  for (const auto& kind : kinds) {
    for (const std::size_t length : lengths) {
      // `length` bytes once read: letters, then the kind's ending.
      std::string body;
      // Letters cycle from a to z to fill the body until the body plus the read ending make length
      // bytes. For an escaped quote at length 9, the ending is one byte once read, so the body is
      // "abcdefgh". The longest read ending is six bytes, below the smallest length, so the size
      // always lands exactly.
      while (body.size() + kind.tail.size() < length)
        body.push_back(static_cast<char>('a' + body.size() % 26));
      // The wire form carries the ending as escapes or raw bytes, and the read form carries the
      // bytes they stand for.
      const std::string wire = body + std::string(kind.tail_wire);
      const std::string text = body + std::string(kind.tail);
      ASSERT_EQ(text.size(), length);
      // The element first, between short ones and last; then one list of a
      // plain element of this length ahead of the kind's.
      const std::string plain(length, 'p');
      // The first list tests the element at both ends of a list. The second starts with a plain
      // element, so the element that needs the JSON reader's road comes after one the shorter road
      // has already taken.
      const std::pair<std::string, std::vector<std::string>> lists[] = {
          {"\"" + wire + "\",\"w\",\"" + wire + "\"", {text, "w", text}},
          {"\"" + plain + "\",\"" + wire + "\"", {plain, text}},
      };
      for (const auto& [members, expected] : lists) {
        const std::string frame =
            R"({"type":"utt_words","utt_id":"u","word_ids":[)" + members + "]}";
        const std::string where = std::string(kind.name) + ", " + std::to_string(length) + " bytes";
        // Both roads must give exactly the expected element strings, compared whole.
        const auto read = read_message(frame);
        ASSERT_TRUE(read.has_value()) << where << ": " << read.error().text;
        EXPECT_EQ(read->get_if<UttWords>()->word_ids, expected) << where;
        const auto parsed = json::parse(frame);
        ASSERT_TRUE(parsed.has_value()) << where;
        const auto via_value = read_message_value(*parsed);
        ASSERT_TRUE(via_value.has_value()) << where;
        EXPECT_EQ(via_value->get_if<UttWords>()->word_ids, expected) << where;
      }
    }
  }
}

// The window value keeps the three states of "term_learned"'s mishearing id
// and always carries "term_unlearn"'s.
TEST(VocabularyReview, MishearingIdInTheWindowValue) {
  // The member's value, or nothing when the member is left out.
  auto member = [](const Message& m) -> std::optional<json::Value> {
    // A failed conversion is flagged, and its member lookup is skipped.
    auto value = message_to_value(m);
    EXPECT_TRUE(value.has_value());
    const json::Value* v = value ? value->find("mishearing_id") : nullptr;
    // Find gives nullptr for a left-out member, and the lambda turns that into std::nullopt, so
    // absence stays distinct from a null value.
    if (v == nullptr) return std::nullopt;
    return *v;
  };
  // Term_unlearn's mishearing id is always present: when the record has none, the value holds
  // null.
  EXPECT_EQ(member(TermUnlearn{"w", std::nullopt, false}), json::Value(nullptr));
  // A Nullable set to null gives a present member with a null value.
  EXPECT_EQ(member(TermLearned{"r", true, std::nullopt, Nullable<std::string>::null(), std::nullopt,
                               std::nullopt}),
            json::Value(nullptr));
  // A default-constructed Nullable is the third state, and the member is left out entirely.
  EXPECT_EQ(member(TermLearned{"r", true, std::nullopt, {}, std::nullopt, std::nullopt}),
            std::nullopt);
  // Of("m") gives the member as the string itself.
  EXPECT_EQ(member(TermLearned{"r", true, std::nullopt, Nullable<std::string>::of("m"),
                               std::nullopt, std::nullopt}),
            json::Value("m"));
}

}  // namespace
}  // namespace zuli::protocol
