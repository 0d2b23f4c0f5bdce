// Feature, diagnostics, error, pointer and key records: round trips, written
// forms, refusals, window values, and the member matching and single-value
// readers that sit beside them.
#include "protocol/message.hpp"
#include "record_cases.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zuli::protocol {
namespace {

using test::FrameCase;
using test::WrittenCase;

using test::kU32Max;
// Extremes for the u64 counters and the i32 pointer deltas, used to check that the edges of each
// range survive.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Events are arbitrary values: this one nests an array holding a negative integer, a fraction and
// a null.
json::Value event_object() {
  return json::Value::object(
      {{"seq", 3}, {"at", "2026-01-01"}, {"data", json::Value::array({1, -2, 1.5, nullptr})}});
}

// Cases cover every optional present, absent and mixed, an empty message text, quotes and control
// characters in strings, and the extreme integer of each range.
TEST(FeaturePointer, EveryRecordRoundTrips) {
  const Message messages[] = {
      Features{},
      Features{true, false, true},
      Features{std::nullopt, std::nullopt, false},
      Diagnostics{true, false, true},
      SetDiagnostics{false, DiagVia::Settings},
      DiagEvents{"install-id", 0, {}},
      DiagEvents{"install-id",
                 kU64Max,
                 {json::Value(7), json::Value("s"), json::Value(nullptr), event_object(),
                  json::Value::array({})}},
      DiagEventsSaved{"install-id", kU64Max},
      ErrorMsg{ErrorCode::AsrUnavailable, ""},
      ErrorMsg{ErrorCode::NotInvited, "no \"invite\"\n"},
      RemoteState{true},
      SetRemote{false},
      PointerMove{kI32Min, kI32Max},
      PointerClick{PointerButtonName::Left},
      PointerButton{PointerButtonName::Left, true},
      PointerStream{false},
      TypeAgain{"u1", ""},
      TypeAgain{"u1", "caf\xc3\xa9\t\x01"},
      PointerScroll{-3},
      KeyPress{PressKey::Paste, kU32Max},
      KeyResult{PressKey::Enter, 9, true, std::nullopt, KeyAction::Click, std::nullopt},
      KeyResult{PressKey::Copy, 7, true, std::nullopt, std::nullopt, "copied"},
      KeyResult{PressKey::Back, 0, false, KeyReason::StillTyping, std::nullopt, std::nullopt},
      KeyResult{PressKey::Forward, 1, false, KeyReason::DesktopOffline, KeyAction::Enter, "x"},
  };
  for (const auto& m : messages) test::expect_round_trip(m);
}

TEST(FeaturePointer, WrittenForms) {
  // Absent optionals are left out of the written frame, so `Features{}` writes only its tag, and
  // members appear after the tag in record order. The u64 maximum is written as a plain integer,
  // not as a fraction.
  const WrittenCase cases[] = {
      {Features{}, R"({"type":"features"})"},
      {Features{std::nullopt, true, std::nullopt}, R"({"type":"features","command_intent":true})"},
      {Diagnostics{true, false, true},
       R"({"type":"diagnostics","on":true,"default":false,"asked":true})"},
      {SetDiagnostics{true, DiagVia::Notice},
       R"({"type":"set_diagnostics","on":true,"via":"notice"})"},
      {DiagEvents{"i", 2, {}}, R"({"type":"diag_events","install":"i","dropped":2,"events":[]})"},
      {DiagEvents{"i", 0, {event_object()}},
       R"({"type":"diag_events","install":"i","dropped":0,"events":[{"seq":3,"at":"2026-01-01","data":[1,-2,1.5,null]}]})"},
      {DiagEventsSaved{"i", 18446744073709551615u},
       R"({"type":"diag_events_saved","install":"i","upto":18446744073709551615})"},
      {ErrorMsg{ErrorCode::BadMessage, "m"},
       R"({"type":"error","code":"bad_message","message":"m"})"},
      {PointerMove{-5, 12}, R"({"type":"pointer_move","dx":-5,"dy":12})"},
      {PointerButton{PointerButtonName::Left, false},
       R"({"type":"pointer_button","button":"left","down":false})"},
      {TypeAgain{"u", "t"}, R"({"type":"type_again","utt_id":"u","text":"t"})"},
      {KeyResult{PressKey::Enter, 9, true, std::nullopt, std::nullopt, std::nullopt},
       R"({"type":"key_result","key":"enter","seq":9,"ok":true})"},
      {KeyResult{PressKey::Copy, 4, false, KeyReason::NotAllowed, std::nullopt, std::nullopt},
       R"({"type":"key_result","key":"copy","seq":4,"ok":false,"reason":"not_allowed"})"},
      {KeyResult{PressKey::Enter, 1, true, std::nullopt, KeyAction::Enter, std::nullopt},
       R"({"type":"key_result","key":"enter","seq":1,"ok":true,"action":"enter"})"},
  };
  test::expect_written(cases);
}

TEST(FeaturePointer, FeatureAndDiagnosticsFrames) {
  // A case with no text is one the reader accepts. Member names match only exactly: a changed
  // letter case or a trailing space is refused with the full list of members. An enumeration may
  // be given as a string or as a single-key map with a unit value; an empty map or null is
  // refused. A negative integer for a u64 is an invalid value, while `1.0` is an invalid type, so
  // integral fractions are never taken as integers.
  const FrameCase cases[] = {
      {R"({"type":"features"})", nullptr},
      {R"(["features"])", nullptr},
      {R"(["features",true])", nullptr},
      {R"({"type":"features","remote_access":null})", nullptr},
      {R"(["features",true,false,true,false])",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"features","Tv_remote":true})",
       "unknown field `Tv_remote`, expected one of `tv_remote`, `command_intent`, `remote_access`"},
      {R"({"type":"features","tv_remote ":true})",
       "unknown field `tv_remote `, expected one of `tv_remote`, `command_intent`, "
       "`remote_access`"},
      {R"({"type":"features","remote_access":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"diagnostics","on":true,"default":false})", "missing field `asked`"},
      {R"({"type":"diagnostics","on":true,"default":false,"asked":true,"via":"x"})",
       "unknown field `via`, expected one of `on`, `default`, `asked`"},
      {R"({"type":"diagnostics","on":true,"on":true,"default":false,"asked":true})",
       "duplicate field `on`"},
      {R"({"type":"set_diagnostics","on":true,"via":"menu"})",
       "unknown variant `menu`, expected `notice` or `settings`"},
      {R"({"type":"set_diagnostics","on":true,"via":{"settings":null}})", nullptr},
      {R"({"type":"set_diagnostics","on":true,"via":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"set_diagnostics","on":true,"via":null})",
       "invalid type: null, expected string or map"},
      {R"({"type":"set_diagnostics","on":true})", "missing field `via`"},
      {R"({"type":"diag_events","install":"i","dropped":0,"events":[1,"s",null,{"a":{"b":[]}}]})",
       nullptr},
      {R"({"type":"diag_events","install":"i","dropped":0,"events":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"type":"diag_events","install":"i","dropped":0,"events":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"diag_events","install":"i","dropped":-1,"events":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"diag_events","install":"i","dropped":1.0,"events":[]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"diag_events_saved","install":"i"})", "missing field `upto`"},
      {R"({"type":"error","code":"asr_unavailable","message":""})", nullptr},
      {R"({"type":"error","code":"timeout","message":""})",
       "unknown variant `timeout`, expected one of `unauthorized`, `not_invited`, "
       "`device_revoked`, `asr_unavailable`, `bad_message`"},
      {R"({"type":"error","code":"bad_message"})", "missing field `message`"},
  };
  test::expect_frames(cases);
}

TEST(FeaturePointer, EventsAreKeptAsReceived) {
  auto m = read_message(
      R"({"type":"diag_events","install":"i","dropped":5,"events":[12,"s",null,{"seq":1,"seq":-0.5}]})");
  // The refusal text is streamed so a failed read shows why.
  ASSERT_TRUE(m.has_value()) << m.error().text;
  const auto& events = m->get_if<DiagEvents>()->events;
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], json::Value(12));
  EXPECT_EQ(events[1], json::Value("s"));
  EXPECT_TRUE(events[2].is_null());
  // A repeated member inside an event stays as it came.
  EXPECT_EQ(events[3], json::Value::object({{"seq", 1}, {"seq", -0.5}}));
  EXPECT_EQ(
      test::written(*m),
      R"({"type":"diag_events","install":"i","dropped":5,"events":[12,"s",null,{"seq":1,"seq":-0.5}]})");
}

TEST(FeaturePointer, PointerAndKeyFrames) {
  // Integer ranges are inclusive: `2147483647` and `-2147483648` read as i32 and one beyond either
  // is refused; `4294967295` reads as u32 and `4294967296` does not. pointer_click takes only
  // `left`, as a string or a single-key map. The key_result array with four elements reads, since
  // its last two members are optional, but three elements are refused as "with 6 elements".
  const FrameCase cases[] = {
      {R"({"type":"pointer_move","dx":-5,"dy":12})", nullptr},
      {R"({"type":"pointer_move","dx":2147483647,"dy":-2147483648})", nullptr},
      {R"({"type":"pointer_move","dx":2147483648,"dy":0})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"pointer_move","dx":1.0,"dy":0})",
       "invalid type: floating point `1.0`, expected i32"},
      {R"({"type":"pointer_move","dx":3})", "missing field `dy`"},
      {R"({"type":"pointer_move"})", "missing field `dx`"},
      {R"({"type":"pointer_move","dx":3,"dy":1,"dz":0})",
       "unknown field `dz`, expected `dx` or `dy`"},
      {R"({"type":"pointer_scroll","dy":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"type":"pointer_scroll","dy":0})", nullptr},
      {R"({"type":"pointer_click","button":"right"})", "unknown variant `right`, expected `left`"},
      {R"({"type":"pointer_click","button":{"left":null}})", nullptr},
      {R"({"type":"pointer_click"})", "missing field `button`"},
      {R"({"type":"pointer_button","button":"left","down":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"pointer_stream","on":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"set_remote","allowed":true,"allowed":false})", "duplicate field `allowed`"},
      {R"({"type":"remote_state","allowed":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"key_press","key":"Enter","seq":1})",
       "unknown variant `Enter`, expected one of `enter`, `back`, `forward`, `copy`, `paste`"},
      {R"({"type":"key_press","key":"enter","seq":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"key_press","key":"enter","seq":4294967295})", nullptr},
      {R"({"type":"key_result","key":"enter","seq":9,"ok":true,"action":"click"})", nullptr},
      {R"({"type":"key_result","key":"enter","seq":9,"ok":true,"reason":null})", nullptr},
      {R"({"type":"key_result","key":"enter","seq":9,"ok":true,"action":"tap"})",
       "unknown variant `tap`, expected `enter` or `click`"},
      {R"({"type":"key_result","key":"enter","seq":9})", "missing field `ok`"},
      {R"({"type":"key_result","key":"copy","seq":9,"ok":false,"reason":"busy"})",
       "unknown variant `busy`, expected one of `not_allowed`, `target_gone`, `still_typing`, "
       "`desktop_offline`, `failed`"},
      {R"(["key_result","copy",7,true])", nullptr},
      {R"(["key_result","copy",7])", "invalid length 2, expected struct KeyResult with 6 elements"},
      {R"({"type":"type_again","utt_id":7,"text":"x"})",
       "invalid type: integer `7`, expected a string"},
      {R"({"type":"type_again","utt_id":"u","text":"x","seq":1})",
       "unknown field `seq`, expected `utt_id` or `text`"},
      {R"({"type":"type_again","utt_id":"u","text":""})", nullptr},
  };
  test::expect_frames(cases);
}

TEST(FeaturePointer, ArrayFormLeavesTrailingOptionalsAbsent) {
  // Trailing members left off in the array form read as absent (nullopt), not as false or zero.
  auto m = read_message(R"(["key_result","copy",7,true])");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m,
            Message(KeyResult{PressKey::Copy, 7, true, std::nullopt, std::nullopt, std::nullopt}));
  auto f = read_message(R"(["features",true])");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, Message(Features{true, std::nullopt, std::nullopt}));
}

TEST(FeaturePointer, WindowValues) {
  // The window value, like the written frame, leaves absent optionals out; the expected objects
  // are listed with keys in sorted order.
  auto key = message_to_value(
      KeyResult{PressKey::Enter, 9, true, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, json::Value::object(
                      {{"key", "enter"}, {"ok", true}, {"seq", 9}, {"type", "key_result"}}));

  auto events = message_to_value(DiagEvents{"i", kU64Max, {}});
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->find("events")->as_array().size(), 0u);
  // The u64 maximum stays a u64 in the value and the i32 minimum is held as an i64, so neither is
  // rounded through a double.
  ASSERT_TRUE(events->find("dropped")->is_u64());
  EXPECT_EQ(events->find("dropped")->as_u64(), kU64Max);

  auto move = message_to_value(PointerMove{kI32Min, 0});
  ASSERT_TRUE(move.has_value());
  ASSERT_TRUE(move->find("dx")->is_i64());
  EXPECT_EQ(move->find("dx")->as_i64(), kI32Min);

  auto features = message_to_value(Features{});
  ASSERT_TRUE(features.has_value());
  EXPECT_EQ(*features, json::Value::object({{"type", "features"}}));

  auto diagnostics = message_to_value(Diagnostics{true, true, false});
  ASSERT_TRUE(diagnostics.has_value());
  EXPECT_EQ(*diagnostics,
            json::Value::object(
                {{"asked", false}, {"default", true}, {"on", true}, {"type", "diagnostics"}}));
}

// Each matcher returns the member's index in record order: `tv_remote` is 0 and `remote_access` 2
// of features, `default` 1 of diagnostics, `events` 2 of diag_events.
TEST(FeaturePointer, MemberMatchingAgreesWithTheReader) {
  EXPECT_EQ(match_features_key("tv_remote"), 0u);
  EXPECT_EQ(match_features_key("remote_access"), 2u);
  EXPECT_EQ(match_diagnostics_key("default"), 1u);
  EXPECT_EQ(match_diag_events_key("events"), 2u);

  struct Case {
    std::expected<std::size_t, std::string> (*match)(std::string_view);
    const char* type;
    std::string_view key;
  };
  const Case cases[] = {
      {match_features_key, "features", "Tv_remote"},
      {match_features_key, "features", "tv_remote "},
      {match_features_key, "features", "tv_remot"},
      {match_features_key, "features", "type2"},
      {match_diagnostics_key, "diagnostics", "On"},
      {match_diag_events_key, "diag_events", "event"},
  };
  for (const auto& c : cases) {
    auto matched = c.match(c.key);
    ASSERT_FALSE(matched.has_value()) << c.key;
    // Builds a frame with only the bad key, for example `{"type":"features","Tv_remote":true}`, so
    // the reader fails on that key before any missing-member check and its refusal text must equal
    // the matcher's.
    std::string frame =
        std::string(R"({"type":")") + c.type + R"(",")" + std::string(c.key) + R"(":true})";
    auto read = read_message(frame);
    ASSERT_FALSE(read.has_value()) << frame;
    EXPECT_EQ(matched.error(), read.error().text) << frame;
  }
  EXPECT_EQ(match_diagnostics_key("x").error(),
            "unknown field `x`, expected one of `on`, `default`, `asked`");
  // Bytes that are not UTF-8 stand as U+FFFD in the refusal.
  EXPECT_EQ(match_diag_events_key("a\xff\xe2\x82z").error(),
            "unknown field `a\xef\xbf\xbd\xef\xbf\xbdz`, expected one of `install`, `dropped`, "
            "`events`");
}

TEST(FeaturePointer, SingleEnumerationValues) {
  // read_diag_via takes a string, or a map with exactly one key whose value is null or an empty
  // object; anything else under the key is refused as "expected unit".
  struct Case {
    json::Value via;
    std::optional<DiagVia> read;
    const char* error;
  };
  const Case cases[] = {
      {json::Value("notice"), DiagVia::Notice, nullptr},
      {json::Value::object({{"notice", nullptr}}), DiagVia::Notice, nullptr},
      {json::Value::object({{"settings", json::Value::object()}}), DiagVia::Settings, nullptr},
      {json::Value::object(), std::nullopt, "invalid value: map, expected map with a single key"},
      {json::Value::object({{"notice", nullptr}, {"settings", nullptr}}), std::nullopt,
       "invalid value: map, expected map with a single key"},
      {json::Value("Settings"), std::nullopt,
       "unknown variant `Settings`, expected `notice` or `settings`"},
      {json::Value(1), std::nullopt, "invalid type: integer `1`, expected string or map"},
      {json::Value(nullptr), std::nullopt, "invalid type: null, expected string or map"},
      {json::Value::array({"notice"}), std::nullopt,
       "invalid type: sequence, expected string or map"},
      {json::Value::object({{"notice", 1}}), std::nullopt,
       "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : cases) {
    auto via = read_diag_via(c.via);
    if (c.read) {
      EXPECT_EQ(via, *c.read) << json::write(c.via);
    } else {
      ASSERT_FALSE(via.has_value()) << json::write(c.via);
      EXPECT_EQ(via.error(), c.error);
    }
  }

  EXPECT_EQ(read_press_key_name("copy"), PressKey::Copy);
  EXPECT_EQ(read_press_key_name("Enter").error(),
            "unknown variant `Enter`, expected one of `enter`, `back`, `forward`, `copy`, `paste`");
  EXPECT_EQ(read_enum_name<KeyAction>("tap").error(),
            "unknown variant `tap`, expected `enter` or `click`");
  // Known outcome names map to their reason by exact match; anything else, including the
  // case-changed `Target_gone` and the unrelated `no_focus`, becomes Failed.
  EXPECT_EQ(key_reason_for_outcome("still_typing"), KeyReason::StillTyping);
  EXPECT_EQ(key_reason_for_outcome("not_allowed"), KeyReason::NotAllowed);
  EXPECT_EQ(key_reason_for_outcome("no_focus"), KeyReason::Failed);
  EXPECT_EQ(key_reason_for_outcome("Target_gone"), KeyReason::Failed);
  // Display names are capitalized, unlike the lower-case wire names.
  EXPECT_EQ(press_key_display_name(PressKey::Forward), "Forward");
  EXPECT_EQ(press_key_display_name(PressKey::Paste), "Paste");
}

}  // namespace
}  // namespace zuli::protocol
