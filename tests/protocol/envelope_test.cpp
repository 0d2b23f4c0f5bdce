// The envelope: the "type" tag, the frame's text, the array form, positions
// and categories, as seen through read_message and write_message.
#include "protocol/message.hpp"

#include "frame_mangler.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zuli::protocol {
namespace {

// What wirecheck prints for a frame.
std::string answer(std::string_view frame) {
  // Reads the frame and, on a refusal, answers with the category name and the text; on success it
  // writes the message back, so an OK answer shows the written form rather than the input. For
  // example `{"utt_id":"u1","type":"utt_end"}` answers `OK {"type":"utt_end","utt_id":"u1"}`, with
  // the tag moved first.
  auto message = read_message(frame);
  if (!message)
    return "ERR " + std::string(json::category_name(message.error().category)) + " " +
           message.error().text;
  // A failure to write is reported as "write" in the category slot, so a case can tell a writing
  // fault from a reading one.
  auto text = write_message(*message);
  if (!text) return "ERR write " + text.error();
  return "OK " + *text;
}

struct Case {
  std::string frame;
  std::string expected;
};

// The frame is streamed into the failure message so a mismatch names the frame that caused it.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(answer(c.frame), c.expected) << c.frame;
}

// Builds the tail of every unknown-variant refusal from kMessageTypeNames in table order, each
// name in backticks and comma-separated. Any kind added or moved changes all such expected texts
// through this one function.
std::string all_kinds_list() {
  std::string list = "one of ";
  for (std::size_t i = 0; i < kMessageTypeCount; ++i) {
    if (i) list += ", ";
    list += "`" + std::string(kMessageTypeNames[i]) + "`";
  }
  return list;
}

TEST(Envelope, KindsAreInTheirFixedOrder) {
  // The count and the fixed values of Status and Features pin the enum order, so a kind inserted
  // before them fails here.
  EXPECT_EQ(kMessageTypeNames.size(), 94u);
  EXPECT_EQ(message_type_name(MessageType::Hello), "hello");
  EXPECT_EQ(message_type_name(MessageType::Status), "status");
  EXPECT_EQ(static_cast<int>(MessageType::Status), 29);
  EXPECT_EQ(static_cast<int>(MessageType::Features), 32);
  EXPECT_EQ(message_type_name(MessageType::SlideInk), "slide_ink");
  EXPECT_EQ(message_type_name(MessageType::Error), "error");
  EXPECT_EQ(message_type_of<UttEnd>(), MessageType::UttEnd);
  EXPECT_EQ(message_type_of<ErrorMsg>(), MessageType::Error);
  EXPECT_EQ(message_type_name(Message(Decide{true, "pc"})), "decide");
  ASSERT_TRUE(read_message_type("draw_pen").has_value());
  EXPECT_EQ(*read_message_type("draw_pen"), MessageType::DrawPen);
  // Tag names are matched exactly: the upper-case spelling is refused as a Data fault with the
  // same kind list the frame reader uses, but with no position.
  auto unknown = read_message_type("UTT_END");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text, "unknown variant `UTT_END`, expected " + all_kinds_list());
  EXPECT_EQ(unknown.error().category, json::ErrorCategory::Data);
}

// Copies and moves place the other message's record, whatever kind each held.
TEST(Envelope, CopiesAndMovesKeepTheRecordAndItsKind) {
  const std::string long_text(100, 'x');  // beyond the short-string buffer
  const Message end = UttEnd{long_text};
  const Message decide = Decide{true, long_text};
  const Message error = ErrorMsg{ErrorCode::BadMessage, long_text};

  Message copy = end;
  EXPECT_EQ(copy, end);
  // Assigning a record of another kind has to end the old record and build the new one; the type
  // check shows the kind followed the value.
  copy = decide;  // another kind
  EXPECT_EQ(copy, decide);
  EXPECT_EQ(copy.type(), MessageType::Decide);
  const Message& same = copy;
  // Self-assignment through a reference must leave the held record intact.
  copy = same;
  EXPECT_EQ(copy, decide);

  Message source = error;
  Message moved = std::move(source);
  EXPECT_EQ(moved, error);
  // After a move across kinds only the new kind answers get_if; asking for the old kind gives
  // nullptr.
  moved = Message(end);  // move-assigned from another kind
  EXPECT_EQ(moved, end);
  ASSERT_NE(moved.get_if<UttEnd>(), nullptr);
  EXPECT_EQ(moved.get_if<UttEnd>()->utt_id, long_text);
  EXPECT_EQ(moved.get_if<Decide>(), nullptr);
}

TEST(Envelope, TagAndMembers) {
  // Faults found while the text is read carry " at line L column C", while faults found on the
  // assembled record (a missing `utt_id`, an unknown `extra`) carry none. The tag may stand
  // anywhere among the members, and surrounding whitespace is allowed. A top-level value that is
  // not an object or array is refused as "expected internally tagged enum Message".
  run_cases({
      {R"({"type":"utt_end","utt_id":"u1"})", R"(OK {"type":"utt_end","utt_id":"u1"})"},
      {R"({"utt_id":"u1","type":"utt_end"})", R"(OK {"type":"utt_end","utt_id":"u1"})"},
      {R"({"code":"superseded","type":"status","utt_id":"u"})",
       R"(OK {"type":"status","code":"superseded","utt_id":"u"})"},
      {" \t\r\n{\"type\":\"utt_end\",\"utt_id\":\"u1\"} \n",
       R"(OK {"type":"utt_end","utt_id":"u1"})"},
      {R"({"type":"utt_end","utt_id":"u1","extra":1})",
       "ERR Data unknown field `extra`, expected `utt_id`"},
      {R"({"extra":1,"type":"utt_end","utt_id":"u1"})",
       "ERR Data unknown field `extra`, expected `utt_id`"},
      {R"({"type":"utt_end","type":"utt_end","utt_id":"u1"})",
       "ERR Data duplicate field `type` at line 1 column 25"},
      {R"({"utt_id":"u1"})", "ERR Data missing field `type` at line 1 column 14"},
      {R"({})", "ERR Data missing field `type` at line 1 column 1"},
      {R"({"type":"utt_end"})", "ERR Data missing field `utt_id`"},
      {R"({"type":"UTT_END","utt_id":"u1"})",
       "ERR Data unknown variant `UTT_END`, expected " + all_kinds_list() + " at line 1 column 17"},
      {R"({"type":1,"utt_id":"u1"})",
       "ERR Data invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})",
       "ERR Data invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":["utt_end"]})",
       "ERR Data invalid type: sequence, expected variant identifier at line 1 column 9"},
      // The tag is checked where it stands: a fault after it comes later.
      {R"({"type":"nope","utt_id":})",
       "ERR Data unknown variant `nope`, expected " + all_kinds_list() + " at line 1 column 14"},
      {R"({"utt_id":,"type":"nope"})", "ERR Syntax expected value at line 1 column 11"},
      // Record faults come after the whole text has been read.
      {R"({"type":"utt_end","utt_id":1,"x":})", "ERR Syntax expected value at line 1 column 34"},
      {"5",
       "ERR Data invalid type: integer `5`, expected internally tagged enum Message at line 1 "
       "column 1"},
      {"-1.5",
       "ERR Data invalid type: floating point `-1.5`, expected internally tagged enum Message at "
       "line 1 column 4"},
      {"null",
       "ERR Data invalid type: null, expected internally tagged enum Message at line 1 column 4"},
      {"true",
       "ERR Data invalid type: boolean `true`, expected internally tagged enum Message at line 1 "
       "column 4"},
      {R"("hello")",
       "ERR Data invalid type: string \"hello\", expected internally tagged enum Message at line 1 "
       "column 7"},
      {R"({"type":"utt_end","utt_id":"u1"} {})",
       "ERR Syntax trailing characters at line 1 column 34"},
      {R"({"type":"utt_end","utt_id":"u1"}x)",
       "ERR Syntax trailing characters at line 1 column 33"},
      // A record fault wins over trailing text.
      {R"({"type":"utt_end"} x)", "ERR Data missing field `utt_id`"},
      // Keys are compared after their escapes are resolved.
      {R"({"\u0074ype":"utt_end","utt\u005fid":"u1"})", R"(OK {"type":"utt_end","utt_id":"u1"})"},
  });
}

TEST(Envelope, EndOfInput) {
  run_cases({
      {"", "ERR Eof EOF while parsing a value at line 1 column 0"},
      {"  \n ", "ERR Eof EOF while parsing a value at line 2 column 1"},
      {"{", "ERR Eof EOF while parsing an object at line 1 column 1"},
      {R"({"type":"utt_end","utt_id":"u1")",
       "ERR Eof EOF while parsing an object at line 1 column 31"},
      {R"({"type":"utt_end","utt_id":)", "ERR Eof EOF while parsing a value at line 1 column 27"},
      {R"({"type":"utt_end","utt_id":"u)",
       "ERR Eof EOF while parsing a string at line 1 column 29"},
      {R"(["utt_end",)", "ERR Eof EOF while parsing a value at line 1 column 11"},
      {R"(["utt_end")", "ERR Eof EOF while parsing a list at line 1 column 10"},
  });
}

TEST(Envelope, ArrayForm) {
  // Members follow the tag in record order. A trailing optional may be left off or given as null,
  // and nested records such as DesktopItem take the array form too. Too few members report how
  // many came after the tag, so `["utt_end"]` is length 0; too many report the expected count as a
  // sequence. An empty array has no tag at all.
  run_cases({
      {R"(["utt_end","u1"])", R"(OK {"type":"utt_end","utt_id":"u1"})"},
      {R"(["status","nothing_heard"])", R"(OK {"type":"status","code":"nothing_heard"})"},
      {R"(["status","nothing_heard",null])", R"(OK {"type":"status","code":"nothing_heard"})"},
      {R"(["status","nothing_heard","u"])",
       R"(OK {"type":"status","code":"nothing_heard","utt_id":"u"})"},
      {R"(["utt_end"])", "ERR Data invalid length 0, expected struct UttEnd with 1 element"},
      {R"(["status"])", "ERR Data invalid length 0, expected struct Status with 2 elements"},
      {R"(["utt_end","u1",2])", "ERR Data invalid length 2, expected 1 element in sequence"},
      {R"(["desktops",[["d","n",true,false]]])",
       R"(OK {"type":"desktops","items":[{"device_id":"d","name":"n","online":true,"active":false}]})"},
      {R"(["desktops",[["d","n",true]]])",
       "ERR Data invalid length 3, expected struct DesktopItem with 4 elements"},
      {"[]", "ERR Data missing field `type` at line 1 column 1"},
      {R"(["nope"])",
       "ERR Data unknown variant `nope`, expected " + all_kinds_list() + " at line 1 column 7"},
      {R"([1])",
       "ERR Data invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"([{"type":"utt_end"}])",
       "ERR Data invalid type: map, expected variant identifier at line 1 column 2"},
  });
}

TEST(Envelope, DepthLimit) {
  // The message object is the first level; "items" the second.
  auto frame = [](std::size_t depth) {
    // Two levels are taken by the object and the items array, so depth 127 puts 125 brackets
    // inside items; depth must be at least 2 or this unsigned subtraction wraps.
    std::size_t inner = depth - 2;
    return R"({"type":"desktops","items":[)" + std::string(inner, '[') + std::string(inner, ']') +
           "]}";
  };
  // 127 levels are read (the fault is then the record's), 128 are not.
  EXPECT_EQ(answer(frame(127)), "ERR Data invalid type: sequence, expected a string");
  // The 28-character prefix ends with the items bracket at column 28, and 126 more brackets reach
  // column 154: the bracket that would open the 128th level is where reading stops.
  EXPECT_EQ(answer(frame(128)), "ERR Syntax recursion limit exceeded at line 1 column 154");
  // `["utt_end",` is 11 characters and the outer array is level one, so the 127th inner bracket,
  // at column 138, is refused; reading stops there rather than walking all 500000.
  EXPECT_EQ(answer("[\"utt_end\"," + std::string(500000, '[')),
            "ERR Syntax recursion limit exceeded at line 1 column 138");
  // The prefix is 35 characters and each `{"a":` adds 5, so the 127th added object opens at column
  // 36 + 5 × 126 = 666. The syntax fault is reported even though the unknown member `x` would also
  // be refused, because reading never finishes.
  std::string objects = R"({"type":"utt_end","utt_id":"u","x":)";
  for (int i = 0; i < 200000; ++i) objects += R"({"a":)";
  EXPECT_EQ(answer(objects), "ERR Syntax recursion limit exceeded at line 1 column 666");
}

// A record holding bytes that are not UTF-8 (a name taken from the desktop)
// is still written as a valid text frame, and so is its window value.
TEST(Envelope, IllFormedTextIsWrittenWithReplacementCharacters) {
  // The stray 0xFF byte and the cut-short 0xC3 lead byte each become one U+FFFD when written, and
  // the result reads back as a valid frame.
  const Message m = UttEnd{"u\xff\xC3"};
  const std::string expected = "{\"type\":\"utt_end\",\"utt_id\":\"u\xEF\xBF\xBD\xEF\xBF\xBD\"}";
  EXPECT_EQ(write_message(m).value_or(""), expected);
  EXPECT_TRUE(read_message(expected).has_value());
  // The value path agrees with the text path: writing the value gives the same bytes.
  auto value = message_to_value(m);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::write(*value), expected);
}

TEST(Envelope, ReadsFromAValueWithoutPositions) {
  // read_message_value takes an already parsed value, so member order does not matter here either.
  auto value = json::parse(R"({"utt_id":"u1","type":"utt_end"})");
  ASSERT_TRUE(value.has_value());
  auto m = read_message_value(*value);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->get_if<UttEnd>()->utt_id, "u1");

  struct ValueCase {
    const char* json;
    const char* error;
  };
  // A null error asks only for a refusal, whatever its text.
  const ValueCase cases[] = {
      {R"({"utt_id":"u1"})", "missing field `type`"},
      {R"({"type":"utt_end","type":"utt_end","utt_id":"u1"})", "duplicate field `type`"},
      {R"({"type":"nope"})", nullptr},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Message"},
      {R"([])", "missing field `type`"},
      {R"({"type":"review","utt_id":"u1","action":"accept","extra":true})", nullptr},
      {R"({"type":"utt_end","utt_id":"u1","extra":true})",
       "unknown field `extra`, expected `utt_id`"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v.has_value()) << c.json;
    auto r = read_message_value(*v);
    ASSERT_FALSE(r.has_value()) << c.json;
    if (c.error) {
      EXPECT_EQ(r.error().text, c.error) << c.json;
    }
    // A parsed value carries no positions, so no refusal from this reader may mention a line and
    // column.
    EXPECT_EQ(r.error().text.find(" at line "), std::string::npos) << c.json;
  }
  // 200 arrays nested from the inside out; the depth limit still applies when reading a record
  // from a value, and its refusal has no position.
  json::Value deep = json::Value::array();
  for (int i = 0; i < 200; ++i) deep = json::Value(json::Array{std::move(deep)});
  json::Value frame = json::Value::object({{"type", "utt_end"}, {"utt_id", std::move(deep)}});
  auto r = read_message_value(frame);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "recursion limit exceeded");
}

// Any bytes give one answer and never bring the reader down (the sanitizer
// build makes this test meaningful).
TEST(Envelope, SurvivesMangledFrames) {
  // The seeds cover escapes, a nested record, the array form with a map member, an enumeration
  // written as a map and a surrogate pair, and mangling may splice pieces of any of them together.
  const std::string seeds[] = {
      R"({"type":"live_view","utt_id":"u","rev":3,"frozen":"a\n\u00e9","window":"w","raw_tail":"t","flags":["x"]})",
      R"({"type":"desktops","items":[{"device_id":"d","name":"n","online":true,"active":false}]})",
      R"(["utt_start","u","ko",{"en":null},"s",true,"note",null])",
      R"({"type":"status","code":{"superseded":{}},"utt_id":"\ud83d\ude00"})",
  };
  // A fixed seed makes all 20000 mangled frames the same on every run, so a failure reproduces.
  std::mt19937 rng(12345);
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string frame = mangle_frame(seeds[iteration % 4], seeds, rng);
    auto r = read_message(frame);
    // Any frame that is accepted must write and read back to an equal message; any refusal must
    // carry text.
    if (r) {
      auto text = write_message(*r);
      ASSERT_TRUE(text.has_value());
      auto again = read_message(*text);
      ASSERT_TRUE(again.has_value()) << *text;
      EXPECT_EQ(*again, *r);
    } else {
      EXPECT_FALSE(r.error().text.empty());
    }
  }
}

}  // namespace
}  // namespace zuli::protocol
