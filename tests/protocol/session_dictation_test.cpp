// The session, pairing and dictation records: round trips, their refusals
// and their window values.
#include "protocol/message.hpp"
#include "record_cases.hpp"

#include <gtest/gtest.h>

namespace zuli::protocol {
namespace {

using test::written;

// Covers optionals both set and unset, the u32 maximum for rev, quotes and newlines in frozen,
// empty strings and flag lists. rev 1 is used because the refusals below show 0 is rejected.
TEST(SessionDictation, EveryRecordRoundTrips) {
  const Message messages[] = {
      Hello{Role::Desktop, "0.3.43", std::nullopt, "tok", std::nullopt},
      Hello{Role::Phone, "1", "jwt", "tok", true},
      Welcome{Role::Desktop, "user", std::nullopt},
      Welcome{Role::Phone, "user", "dev"},
      PairRequest{"a@b.c", "Pixel"},
      PairResult{true, "dev", "tok"},
      PairResult{false, std::nullopt, std::nullopt},
      Desktops{},
      Desktops{{DesktopItem{"d1", "Office", true, false}, DesktopItem{"d2", "Home", false, true}}},
      SelectDesktop{"d1"},
      Unpair{"d1"},
      Decide{true, "My PC"},
      Decide{false, std::nullopt},
      UttStart{"u1", Lang::Auto, Lang::Zh, "plain", std::nullopt, std::nullopt, std::nullopt},
      UttStart{"u1", Lang::Ko, Lang::En, "plain", false, Purpose::Command, UttContext::Slides},
      UttStarted{"u1"},
      UttEnd{"u1"},
      UttCancel{"u1"},
      UserCancel{"u1"},
      LiveView{"u1", 4294967295u, "frozen \"text\"\n", "w", "tail", {}},
      LiveView{"u1", 1, "", "", "", {"a", "b"}},
      Preview{"u1", "original", "polished", true, {"x"}},
      Status{StatusCode::DesktopOnline, std::nullopt},
      Status{StatusCode::Superseded, "u1"},
  };
  for (const auto& m : messages) test::expect_round_trip(m);
}

TEST(SessionDictation, WrittenForms) {
  const test::WrittenCase cases[] = {
      {Hello{Role::Desktop, "0.3.43", std::nullopt, "tok", std::nullopt},
       R"({"type":"hello","role":"desktop","app_version":"0.3.43","device_token":"tok"})"},
      {Decide{true, std::nullopt}, R"({"type":"decide","allow":true})"},
      {Desktops{}, R"({"type":"desktops","items":[]})"},
      {Status{StatusCode::NothingHeard, std::nullopt},
       R"({"type":"status","code":"nothing_heard"})"},
      {UttStart{"u", Lang::Auto, Lang::Ko, "s", std::nullopt, std::nullopt, std::nullopt},
       R"({"type":"utt_start","utt_id":"u","in_lang":"auto","out_lang":"ko","style":"s"})"},
      {LiveView{"u", 7, "a\x01/\xc3\xa9", "", "", {}},
       "{\"type\":\"live_view\",\"utt_id\":\"u\",\"rev\":7,\"frozen\":\"a\\u0001/\xc3\xa9\","
       "\"window\":\"\",\"raw_tail\":\"\",\"flags\":[]}"},
  };
  test::expect_written(cases);
}

// Frames paired with nullptr include explicit nulls for optional members and a type placed after
// other members. role names are case-sensitive. Enum members accept a string or a one-key map,
// hence "expected string or map" for a null in_lang. rev must be a nonzero u32: 0, -3, 4294967296
// and 2.0 all get the same expected text. A repeated member is refused as a duplicate field.
TEST(SessionDictation, Refusals) {
  const test::FrameCase cases[] = {
      {R"({"type":"hello","role":"phone","app_version":"1"})", nullptr},
      {R"({"type":"hello","role":"phone","app_version":"1","jwt":null,"device_token":null,"diagnostics":null})",
       nullptr},
      {R"({"type":"hello","role":"Desktop","app_version":"1"})",
       "unknown variant `Desktop`, expected `phone` or `desktop`"},
      {R"({"type":"hello","role":"phone"})", "missing field `app_version`"},
      {R"({"type":"hello","app_version":"1"})", "missing field `role`"},
      {R"({"type":"hello","role":"phone","app_version":"1","diagnostics":"on"})",
       "invalid type: string \"on\", expected a boolean"},
      {R"({"type":"pair_result","allowed":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"pair_result","allowed":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"pair_result","allowed":true})", nullptr},
      {R"({"type":"desktops","items":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"desktops","items":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"desktops","items":[1]})",
       "invalid type: integer `1`, expected struct DesktopItem"},
      {R"({"type":"desktops","items":[null]})", "invalid type: null, expected struct DesktopItem"},
      {R"({"type":"desktops","items":[{"device_id":"d","name":"n","online":true}]})",
       "missing field `active`"},
      {R"({"type":"desktops","items":[{"device_id":"d","name":"n","online":true,"active":true,"x":0}]})",
       "unknown field `x`, expected one of `device_id`, `name`, `online`, `active`"},
      {R"({"type":"utt_start","utt_id":"u","in_lang":null,"out_lang":"en","style":"s"})",
       "invalid type: null, expected string or map"},
      {R"({"type":"utt_start","utt_id":"u","in_lang":"fr","out_lang":"en","style":"s"})",
       "unknown variant `fr`, expected one of `auto`, `ko`, `en`, `zh`"},
      {R"({"type":"utt_start","utt_id":"u","in_lang":"ko","out_lang":"en","style":"s","purpose":"x"})",
       "unknown variant `x`, expected `note` or `command`"},
      {R"({"type":"live_view","utt_id":"u","rev":0,"frozen":"","window":"","raw_tail":"","flags":[]})",
       "invalid value: integer `0`, expected a nonzero u32"},
      {R"({"type":"live_view","utt_id":"u","rev":-3,"frozen":"","window":"","raw_tail":"","flags":[]})",
       "invalid value: integer `-3`, expected a nonzero u32"},
      {R"({"type":"live_view","utt_id":"u","rev":4294967296,"frozen":"","window":"","raw_tail":"","flags":[]})",
       "invalid value: integer `4294967296`, expected a nonzero u32"},
      {R"({"type":"live_view","utt_id":"u","rev":2.0,"frozen":"","window":"","raw_tail":"","flags":[]})",
       "invalid type: floating point `2.0`, expected a nonzero u32"},
      {R"({"type":"live_view","utt_id":"u","rev":1,"frozen":"","window":"","raw_tail":""})",
       "missing field `flags`"},
      {R"({"type":"live_view","utt_id":"u","rev":1,"frozen":"","window":"","raw_tail":"","flags":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"preview","utt_id":"u","original":"","polished":"","polished_ok":"yes","flags":[]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"utt_id":"u","type":"utt_started"})", nullptr},
      {R"({"type":"utt_started","utt_id":"u","utt_id":"u"})", "duplicate field `utt_id`"},
      {R"({"type":"status","code":"desktop_offline"})", nullptr},
      {R"({"type":"status","code":"superseded","utt_id":null})", nullptr},
  };
  test::expect_frames(cases);
}

// Explicit nulls for optional members are read as absent and are not written back; context, which
// has a value, is kept.
TEST(SessionDictation, OptionalNullsAreLeftOutWhenWritten) {
  auto m = read_message(
      R"({"type":"utt_start","utt_id":"u","in_lang":"ko","out_lang":"en","style":"s","practice":null,"purpose":null,"context":"tv"})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(
      written(*m),
      R"({"type":"utt_start","utt_id":"u","in_lang":"ko","out_lang":"en","style":"s","context":"tv"})");
  // With utt_id unset, the value tree holds exactly two members, type and code.
  auto status = message_to_value(Status{StatusCode::Superseded, std::nullopt});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->as_object().size(), 2u);
  EXPECT_EQ(status->find("code")->as_string(), "superseded");
  EXPECT_EQ(status->find("type")->as_string(), "status");
}

}  // namespace
}  // namespace zuli::protocol
