// Slide, capability, approval, remote-access state, remote view and window
// action records: round trips, written forms, refusals and window values.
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

// Each record kind appears at least once, and boundary values go through the same path: a slide of
// 65535 (the largest u16), a seq of kU32Max, absent optionals, a capability list holding Away
// twice, and a phone name given as raw multi-byte bytes instead of an escape.
TEST(SlideApprovalViewWindow, EveryRecordRoundTrips) {
  const Message messages[] = {
      SlideKey{SlideAction::GoTo, 65535, 3},
      SlideKey{SlideAction::Next, std::nullopt, kU32Max},
      SlideResult{5, true, std::nullopt},
      SlideResult{5, false, SlideReason::Failed},
      SlidePictureAsk{0},
      SlidePicture{1, true, 1280, 720, "/9j/4AAQ==", std::nullopt},
      SlidePicture{2, false, std::nullopt, std::nullopt, std::nullopt, SlidePictureReason::NoLayer},
      SlideScreenNext{},
      SlideScreens{3, 2},
      ShowKey{ShowAction::Stop, 2},
      ShowResult{2, false, ShowReason::UnsupportedApp},
      ShowResult{2, true, std::nullopt},
      Caps{},
      Caps{{Cap::Away, Cap::Away, Cap::Window}},
      DesktopCaps{"d1", {Cap::AwayScroll}},
      PhoneIdentity{"pid", "Pixel"},
      PhonePresent{"pid", "\xed\x95\x9c"},
      PhoneApprove{"123e4567-e89b-12d3-a456-426614174000", "d1", "pid", "pub", "Pixel", "mac"},
      PhoneApproved{"r", true, std::nullopt},
      PhoneApproved{"r", false, ApproveReason::BadMac},
      AwayState{true, PowerSource::Ac, false, true},
      AwayState{false, PowerSource::Battery, true, false},
      AwayOpen{kU32Max, "pid", "AAAAAAAAAAAAAAAA", "c2VhbGVk"},
      AwayOpened{1, true, "0f8fad5b-d9cb-469f-a165-70867728950e", 2, std::nullopt},
      AwayOpened{1, false, std::nullopt, std::nullopt, OpenReason::SwitchOff},
      AwayClose{"v"},
      AwayClosed{"v", CloseReason::DesktopOffline},
      WindowDo{3, WindowAction::Back, "v", 0},
      WindowDone{9, false, WindowReason::NoBack},
      WindowDone{9, true, std::nullopt},
  };
  // Every table entry gets the same check, so a new record kind needs at least one entry here to
  // be covered.
  for (const auto& m : messages) test::expect_round_trip(m);
}

// Each case pins the exact text written. "type" comes first and the members follow in the record's
// order. An absent optional is left out, not written as null: the slide of a Next key, and the
// width, height and jpeg of a failed picture. An empty capability list is still written as
// "caps":[], and WindowAction::Fill is spelled "window.fill" with a dot.
TEST(SlideApprovalViewWindow, WrittenForms) {
  const WrittenCase cases[] = {
      {SlideKey{SlideAction::GoTo, 12, 3},
       R"({"type":"slide_key","action":"go_to","slide":12,"seq":3})"},
      {SlideKey{SlideAction::Next, std::nullopt, 3},
       R"({"type":"slide_key","action":"next","seq":3})"},
      {SlideResult{5, false, SlideReason::NotAllowed},
       R"({"type":"slide_result","seq":5,"ok":false,"reason":"not_allowed"})"},
      {SlidePicture{4, false, std::nullopt, std::nullopt, std::nullopt, SlidePictureReason::Failed},
       R"({"type":"slide_picture","seq":4,"ok":false,"reason":"failed"})"},
      {SlidePicture{4, true, 640, 480, "AA==", std::nullopt},
       R"({"type":"slide_picture","seq":4,"ok":true,"width":640,"height":480,"jpeg":"AA=="})"},
      {SlideScreenNext{}, R"({"type":"slide_screen_next"})"},
      {SlideScreens{1, 0}, R"({"type":"slide_screens","count":1,"current":0})"},
      {ShowKey{ShowAction::Start, 8}, R"({"type":"show_key","action":"start","seq":8})"},
      {Caps{}, R"({"type":"caps","caps":[]})"},
      {DesktopCaps{"d", {Cap::Away, Cap::Window}},
       R"({"type":"desktop_caps","desktop_id":"d","caps":["away","window"]})"},
      {PhoneApproved{"r", false, ApproveReason::Expired},
       R"({"type":"phone_approved","request_id":"r","ok":false,"reason":"expired"})"},
      {AwayState{false, PowerSource::Ac, false, false},
       R"({"type":"away_state","on":false,"power":"ac","locked":false,"screen_permission":false})"},
      {AwayOpened{7, false, std::nullopt, std::nullopt, OpenReason::NotApproved},
       R"({"type":"away_opened","seq":7,"ok":false,"reason":"not_approved"})"},
      {AwayOpened{7, true, "v", 2, std::nullopt},
       R"({"type":"away_opened","seq":7,"ok":true,"view_id":"v","displays":2})"},
      {AwayClosed{"v", CloseReason::Stopped},
       R"({"type":"away_closed","view_id":"v","reason":"stopped"})"},
      {WindowDo{1, WindowAction::Fill, "v", 2},
       R"({"type":"window_do","seq":1,"action":"window.fill","view_id":"v","display":2})"},
      {WindowDone{1, true, std::nullopt}, R"({"type":"window_done","seq":1,"ok":true})"},
  };
  test::expect_written(cases);
}

// Each FrameCase pairs a frame with its exact refusal text, or with nullptr when the frame must
// read. The reader checks each member's own type and range but not how members relate: a slide
// number with a Next action reads, and so do a successful picture with no size and a current
// screen of 1000 out of 0.
TEST(SlideApprovalViewWindow, SlideFrames) {
  // A slide of 65535 reads and 65536 is refused, so slide is bounded as u16. Seq is bounded as u32
  // and refuses 4294967296, one past kU32Max. A frame missing both action and seq names action,
  // the first missing member.
  const FrameCase cases[] = {
      {R"({"type":"slide_key","action":"go_to","slide":12,"seq":5})", nullptr},
      {R"({"type":"slide_key","action":"go_to","slide":null,"seq":5})", nullptr},
      {R"({"type":"slide_key","action":"go_to","slide":0,"seq":5})", nullptr},
      {R"({"type":"slide_key","action":"go_to","slide":65535,"seq":5})", nullptr},
      {R"({"type":"slide_key","action":"next","slide":40000,"seq":5})", nullptr},
      {R"({"type":"slide_key","action":"go_to","slide":65536,"seq":5})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"slide_key","action":"go_to","slide":-1,"seq":5})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"type":"slide_key","action":"go_to","slide":1.5,"seq":5})",
       "invalid type: floating point `1.5`, expected u16"},
      {R"({"type":"slide_key","action":"go_to","slide":"3","seq":5})",
       "invalid type: string \"3\", expected u16"},
      {R"({"type":"slide_key"})", "missing field `action`"},
      {R"({"type":"slide_key","action":"next"})", "missing field `seq`"},
      {R"({"type":"slide_key","action":"previous","seq":1})",
       "unknown variant `previous`, expected one of `next`, `back`, `first`, `last`, `go_to`"},
      {R"({"type":"slide_key","action":"next","seq":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(["slide_key","next"])", "invalid length 2, expected struct SlideKey with 3 elements"},
      {R"(["slide_key","next",null,7])", nullptr},
      {R"({"type":"slide_screen_next"})", nullptr},
      {R"(["slide_screen_next"])", nullptr},
      {R"({"type":"slide_screen_next","seq":1})", "unknown field `seq`, there are no fields"},
      {R"(["slide_screen_next",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"slide_result","seq":1,"ok":false,"reason":"late"})",
       "unknown variant `late`, expected one of `not_allowed`, `desktop_offline`, `failed`"},
      {R"({"type":"slide_result","seq":1,"ok":false,"reason":null})", nullptr},
      {R"({"type":"slide_result","seq":1,"ok":true,"Seq":1})",
       "unknown field `Seq`, expected one of `seq`, `ok`, `reason`"},
      {R"({"type":"show_key","action":"pause","seq":2})",
       "unknown variant `pause`, expected `start` or `stop`"},
      {R"({"type":"show_key","action":{"stop":null},"seq":2})", nullptr},
      {R"({"type":"show_result","seq":2,"ok":false,"reason":"no_app"})",
       "unknown variant `no_app`, expected one of `not_allowed`, `failed`, `unsupported_app`, "
       "`desktop_offline`"},
      {R"({"type":"slide_picture","seq":3,"ok":true})", nullptr},
      {R"(["slide_picture",3,false])", nullptr},
      {R"({"type":"slide_picture","seq":3,"ok":false,"reason":"no_screen"})",
       "unknown variant `no_screen`, expected one of `not_allowed`, `no_permission`, `no_layer`, "
       "`failed`, `desktop_offline`"},
      {R"({"type":"slide_picture","seq":3,"ok":true,"width":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"slide_picture_ask"})", "missing field `seq`"},
      {R"({"type":"slide_screens","count":0,"current":1000})", nullptr},
      {R"({"type":"slide_screens","count":1})", "missing field `current`"},
  };
  // An enumeration word may also arrive as a one-member object whose key is the word, as
  // {"stop":null} does here. A record with no members accepts only the one-element array and
  // refuses any member, even seq.
  test::expect_frames(cases);

  // In the array form the absent slide is given as null. It reads as std::nullopt, so the record
  // equals one built with no slide.
  auto key = read_message(R"(["slide_key","next",null,7])");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, Message(SlideKey{SlideAction::Next, std::nullopt, 7}));
  // The {} spelling of the map form reads as the same plain Stop that the string "stop" gives.
  auto stop = read_message(R"({"type":"show_key","action":{"stop":{}},"seq":2})");
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(*stop, Message(ShowKey{ShowAction::Stop, 2}));
}

// A capability may be written as a string or as a one-member object, and an unknown word gets the
// same refusal in both forms. The capability list is required and may not be null, while a reason
// may be null. Phone_identity and phone_present both refuse phone_pub. A 41-character phone_name
// still reads, so the reader sets no length limit on it.
TEST(SlideApprovalViewWindow, ApprovalFrames) {
  const FrameCase cases[] = {
      {R"({"type":"caps","caps":[]})", nullptr},
      {R"({"type":"caps","caps":["away",{"away":null},{"window":{}}]})", nullptr},
      {R"({"type":"caps","caps":["tv"]})",
       "unknown variant `tv`, expected one of `away`, `away_scroll`, `window`"},
      {R"({"type":"caps","caps":[{"tv":null}]})",
       "unknown variant `tv`, expected one of `away`, `away_scroll`, `window`"},
      {R"({"type":"caps"})", "missing field `caps`"},
      {R"({"type":"caps","caps":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"desktop_caps","caps":[]})", "missing field `desktop_id`"},
      {R"({"type":"phone_approved","request_id":"r","ok":false,"reason":null})", nullptr},
      {R"({"type":"phone_approved","request_id":"r","ok":false,"reason":"busy"})",
       "unknown variant `busy`, expected one of `expired`, `bad_mac`, `used`, `failed`, "
       "`desktop_offline`"},
      {R"(["phone_approved","r",true])", nullptr},
      {R"(["phone_approved","r"])",
       "invalid length 1, expected struct PhoneApproved with 3 elements"},
      {R"({"type":"away_state","on":true,"locked":false,"screen_permission":true})",
       "missing field `power`"},
      {R"({"type":"away_state","on":true,"power":"battery","locked":true,"screen_permission":true})",
       nullptr},
      {R"({"type":"away_state","on":true,"power":"dc","locked":true,"screen_permission":true})",
       "unknown variant `dc`, expected `ac` or `battery`"},
      {R"({"type":"phone_identity","phone_id":"p","phone_name":"n","phone_pub":"k"})",
       "unknown field `phone_pub`, expected `phone_id` or `phone_name`"},
      {R"({"type":"phone_present","phone_id":"p","phone_name":"n","phone_pub":"k"})",
       "unknown field `phone_pub`, expected `phone_id` or `phone_name`"},
      {R"({"type":"phone_approve","request_id":"r","desktop_id":"d","phone_id":"p","phone_pub":"k","phone_name":"12345678901234567890123456789012345678901","mac":"m"})",
       nullptr},
      {R"({"type":"phone_approve","request_id":"r","desktop_id":"d","phone_id":"p","phone_pub":"k","phone_name":"n"})",
       "missing field `mac`"},
  };
  // Power is required, and only "ac" and "battery" read. A short array is refused with the count
  // of members it did give after the kind.
  test::expect_frames(cases);

  // Equal members, different kinds.
  auto identity = read_message(R"({"type":"phone_identity","phone_id":"p","phone_name":"n"})");
  // The two kinds have identical members but still read as different records, so "type" alone
  // decides the kind, not the set of members.
  auto present = read_message(R"({"type":"phone_present","phone_id":"p","phone_name":"n"})");
  ASSERT_TRUE(identity.has_value() && present.has_value());
  EXPECT_TRUE(identity->is<PhoneIdentity>());
  EXPECT_TRUE(present->is<PhonePresent>());
  // A repeated capability keeps both entries.
  auto caps = read_message(R"({"type":"caps","caps":["away",{"away":null}]})");
  // Duplicates are not merged on reading, which matches the round trip of Caps{{Away, Away,
  // Window}} above.
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(*caps, Message(Caps{{Cap::Away, Cap::Away}}));
}

// Seq reads up to 4294967295 and is refused one past that or below zero. 1e3 is refused as the
// floating point 1000.0 although its value is whole, so exponent notation never counts as an
// integer. Nonce and sealed are read as plain strings: "not base64" and an empty seal both read.
TEST(SlideApprovalViewWindow, ViewAndWindowFrames) {
  // Optional members may be left out or given as null. Ok is not checked against the presence of
  // view_id or displays, so ok:true with neither reads.
  const FrameCase cases[] = {
      {R"({"type":"away_open","seq":4294967295,"phone_id":"p","nonce":"not base64","sealed":""})",
       nullptr},
      {R"({"type":"away_open","seq":4294967296,"phone_id":"p","nonce":"n","sealed":"s"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"away_open","seq":-1,"phone_id":"p","nonce":"n","sealed":"s"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"away_open","seq":1e3,"phone_id":"p","nonce":"n","sealed":"s"})",
       "invalid type: floating point `1000.0`, expected u32"},
      {R"({"type":"away_open","seq":1,"phone_id":"p","nonce":"n"})", "missing field `sealed`"},
      {R"({"type":"away_opened","seq":1,"ok":true})", nullptr},
      {R"({"type":"away_opened","seq":1,"ok":true,"view_id":"v","displays":null})", nullptr},
      {R"({"type":"away_opened","seq":1,"ok":false,"reason":"removed"})",
       "unknown variant `removed`, expected one of `switch_off`, `not_approved`, `bad_seal`, "
       "`stale`, `locked`, `busy`, `failed`, `desktop_offline`"},
      {R"(["away_opened",1,false,null,null,"busy"])", nullptr},
      {R"(["away_opened",1])", "invalid length 1, expected struct AwayOpened with 5 elements"},
      {R"(["away_opened",1,true,"v",2,"busy",0])",
       "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"away_close"})", "missing field `view_id`"},
      {R"({"type":"away_closed","view_id":"v"})", "missing field `reason`"},
      {R"({"type":"away_closed","view_id":"v","reason":"replaced"})", nullptr},
      {R"({"type":"away_closed","view_id":"v","reason":"desktop_offline"})", nullptr},
      {R"({"type":"away_closed","view_id":"v","reason":"busy"})",
       "unknown variant `busy`, expected one of `closed`, `stopped`, `idle`, `switch_off`, "
       "`locked`, `removed`, `replaced`, `desktop_offline`"},
      {R"({"type":"window_do","seq":3,"action":"window.fill","view_id":"v","display":0})", nullptr},
      {R"({"type":"window_do","seq":3,"action":"fill","view_id":"v","display":0})",
       "unknown variant `fill`, expected `window.fill` or `window.back`"},
      {R"({"type":"window_do","seq":3,"action":"window_fill","view_id":"v","display":0})",
       "unknown variant `window_fill`, expected `window.fill` or `window.back`"},
      {R"({"type":"window_do","seq":3,"action":{"window.back":null},"view_id":"v","display":0})",
       nullptr},
      {R"({"type":"window_do","seq":3,"action":{"window.back":{}},"view_id":"v","display":0})",
       nullptr},
      {R"({"type":"window_do","seq":3,"action":{"window.back":1},"view_id":"v","display":0})",
       "invalid type: integer `1`, expected unit"},
      {R"({"type":"window_do","seq":3,"action":0,"view_id":"v","display":0})",
       "invalid type: integer `0`, expected string or map"},
      {R"({"type":"window_do","seq":3,"action":"window.fill","view_id":"v"})",
       "missing field `display`"},
      {R"({"type":"window_do","seq":3,"action":"window.fill","view_id":"v","display":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"window_done","seq":1,"ok":true})", nullptr},
      {R"({"type":"window_done","seq":1,"ok":true,"reason":null})", nullptr},
      {R"({"type":"window_done","seq":1,"ok":false,"reason":"slow"})",
       "unknown variant `slow`, expected one of `no_window`, `not_resizable`, `no_back`, "
       "`no_permission`, `not_allowed`, `not_open`, `locked`, `failed`, `desktop_offline`"},
      {R"({"type":"window_done","Seq":1,"ok":true})",
       "unknown field `Seq`, expected one of `seq`, `ok`, `reason`"},
      {R"(["window_done",4,true])", nullptr},
      {R"(["window_done",4])", "invalid length 1, expected struct WindowDone with 3 elements"},
      {R"(["window_done",4,true,null,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["window_do",9,"window.back","v"])",
       "invalid length 3, expected struct WindowDo with 4 elements"},
  };
  // Unlike the other reasons, away_closed's reason is required. A window action reads only as
  // "window.fill" or "window.back", or as their map form with null or {}. "fill" and "window_fill"
  // are refused, and any other map value is refused as not unit. A too-long array gets the
  // different "elements in sequence" wording.
  test::expect_frames(cases);

  // Spaces after the commas and a reason given as a plain string both read in the array form.
  auto done = read_message(R"(["window_done", 9, false, "no_back"])");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, Message(WindowDone{9, false, WindowReason::NoBack}));
}

// Message_to_value gives a json::Value instead of text, with the same members as the written form.
// Absent optionals are left out, so a failed AwayOpened carries only ok, reason, seq and type.
TEST(SlideApprovalViewWindow, WindowValues) {
  auto key = message_to_value(SlideKey{SlideAction::GoTo, 3, 7});
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, json::Value::object(
                      {{"action", "go_to"}, {"seq", 7}, {"slide", 3}, {"type", "slide_key"}}));

  auto next = message_to_value(SlideScreenNext{});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, json::Value::object({{"type", "slide_screen_next"}}));

  // For both Caps and DesktopCaps, an empty list stays in the value as an empty array instead of
  // being dropped, so a window can always find "caps".
  for (const Message& m : {Message(Caps{}), Message(DesktopCaps{"d", {}})}) {
    auto v = message_to_value(m);
    ASSERT_TRUE(v.has_value());
    // Find returns nullptr for a missing member, so this guard must pass before the next line
    // dereferences it.
    ASSERT_NE(v->find("caps"), nullptr);
    EXPECT_EQ(*v->find("caps"), json::Value::array());
  }

  auto opened =
      message_to_value(AwayOpened{1, false, std::nullopt, std::nullopt, OpenReason::Busy});
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, json::Value::object(
                         {{"ok", false}, {"reason", "busy"}, {"seq", 1}, {"type", "away_opened"}}));

  // The value keeps the dotted action name used on the wire.
  auto window = message_to_value(WindowDo{2, WindowAction::Fill, "v", 1});
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(*window->find("action"), json::Value("window.fill"));
}

}  // namespace
}  // namespace zuli::protocol
