// Messages from the windows: read like relay frames, then only eight kinds
// get through.
#include "protocol/ui_message.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zuli::protocol {
namespace {

// Parses JSON text into a value for read_ui_message, which takes a value rather than text. On a
// parse failure it reports the text and returns a default json::Value, so the case still runs and
// fails on its own check.
json::Value parsed(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value());
}

// Walks every MessageType from 0 to kMessageTypeCount - 1. Ui_may_send must be true for exactly
// the eight names in the set and false for every other kind, so any kind added later stays refused
// for windows unless it is also added here.
TEST(UiMessage, ExactlyEightKindsMaySend) {
  const std::set<std::string_view> allowed = {"term_learn",  "term_unlearn", "practice_arm",
                                              "review",      "inserted",     "retyped",
                                              "timing_mark", "key_result"};
  for (std::size_t i = 0; i < kMessageTypeCount; ++i) {
    auto type = static_cast<MessageType>(i);
    EXPECT_EQ(ui_may_send(type), allowed.contains(message_type_name(type)))
        << message_type_name(type);
  }
}

// Each frame is read twice: by read_ui_message from its parsed value and by read_message from its
// text. The two records must be equal. Member order is free, as the frames with "type" later in
// the object show.
TEST(UiMessage, AcceptedKindsReadAsTheirRecords) {
  const char* accepted[] = {
      R"({"type":"review","utt_id":"u1","action":"accept"})",
      R"({"utt_id":"u1","ok":true,"type":"inserted"})",
      R"({"type":"retyped","utt_id":"u1","ok":false,"reason":"not_last"})",
      R"({"type":"timing_mark","utt_id":"u1","event":"card_ready"})",
      R"({"type":"term_learn","heard":"a","meant":"b","lang":"ko","req_id":"r"})",
      R"({"type":"term_unlearn","word_id":"w","mishearing_id":null,"remove_word":false})",
      R"({"type":"practice_arm","armed":true})",
      R"({"type":"key_result","key":"enter","seq":3,"ok":true,"action":"click"})",
      R"({"ok":false,"type":"key_result","key":"paste","seq":4,"reason":"still_typing",)"
      R"("text":null})",
      // The array form: the kind first, then the fields in declaration order.
      R"(["review","u1","accept"])",
      R"(["key_result","copy",7,false,"target_gone"])",
  };
  // The array-form entries go through the same double read, so a window may send either form.
  for (const char* text : accepted) {
    auto m = read_ui_message(parsed(text));
    // Here the error is a plain string that can be streamed, not an object with text and category.
    ASSERT_TRUE(m.has_value()) << text << ": " << m.error();
    auto frame = read_message(text);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*m, *frame) << text;
  }
}

// Two refusals are told apart by their text. A frame that reads as a kind windows may not send
// gets one fixed sentence. A frame that does not read gets "not a protocol message: " followed by
// the reader's own error.
TEST(UiMessage, Refusals) {
  struct Case {
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      // Readable, but no window may send it.
      {R"({"type":"hello","role":"desktop","app_version":"1","device_token":"t"})",
       "this message type cannot be sent from the UI"},
      {R"({"type":"unpair","device_id":"d"})", "this message type cannot be sent from the UI"},
      {R"({"type":"do_insert","utt_id":"u","text":""})",
       "this message type cannot be sent from the UI"},
      {R"({"type":"retype","utt_id":"u","text":"x"})",
       "this message type cannot be sent from the UI"},
      {R"({"type":"phone_timings","utt_id":"u"})", "this message type cannot be sent from the UI"},
      {R"({"type":"term_hint","word_ids":[]})", "this message type cannot be sent from the UI"},
      {R"({"type":"utt_words","utt_id":"u","word_ids":[]})",
       "this message type cannot be sent from the UI"},
      {R"({"type":"term_learned","req_id":"r","ok":true})",
       "this message type cannot be sent from the UI"},
      {R"({"type":"practice_armed","armed":true})", "this message type cannot be sent from the UI"},
      {R"({"type":"practice_result","utt_id":"u","text":"t"})",
       "this message type cannot be sent from the UI"},
      {R"({"type":"command_result","utt_id":"u","text":"t"})",
       "this message type cannot be sent from the UI"},
      // Not readable: the reader's text behind the prefix, never a position.
      {R"({"type":"review","utt_id":"u1","action":"accept","extra":true})",
       "not a protocol message: unknown field `extra`, expected one of `utt_id`, `action`, "
       "`text`"},
      {R"({"utt_id":"u1","action":"accept"})", "not a protocol message: missing field `type`"},
      {R"("review")",
       "not a protocol message: invalid type: string \"review\", expected internally tagged "
       "enum Message"},
      {R"(null)",
       "not a protocol message: invalid type: null, expected internally tagged enum Message"},
      {R"({"type":7})",
       "not a protocol message: invalid type: integer `7`, expected variant identifier"},
      {R"({"type":"timing_mark","utt_id":"u1"})", "not a protocol message: missing field `event`"},
      {R"({"type":"inserted","utt_id":"u1","ok":"yes"})",
       "not a protocol message: invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"key_result","key":"escape","seq":1,"ok":true})",
       "not a protocol message: unknown variant `escape`, expected one of `enter`, `back`, "
       "`forward`, `copy`, `paste`"},
      {R"({"type":"key_result","key":"enter","seq":-1,"ok":true})",
       "not a protocol message: invalid value: integer `-1`, expected u32"},
      {R"({"type":"key_result","key":"enter","seq":1,"ok":true,"key":"copy"})",
       "not a protocol message: duplicate field `key`"},
      // The array form from a window keeps every rule of the object form.
      {R"(["hello","desktop","1","t"])", "this message type cannot be sent from the UI"},
      {R"([])", "not a protocol message: missing field `type`"},
      {R"([7,"u1"])",
       "not a protocol message: invalid type: integer `7`, expected variant identifier"},
      {R"(["review","u1"])",
       "not a protocol message: invalid length 1, expected struct Review with 3 elements"},
      {R"(["key_result","enter",1,true,null,null,null,"x"])",
       "not a protocol message: invalid length 7, expected 6 elements in sequence"},
  };
  // Every case must fail with exactly its listed text, the array forms included.
  for (const auto& c : cases) {
    auto m = read_ui_message(parsed(c.value));
    ASSERT_FALSE(m.has_value()) << c.value;
    EXPECT_EQ(m.error(), c.error) << c.value;
  }
  // A wrong-case kind reads as an unknown variant. Rfind at position 0 checks only that the error
  // starts with the prefix and the first two kinds, so the full list of kinds can grow without
  // changing this test.
  auto unknown = read_ui_message(parsed(R"({"type":"Review"})"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().rfind("not a protocol message: unknown variant `Review`, expected one "
                                  "of `hello`, `welcome`,",
                                  0),
            0u)
      << unknown.error();
  // No position is added to the error text.
  EXPECT_EQ(unknown.error().find(" at line "), std::string::npos);
}

}  // namespace
}  // namespace zuli::protocol
