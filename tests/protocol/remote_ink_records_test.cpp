// Remote pictures, remote input, slide drawing, presenter and ink records:
// their written forms, refusals, array forms and window values.
#include "protocol/message.hpp"
#include "record_cases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zuli::protocol {
namespace {

// kNaN and kInf appear only in the written-form and window-value checks, never in the round-trip
// table: they are written as JSON null, and reading null where an f64 is required is refused (see
// the points cases below), so they cannot read back.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using test::written;

// "OK " and the message written back, or the refusal's text.
std::string read_back(std::string_view frame) {
  // On success the message is written again, so a row can compare a normalised form (nulls
  // dropped, arrays turned into objects, integers given ".0") rather than the exact input frame.
  auto m = read_message(frame);
  if (!m) {
    // Every refusal reached through these tables must be a Data-category error; the frame is
    // streamed into the failure so a broken row names itself.
    EXPECT_EQ(m.error().category, json::ErrorCategory::Data) << frame;
    return m.error().text;
  }
  return "OK " + written(*m);
}

// One table row: a frame to read and the single string it must produce, so accepted and refused
// frames share one column.
struct InkCase {
  std::string frame;
  // The refusal texts in these tables don't begin with "OK ", which keeps the two outcomes apart.
  std::string expected;  // "OK " + written text, or the refusal
};

// EXPECT rather than ASSERT, so every row runs even after one fails; the frame is attached to each
// failure.
void expect_ink_cases(const std::vector<InkCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(read_back(c.frame), c.expected) << c.frame;
}

// Ask with one member appended after its required ones.
std::string ask(std::string_view extra = {}) {
  // Builds an away_picture_ask holding only its required members (type, seq, view_id, display).
  // The extra text must begin with a comma, e.g. ask(R"(,"have":5)") gives
  // ...,"display":0,"have":5}. Because absent optionals are left out when written, ask() is also
  // the expected written form of a bare ask.
  return R"({"type":"away_picture_ask","seq":1,"view_id":"v","display":0)" + std::string(extra) +
         "}";
}

// Covers extremes the reader must keep unchanged: a u32-max seq, a u64-max have, a repeated Shift
// in mods (kept, not merged), empty point lists, CR/LF, U+2028 and a control byte in text, and
// coordinates outside 0..1 (-0.5, 2, 2e16, 1e-7), which shows no range clamping is applied.
TEST(RemoteInkRecords, EveryRecordRoundTrips) {
  // Members are given in declaration order; AwayPicture takes 13, matching the "struct AwayPicture
  // with 13 elements" refusal further down.
  const Message messages[] = {
      AwayPictureAsk{1, "v", 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt},
      AwayPictureAsk{4294967295u, "v", 15, AwayRegion{0.25, 0, 0.5, 1}, AwayFit{800, 0}, true,
                     false, std::numeric_limits<std::uint64_t>::max()},
      AwayPicture{9, "vw", true, 1, 2, 800, 450, "AAAAAAAAAAAAAAAA", "c2Vh", std::nullopt,
                  AwayPointerAt{0.5, 1}, AwayTook{0, 12, 30, 18}, std::nullopt},
      AwayPicture{9, "vw", true, 0, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, AwayTook{1, 2, 3, 0}, true},
      AwayPicture{9, "vw", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, PictureReason::DesktopOffline, std::nullopt,
                  std::nullopt, std::nullopt},
      AwayPointer{"vw", 3, 0, 1e-7},
      AwayTap{"vw", 0, 1, 1, TapKind::Right},
      AwayDrag{"vw", 1, 0.1, 0.2, 0.9, 0.8, 60000},
      AwayPoint{"vw", 0, -0.5, 2},
      AwayScroll{"vw", 0, 0.5, 0.5, -1, 0.0004},
      AwayKey{7, "vw", AwayKeyName::PreviousApp, {}, std::nullopt},
      AwayKey{7, "vw", AwayKeyName::Backslash, {KeyMod::Shift, KeyMod::Shift, KeyMod::Cmd}, 0},
      AwayText{8, "vw", "line\r\nbreak \xe2\x80\xa8 \x01\""},
      AwayResult{8, true, std::nullopt},
      AwayResult{8, false, AwayInputReason::NoFocus},
      SlideDraw{true},
      SlideInk{Ink{4294967295u, StrokePhase::Move, {{0, 1}, {-3, 7.5}, {1e-7, 2e16}}}},
      SlideShape{InkShapeKind::Cross, -0.5, 1.5, MarkSize::L},
      SlideShapeSet{3, ShapeKey::Arrow, ShapeVariant::TwoWay, InkColor::Teal, false, std::nullopt,
                    std::nullopt},
      SlideShapeSet{3, ShapeKey::Circle, ShapeVariant::Sketch, InkColor::Lilac, true,
                    ShapeBox{0.5, 0.5, 10, 0.2, 270}, ShapeEnds{{0.1, 0.8}, {0.6, 0.8}, -0.25}},
      SlideStrokeSet{0, InkColor::Amber, {}},
      SlideStrokeSet{1, InkColor::Blue, {{0.1, 0.2}, {0.3, 0.4}}},
      SlideMarkDelete{MarkKind::Shape, 7},
      Presenter{true, false,
                PointerStyle{PointerShape::Highlighter, InkColor::Teal, MarkSize::L, true},
                NoteStyle{NoteShape::Marker, MarkSize::S}},
      PresenterNote{""},
      PresenterNote{"note \xed\x95\x9c"},
      PresenterClear{},
      PresenterLayer{true, false},
      DrawMode{false, 0.5},
      Ink{0, StrokePhase::End, {}},
      InkShape{InkShapeKind::Check, PenColor::Pointer, PenSize::Window},
      InkUndo{},
      DrawPen{InkColor::Lilac},
  };
  for (const auto& m : messages) test::expect_round_trip(m);
}

// Exact written text. Absent optionals and an empty mods list are left out, yet an empty points
// list is written as []. Non-finite doubles become null. Whole doubles gain ".0" (2 becomes 2.0,
// rot 0 becomes 0.0), while integer fields such as seq and repeat stay plain. Key names are
// escaped as JSON strings, so Backslash is written "\\".
TEST(RemoteInkRecords, WrittenForms) {
  struct Written {
    Message message;
    const char* text;
  };
  const Written cases[] = {
      {AwayKey{7, "vw", AwayKeyName::Tab, {}, std::nullopt},
       R"({"type":"away_key","seq":7,"view_id":"vw","key":"tab"})"},
      {AwayKey{7, "vw", AwayKeyName::Tab, {KeyMod::Ctrl, KeyMod::Shift}, 3},
       R"({"type":"away_key","seq":7,"view_id":"vw","key":"tab","mods":["ctrl","shift"],"repeat":3})"},
      {AwayKey{1, "v", AwayKeyName::Backslash, {}, std::nullopt},
       R"({"type":"away_key","seq":1,"view_id":"v","key":"\\"})"},
      {AwayKey{1, "v", AwayKeyName::Grave, {}, std::nullopt},
       R"({"type":"away_key","seq":1,"view_id":"v","key":"`"})"},
      {AwayPicture{4, "vw", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt, PictureReason::Locked, std::nullopt, std::nullopt,
                   std::nullopt},
       R"({"type":"away_picture","seq":4,"view_id":"vw","ok":false,"reason":"locked"})"},
      {AwayPicture{4, "vw", true, 0, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt, AwayPointerAt{kNaN, 0.5}, AwayTook{0, 40, 7, 0}, true},
       R"({"type":"away_picture","seq":4,"view_id":"vw","ok":true,"display":0,"displays":2,"pointer":{"x":null,"y":0.5},"took":{"wait":0,"settle":40,"capture":7,"encode":0},"same":true})"},
      {Ink{3, StrokePhase::Start, {}}, R"({"type":"ink","stroke":3,"phase":"start","points":[]})"},
      {SlideInk{Ink{3, StrokePhase::Move, {{kNaN, 1.5}, {2, -kInf}}}},
       R"({"type":"slide_ink","stroke":3,"phase":"move","points":[[null,1.5],[2.0,null]]})"},
      {DrawMode{true, kInf}, R"({"type":"draw_mode","on":true,"scale":null})"},
      {SlideShapeSet{1, ShapeKey::Underline, ShapeVariant::Wavy, InkColor::Red, true, std::nullopt,
                     std::nullopt},
       R"({"type":"slide_shape_set","id":1,"key":"underline","variant":"wavy","color":"red","live":true})"},
      {SlideShapeSet{1, ShapeKey::Circle, ShapeVariant::Oval, InkColor::Red, false,
                     ShapeBox{0.5, 0.5, 0.3, 0.2, 0}, ShapeEnds{{0, 1}, {1, 0}, 0}},
       R"({"type":"slide_shape_set","id":1,"key":"circle","variant":"oval","color":"red","live":false,"box":{"cx":0.5,"cy":0.5,"w":0.3,"h":0.2,"rot":0.0},"ends":{"a":[0.0,1.0],"b":[1.0,0.0],"bend":0.0}})"},
      {InkUndo{}, R"({"type":"ink_undo"})"},
      {PresenterClear{}, R"({"type":"presenter_clear"})"},
  };
  // Compares the whole string, so member order (type first, then declaration order) is part of
  // what is tested.
  for (const auto& c : cases) EXPECT_EQ(written(c.message), c.text);
}

// Explicit nulls for optional members read as absent, so they write back as a bare ask. A nested
// record such as region may also be given as an array in member order, and it is written back as
// an object. have is a u64: 4294967296 is accepted, but -1 and 2.5 are refused.
TEST(RemoteInkRecords, PictureMessages) {
  // Whole records may be given as arrays after the tag string, and length counts exclude the tag:
  // ["away_picture",1,"v",true] has 3 elements and is accepted because the trailing ten members
  // are optional, while 2 elements is refused since ok is required. took as [1,2,3,4] maps to
  // wait, settle, capture, encode in that order. Unknown members such as z are refused, and the
  // refusal lists the allowed names.
  expect_ink_cases({
      {ask(), "OK " + ask()},
      {ask(R"(,"region":null,"fit":null,"live":null,"full":null,"have":null)"), "OK " + ask()},
      {R"({"type":"away_picture_ask","seq":1,"view_id":"v"})", "missing field `display`"},
      {ask(R"(,"region":{"x":0,"y":0,"w":1})"), "missing field `h`"},
      {ask(R"(,"region":[0.25,0.25,0.5,0.5])"),
       "OK " + ask(R"(,"region":{"x":0.25,"y":0.25,"w":0.5,"h":0.5})")},
      {ask(R"(,"region":5)"), "invalid type: integer `5`, expected struct AwayRegion"},
      {ask(R"(,"region":[0,0,1])"), "invalid length 3, expected struct AwayRegion with 4 elements"},
      {ask(R"(,"have":5)"), "OK " + ask(R"(,"have":5)")},
      {ask(R"(,"have":4294967296)"), "OK " + ask(R"(,"have":4294967296)")},
      {ask(R"(,"have":-1)"), "invalid value: integer `-1`, expected u64"},
      {ask(R"(,"have":2.5)"), "invalid type: floating point `2.5`, expected u64"},
      {ask(R"(,"fit":{"w":800,"d":600})"), "unknown field `d`, expected `w` or `h`"},
      {ask(R"(,"fit":{"w":-1,"h":600})"), "invalid value: integer `-1`, expected u32"},
      {ask(R"(,"live":1)"), "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"away_pointer","view_id":"v","display":0,"x":0.5,"y":0.5,"z":1})",
       "unknown field `z`, expected one of `view_id`, `display`, `x`, `y`"},
      {R"(["away_pointer","v",0,1])",
       "invalid length 3, expected struct AwayPointer with 4 elements"},
      {R"({"type":"away_picture","seq":1,"view_id":"v","ok":true,"pointer":{"x":0,"y":0,"z":0}})",
       "unknown field `z`, expected `x` or `y`"},
      {R"({"type":"away_picture","seq":1,"view_id":"v","ok":false,"reason":"busy"})",
       "unknown variant `busy`, expected one of `not_open`, `locked`, `no_permission`, `failed`, "
       "`no_display`, `desktop_offline`"},
      {R"({"type":"away_picture","seq":1,"view_id":"v","ok":true,"took":{"wait":1,"settle":2,"capture":3}})",
       "missing field `encode`"},
      {R"({"type":"away_picture","seq":1,"view_id":"v","ok":true,"took":[1,2,3,4],"same":false})",
       R"(OK {"type":"away_picture","seq":1,"view_id":"v","ok":true,"took":{"wait":1,"settle":2,"capture":3,"encode":4},"same":false})"},
      {R"(["away_picture",1,"v",true])",
       R"(OK {"type":"away_picture","seq":1,"view_id":"v","ok":true})"},
      {R"(["away_picture",1,"v"])",
       "invalid length 2, expected struct AwayPicture with 13 elements"},
  });
}

TEST(RemoteInkRecords, RemoteInputMessages) {
  // Left without its closing brace so each row can append members and then close it.
  const std::string key = R"({"type":"away_key","seq":7,"view_id":"vw","key":"tab")";
  // mods is optional, but null is refused while [] is accepted and written back as absent; repeat,
  // by contrast, takes null as absent. A mod may also be written as a one-key map like
  // {"shift":null}, which reads as that variant, and duplicates are kept. repeat is a u32, so 0 is
  // kept and 4294967296 refused. In array form AwayKey takes 3 to 5 elements; 6 gives a
  // differently worded refusal. Array taps with 1,1 are written back as 1.0, and away_drag's last
  // element is an integer, so 0.5 is refused.
  expect_ink_cases({
      {key + "}", "OK " + key + "}"},
      {key + R"(,"mods":[]})", "OK " + key + "}"},
      {key + R"(,"mods":null})", "invalid type: null, expected a sequence"},
      {key + R"(,"mods":"ctrl"})", "invalid type: string \"ctrl\", expected a sequence"},
      {key + R"(,"mods":["shift",{"shift":null}]})", "OK " + key + R"(,"mods":["shift","shift"]})"},
      {key + R"(,"mods":["alt"]})",
       "unknown variant `alt`, expected one of `cmd`, `opt`, `ctrl`, `shift`"},
      {key + R"(,"repeat":null})", "OK " + key + "}"},
      {key + R"(,"repeat":0})", "OK " + key + R"(,"repeat":0})"},
      {key + R"(,"repeat":-1})", "invalid value: integer `-1`, expected u32"},
      {key + R"(,"repeat":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"(["away_key",7,"vw","tab"])", "OK " + key + "}"},
      {R"(["away_key",7,"vw","tab",["ctrl"]])", "OK " + key + R"(,"mods":["ctrl"]})"},
      {R"(["away_key",7,"vw","tab",null])", "invalid type: null, expected a sequence"},
      {R"(["away_key",7,"vw","tab",[],2,0])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["away_key",7,"vw"])", "invalid length 2, expected struct AwayKey with 5 elements"},
      {R"(["away_result",4,true])", R"(OK {"type":"away_result","seq":4,"ok":true})"},
      {R"(["away_result",4])", "invalid length 1, expected struct AwayResult with 3 elements"},
      {R"({"type":"away_result","seq":4,"ok":false,"reason":"desktop_offline"})",
       R"(OK {"type":"away_result","seq":4,"ok":false,"reason":"desktop_offline"})"},
      {R"({"type":"away_result","seq":4,"ok":false,"reason":"busy"})",
       "unknown variant `busy`, expected one of `not_open`, `locked`, `failed`, "
       "`desktop_offline`, `no_focus`"},
      {R"(["away_tap","vw",0,1,1,"click"])",
       R"(OK {"type":"away_tap","view_id":"vw","display":0,"x":1.0,"y":1.0,"kind":"click"})"},
      {R"(["away_tap","vw",0,0.5,0.5])",
       "invalid length 4, expected struct AwayTap with 5 elements"},
      {R"({"type":"away_tap","view_id":"vw","display":0,"x":0.5,"y":0.5,"kind":"left"})",
       "unknown variant `left`, expected one of `click`, `double`, `right`"},
      {R"({"type":"away_tap","view_id":"vw","display":-1,"x":0.5,"y":0.5,"kind":"click"})",
       "invalid value: integer `-1`, expected u32"},
      {R"(["away_drag","vw",0,0,0,1,1])",
       "invalid length 6, expected struct AwayDrag with 7 elements"},
      {R"(["away_drag","vw",0,0,0,1,1,0.5])", "invalid type: floating point `0.5`, expected u32"},
      {R"(["away_point","vw",0,0.5])",
       "invalid length 3, expected struct AwayPoint with 4 elements"},
      {R"(["away_scroll","vw",0,0.5,0.5,0])",
       "invalid length 5, expected struct AwayScroll with 6 elements"},
      {R"({"type":"away_scroll","view_id":"vw","display":0,"x":0.5,"y":0.5,"dx":1.5,"dy":"0"})",
       "invalid type: string \"0\", expected f64"},
      {R"(["away_text",1,"vw"])", "invalid length 2, expected struct AwayText with 3 elements"},
      // The reader sets no length on the text; the worker refuses long ones.
      {R"({"type":"away_text","seq":1,"view_id":"vw","text":")" + std::string(201, 'x') + "\"}",
       R"(OK {"type":"away_text","seq":1,"view_id":"vw","text":")" + std::string(201, 'x') + "\"}"},
  });
}

// Each name's position in this list must equal the numeric value of its AwayKeyName, and the
// refusal for an unknown name lists all 74 in this same order, so adding or moving a key means
// changing the enum and this list together.
TEST(RemoteInkRecords, AllKeyNamesInTheirOrder) {
  const std::vector<std::string> names = {
      "escape", "tab", "enter",   "backspace", "delete", "up",  "down", "left", "right",
      "home",   "end", "page_up", "page_down", "space",  "f1",  "f2",   "f3",   "f4",
      "f5",     "f6",  "f7",      "f8",        "f9",     "f10", "f11",  "f12",  "previous_app",
      "a",      "b",   "c",       "d",         "e",      "f",   "g",    "h",    "i",
      "j",      "k",   "l",       "m",         "n",      "o",   "p",    "q",    "r",
      "s",      "t",   "u",       "v",         "w",      "x",   "y",    "z",    "0",
      "1",      "2",   "3",       "4",         "5",      "6",   "7",    "8",    "9",
      "`",      "-",   "=",       "[",         "]",      "\\",  ";",    "'",    ",",
      ".",      "/"};
  // Guards against an edit to the list silently shifting every index compared below.
  ASSERT_EQ(names.size(), 74u);
  std::string list = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string quoted;
    // Quoted and escaped as JSON, so "\\" enters the frame as an escaped backslash; the same bytes
    // are expected back from written().
    json::write_string_to(quoted, names[i]);
    std::string frame = R"({"type":"away_key","seq":1,"view_id":"v","key":)" + quoted + "}";
    auto m = read_message(frame);
    ASSERT_TRUE(m.has_value()) << frame;
    // get_if is not checked for null because the read succeeded on a frame whose type is away_key.
    EXPECT_EQ(static_cast<std::size_t>(m->get_if<AwayKey>()->key), i) << names[i];
    EXPECT_EQ(written(*m), frame);
    // Builds "one of `escape`, `tab`, ..." with a separator before every name but the first,
    // matching the reader's refusal text.
    if (i) list += ", ";
    list += "`" + names[i] + "`";
  }
  // The name as written in the frame, and as received (escapes resolved).
  const std::pair<const char*, const char*> unknown[] = {
      {"F1", "F1"}, {"alt", "alt"}, {"\\u0041", "A"}, {"page-up", "page-up"}, {"", ""}};
  for (const auto& [text, received] : unknown) {
    // The text is spliced in raw rather than through write_string_to, so escape sequences reach
    // the reader exactly as written.
    std::string frame =
        std::string(R"({"type":"away_key","seq":1,"view_id":"v","key":")") + text + "\"}";
    auto m = read_message(frame);
    ASSERT_FALSE(m.has_value()) << frame;
    // The refusal names the decoded name and then lists every accepted name built above.
    EXPECT_EQ(m.error().text, "unknown variant `" + std::string(received) + "`, expected " + list);
  }
}

TEST(RemoteInkRecords, SlideDrawingMessages) {
  // A complete arrow record that has ends but no box, used both as input and as expected output.
  const std::string arrow =
      R"({"type":"slide_shape_set","id":3,"key":"arrow","variant":"curved","color":"teal","live":false,"ends":{"a":[0.1,0.2],"b":[0.6,0.2],"bend":0.25}})";
  // A circle record left open after live, so rows can add box or ends and then close it.
  const std::string head =
      R"({"type":"slide_shape_set","id":3,"key":"circle","variant":"oval","color":"red","live":true)";
  // A leading "box":null before type shows that type need not come first and that a null box reads
  // as absent. The missing-key row also lacks live, yet key is the one named. box values (w 10,
  // rot 270) are not range-checked. box and ends accept array forms, but each end point must be a
  // two-element array, not a map. variant is checked against one list covering every key, not
  // against the chosen key. slide_shape uses a different shape list, and slide_stroke_set colours
  // exclude pointer. slide_ink refusals name struct Ink, the record it wraps.
  expect_ink_cases({
      {arrow, "OK " + arrow},
      {R"({"box":null,)" + arrow.substr(1), "OK " + arrow},
      {R"({"type":"slide_shape_set","key":"arrow","variant":"curved","color":"teal","live":false})",
       "missing field `id`"},
      {R"({"type":"slide_shape_set","id":3,"variant":"curved","color":"teal"})",
       "missing field `key`"},
      {head + "}", "OK " + head + "}"},
      {head + R"(,"box":5})", "invalid type: integer `5`, expected struct ShapeBox"},
      {head + R"(,"box":{"cx":0,"cy":0,"w":1,"h":1}})", "missing field `rot`"},
      {head + R"(,"box":{"cx":0,"cy":0,"w":10,"h":1,"rot":270}})",
       "OK " + head + R"(,"box":{"cx":0.0,"cy":0.0,"w":10.0,"h":1.0,"rot":270.0}})"},
      {head + R"(,"box":[0.5,0.5,0.3,0.2,0],"ends":[[0.1,0.8],[0.6,0.8],0]})",
       "OK " + head +
           R"(,"box":{"cx":0.5,"cy":0.5,"w":0.3,"h":0.2,"rot":0.0},"ends":{"a":[0.1,0.8],"b":[0.6,0.8],"bend":0.0}})"},
      {head + R"(,"box":[0.5,0.5,0.3,0.2]})",
       "invalid length 4, expected struct ShapeBox with 5 elements"},
      {head + R"(,"ends":[[0.1,0.8],[0.6,0.8]]})",
       "invalid length 2, expected struct ShapeEnds with 3 elements"},
      {head + R"(,"ends":"x"})", "invalid type: string \"x\", expected struct ShapeEnds"},
      {head + R"(,"ends":{"a":[0.1],"b":[0.6,0.2],"bend":0}})",
       "invalid length 1, expected an array of length 2"},
      {head + R"(,"ends":{"a":{"x":0.1,"y":0.2},"b":[0.6,0.2],"bend":0}})",
       "invalid type: map, expected an array of length 2"},
      {R"({"type":"slide_shape_set","id":3,"key":"circle","variant":"triangle","color":"red","live":true})",
       "unknown variant `triangle`, expected one of `oval`, `circle`, `box`, `rounded`, "
       "`highlight`, `sketch`, `line`, `double`, `wavy`, `marker`, `straight`, `curved`, "
       "`two_way`, `block`"},
      {R"({"type":"slide_shape_set","id":3,"key":"rect","variant":"oval","color":"red","live":true})",
       "unknown variant `rect`, expected one of `circle`, `underline`, `arrow`"},
      {R"(["slide_shape_set",3,"arrow","curved","teal",false])",
       R"(OK {"type":"slide_shape_set","id":3,"key":"arrow","variant":"curved","color":"teal","live":false})"},
      {R"(["slide_shape_set",3,"arrow","curved","teal"])",
       "invalid length 4, expected struct SlideShapeSet with 7 elements"},
      {R"({"type":"slide_shape","shape":"oval","x":0.5,"y":0.5,"size":"m"})",
       "unknown variant `oval`, expected one of `circle`, `rect`, `triangle`, `underline`, "
       "`arrow`, `check`, `cross`"},
      {R"({"type":"slide_shape","shape":"rect","x":0.5,"y":0.5,"size":"window"})",
       "unknown variant `window`, expected one of `s`, `m`, `l`"},
      {R"(["slide_shape","circle",0.5])",
       "invalid length 2, expected struct SlideShape with 4 elements"},
      {R"({"type":"slide_stroke_set","id":1,"color":"red","points":[]})",
       R"(OK {"type":"slide_stroke_set","id":1,"color":"red","points":[]})"},
      {R"({"type":"slide_stroke_set","id":1,"color":"pointer","points":[]})",
       "unknown variant `pointer`, expected one of `red`, `amber`, `blue`, `lilac`, `teal`"},
      {R"(["slide_stroke_set",1,"red"])",
       "invalid length 2, expected struct SlideStrokeSet with 3 elements"},
      {R"(["slide_mark_delete","shape",7])",
       R"(OK {"type":"slide_mark_delete","mark":"shape","id":7})"},
      {R"(["slide_mark_delete","shape"])",
       "invalid length 1, expected struct SlideMarkDelete with 2 elements"},
      {R"({"type":"slide_mark_delete","mark":"line","id":7})",
       "unknown variant `line`, expected `stroke` or `shape`"},
      {R"({"type":"slide_mark_delete","mark":"stroke","id":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"slide_draw","on":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"slide_draw","on":true,"display":0})", "unknown field `display`, expected `on`"},
      {R"(["slide_draw"])", "invalid length 0, expected struct SlideDraw with 1 element"},
      {R"(["slide_ink",1,"end"])", "invalid length 2, expected struct Ink with 3 elements"},
      {R"({"type":"slide_ink","stroke":1,"phase":"end","points":[[0.5,0.5]],"x":1})",
       "unknown field `x`, expected one of `stroke`, `phase`, `points`"},
  });
}

TEST(RemoteInkRecords, PresenterAndInkMessages) {
  // Left open at points so each row supplies just the point list and the closing brace.
  const std::string ink = R"({"type":"ink","stroke":7,"phase":"start","points":)";
  // Left open after blank, so rows supply pointer and note, both of which are required.
  const std::string presenter = R"({"type":"presenter","on":true,"blank":false,)";
  // Shared note member, reused both as input and inside the expected output.
  const std::string note = R"("note":{"shape":"sticky","size":"m"})";
  // A point must be an array of exactly two f64. Shorter arrays, including [], give "expected an
  // array of length 2", while longer ones give "expected 2 elements in sequence" without the third
  // element being examined, even a string. A null point or a null coordinate is refused, and
  // integers come back as doubles (-3 becomes -3.0). stroke accepts the full u32 range, and phase
  // may be a one-key map. ink_shape accepts pointer colour and window size, unlike draw_pen and
  // PointerStyle. Records without fields refuse any extra member, even type2, and any extra array
  // element.
  expect_ink_cases({
      {ink + "[[0.25,0.5],[1,0]]}", "OK " + ink + "[[0.25,0.5],[1.0,0.0]]}"},
      {ink + "[]}", "OK " + ink + "[]}"},
      {ink + "[[-3,7]]}", "OK " + ink + "[[-3.0,7.0]]}"},
      {ink + "{}}", "invalid type: map, expected a sequence"},
      {ink + "[[0.5]]}", "invalid length 1, expected an array of length 2"},
      {ink + "[[]]}", "invalid length 0, expected an array of length 2"},
      {ink + "[[0.1,0.2,0.3]]}", "invalid length 3, expected 2 elements in sequence"},
      {ink + R"([[0.1,0.2,"x"]]})", "invalid length 3, expected 2 elements in sequence"},
      {ink + R"([{"x":0.1,"y":0.2}]})", "invalid type: map, expected an array of length 2"},
      {ink + R"([["0.1",0.2]]})", "invalid type: string \"0.1\", expected f64"},
      {ink + R"([["0.1"]]})", "invalid type: string \"0.1\", expected f64"},
      {ink + R"([[0.1,null]]})", "invalid type: null, expected f64"},
      {ink + "[null]}", "invalid type: null, expected an array of length 2"},
      {ink + "[[0.5,0.5],[0.5]]}", "invalid length 1, expected an array of length 2"},
      {R"({"type":"ink","stroke":-1,"phase":"start","points":[]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"ink","stroke":4294967295,"phase":{"end":null},"points":[]})",
       R"(OK {"type":"ink","stroke":4294967295,"phase":"end","points":[]})"},
      {R"({"type":"ink","stroke":1,"phase":"stop","points":[]})",
       "unknown variant `stop`, expected one of `start`, `move`, `end`"},
      {R"({"type":"draw_mode","on":true,"scale":5})",
       R"(OK {"type":"draw_mode","on":true,"scale":5.0})"},
      {R"({"type":"draw_mode","on":true,"scale":"1"})", "invalid type: string \"1\", expected f64"},
      {R"(["draw_mode",true,1.5])", R"(OK {"type":"draw_mode","on":true,"scale":1.5})"},
      {R"(["draw_mode",true])", "invalid length 1, expected struct DrawMode with 2 elements"},
      {R"({"type":"ink_shape","shape":"arrow","color":"pointer","size":"window"})",
       R"(OK {"type":"ink_shape","shape":"arrow","color":"pointer","size":"window"})"},
      {R"(["ink_shape","circle","red"])",
       "invalid length 2, expected struct InkShape with 3 elements"},
      {R"({"type":"draw_pen","color":"pointer"})",
       "unknown variant `pointer`, expected one of `red`, `amber`, `blue`, `lilac`, `teal`"},
      {R"(["draw_pen"])", "invalid length 0, expected struct DrawPen with 1 element"},
      {presenter + R"("pointer":["ring","teal","l",true],)" + note + "}",
       "OK " + presenter + R"("pointer":{"shape":"ring","color":"teal","size":"l","shown":true},)" +
           note + "}"},
      {presenter + R"("pointer":{"shape":"dot","color":"red","size":"window","shown":true},)" +
           note + "}",
       "unknown variant `window`, expected one of `s`, `m`, `l`"},
      {presenter + R"("pointer":{"shape":"dot","color":"red","size":"s","shown":true}})",
       "missing field `note`"},
      {presenter + R"("pointer":{"shape":"dot","color":"red","size":"s"},)" + note + "}",
       "missing field `shown`"},
      {R"({"type":"presenter","on":true,"blank":false})", "missing field `pointer`"},
      {presenter + R"("pointer":["ring","teal","l"],)" + note + "}",
       "invalid length 3, expected struct PointerStyle with 4 elements"},
      {presenter + R"("pointer":"dot",)" + note + "}",
       "invalid type: string \"dot\", expected struct PointerStyle"},
      {presenter + R"("pointer":["laser","teal","l",true],)" + note + "}",
       "unknown variant `laser`, expected one of `dot`, `spotlight`, `ring`, `arrow`, "
       "`highlighter`"},
      {presenter + R"("pointer":["ring","teal","l",true],"note":1})",
       "invalid type: integer `1`, expected struct NoteStyle"},
      {presenter + R"("pointer":["ring","teal","l",true],"note":["sticky"]})",
       "invalid length 1, expected struct NoteStyle with 2 elements"},
      {presenter + R"("pointer":["ring","teal","l",true],"note":["card","m"]})",
       "unknown variant `card`, expected one of `sticky`, `bubble`, `outline`, `marker`"},
      {R"(["presenter",true,false,["ring","teal","l",true]])",
       "invalid length 3, expected struct Presenter with 4 elements"},
      {R"({"type":"presenter_note","text":""})", R"(OK {"type":"presenter_note","text":""})"},
      {R"(["presenter_note"])", "invalid length 0, expected struct PresenterNote with 1 element"},
      {R"({"type":"presenter_layer","shown":true,"blank":false})",
       R"(OK {"type":"presenter_layer","shown":true,"blank":false})"},
      {R"(["presenter_layer",true])",
       "invalid length 1, expected struct PresenterLayer with 2 elements"},
      {R"(["ink_undo"])", R"(OK {"type":"ink_undo"})"},
      {R"(["ink_undo",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"ink_undo","x":1})", "unknown field `x`, there are no fields"},
      {R"({"type":"presenter_clear","type2":null})", "unknown field `type2`, there are no fields"},
      {R"(["presenter_clear"])", R"(OK {"type":"presenter_clear"})"},
  });
}

// Checks the json::Value tree built by message_to_value directly, rather than its text.
TEST(RemoteInkRecords, WindowValues) {
  // A failed conversion is recorded, and a default Value is returned so the remaining checks still
  // run.
  auto value = [](const Message& m) {
    auto v = message_to_value(m);
    EXPECT_TRUE(v.has_value());
    return v.value_or(json::Value());
  };
  // Member names are sorted so the checks do not depend on member order in the object.
  auto names = [](const json::Value& v) {
    std::vector<std::string> out;
    for (const auto& [name, item] : v.as_object()) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
  };

  // Absent optionals and an empty mods list leave no member at all; only type, seq, view_id and
  // key remain.
  json::Value key = value(AwayKey{7, "vw", AwayKeyName::Tab, {}, std::nullopt});
  EXPECT_EQ(names(key), (std::vector<std::string>{"key", "seq", "type", "view_id"}));
  key = value(AwayKey{7, "vw", AwayKeyName::Tab, {KeyMod::Ctrl, KeyMod::Shift}, std::nullopt});
  EXPECT_EQ(json::write(*key.find("mods")), R"(["ctrl","shift"])");

  // NaN becomes null inside the value tree too, not only in written text.
  json::Value ink = value(Ink{1, StrokePhase::Start, {{kNaN, 2.5}}});
  EXPECT_EQ(json::write(*ink.find("points")), "[[null,2.5]]");
  EXPECT_EQ(json::write(*value(Ink{1, StrokePhase::End, {}}).find("points")), "[]");

  // Positive infinity in rot and negative infinity in a point coordinate both become null.
  json::Value shape =
      value(SlideShapeSet{1, ShapeKey::Arrow, ShapeVariant::Block, InkColor::Red, false,
                          ShapeBox{0, 0, 1, 1, kInf}, ShapeEnds{{-kInf, 0}, {1, 1}, 0}});
  EXPECT_TRUE(shape.find("box")->find("rot")->is_null());
  EXPECT_EQ(json::write(*shape.find("ends")->find("a")), "[null,0.0]");
  // A nullopt box is left out entirely, while a default-built ShapeEnds still appears as a member.
  shape = value(SlideShapeSet{1, ShapeKey::Arrow, ShapeVariant::Block, InkColor::Red, false,
                              std::nullopt, ShapeEnds{}});
  EXPECT_EQ(shape.find("box"), nullptr);
  EXPECT_NE(shape.find("ends"), nullptr);

  // A NaN inside pointer nulls only that coordinate; pointer itself is kept, and unset optionals
  // leave 7 members.
  json::Value picture =
      value(AwayPicture{1, "v", true, 0, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, AwayPointerAt{0.5, kNaN}, std::nullopt, std::nullopt});
  EXPECT_EQ(json::write(*picture.find("pointer")), R"({"x":0.5,"y":null})");
  EXPECT_EQ(names(picture), (std::vector<std::string>{"display", "displays", "ok", "pointer", "seq",
                                                      "type", "view_id"}));

  // The u64 maximum must come out as the exact integer 18446744073709551615, not rounded through a
  // double.
  json::Value asked =
      value(AwayPictureAsk{1, "v", 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(json::write(*asked.find("have")), "18446744073709551615");

  EXPECT_TRUE(value(DrawMode{true, kNaN}).find("scale")->is_null());
  EXPECT_EQ(json::write(*value(PresenterNote{""}).find("text")), R"("")");
  // Records without fields become objects holding only type.
  for (const Message& m : {Message(InkUndo{}), Message(PresenterClear{})})
    EXPECT_EQ(names(value(m)), std::vector<std::string>{"type"});

  // A default-built Presenter still carries all five members, and pointer and note are written in
  // full with every member.
  json::Value presenter = value(Presenter{});
  EXPECT_EQ(names(presenter), (std::vector<std::string>{"blank", "note", "on", "pointer", "type"}));
  EXPECT_EQ(names(*presenter.find("pointer")),
            (std::vector<std::string>{"color", "shape", "shown", "size"}));
  EXPECT_EQ(names(*presenter.find("note")), (std::vector<std::string>{"shape", "size"}));
}

}  // namespace
}  // namespace zuli::protocol
