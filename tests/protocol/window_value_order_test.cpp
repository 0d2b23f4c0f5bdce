// The window value orders every object's members by name in byte order; the
// expected texts are written out in full so that the order is pinned here and
// not taken from the codec's own sort.
#include "json/json.hpp"
#include "protocol/message.hpp"

#include <gtest/gtest.h>

namespace zuli::protocol {
namespace {

std::string window_text(std::string_view frame) {
  auto message = read_message(frame);
  if (!message) return "unreadable: " + message.error().text;
  auto value = message_to_value(*message);
  if (!value) return "no value: " + value.error();
  return json::write(*value);
}

TEST(WindowValueOrder, MembersAreOrderedByNameAtEveryLevel) {
  struct Case {
    const char* frame;
    const char* window;
  };
  const Case cases[] = {
      {R"({"type":"slide_key","action":"go_to","slide":3,"seq":7})",
       R"({"action":"go_to","seq":7,"slide":3,"type":"slide_key"})"},
      {R"({"type":"key_result","key":"enter","seq":9,"ok":true})",
       R"({"key":"enter","ok":true,"seq":9,"type":"key_result"})"},
      // "type" sorts among the others; nested records are ordered as well.
      {R"({"type":"presenter","on":true,"blank":false,)"
       R"("pointer":{"shape":"ring","color":"teal","size":"l","shown":true},)"
       R"("note":{"shape":"bubble","size":"s"}})",
       R"({"blank":false,"note":{"shape":"bubble","size":"s"},"on":true,)"
       R"("pointer":{"color":"teal","shape":"ring","shown":true,"size":"l"},"type":"presenter"})"},
      // A name that is a prefix of another comes first ("display", "displays").
      {R"({"type":"away_picture","seq":4,"view_id":"v","ok":true,"display":1,"displays":2,)"
       R"("width":640,"height":480,"nonce":"n","sealed":"s","reason":"failed",)"
       R"("pointer":{"x":0.5,"y":0.25},"took":{"wait":1,"settle":2,"capture":3,"encode":4},)"
       R"("same":false})",
       R"({"display":1,"displays":2,"height":480,"nonce":"n","ok":true,)"
       R"("pointer":{"x":0.5,"y":0.25},"reason":"failed","same":false,"sealed":"s","seq":4,)"
       R"("took":{"capture":3,"encode":4,"settle":2,"wait":1},"type":"away_picture",)"
       R"("view_id":"v","width":640})"},
      // Kept JSON is ordered too, by bytes: upper case, "_", lower case, then
      // non-ASCII; members of the same name keep their order.
      {R"({"type":"diag_events","install":"i","dropped":1,)"
       R"("events":[{"z":1,"a":{"y":true,"b":null},"ab":2,"a":0,"é":3,"a_b":4,"B":5}]})",
       R"({"dropped":1,"events":[{"B":5,"a":{"b":null,"y":true},"a":0,"a_b":4,"ab":2,"z":1,)"
       R"("é":3}],"install":"i","type":"diag_events"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_text(c.frame), c.window) << c.frame;
}

}  // namespace
}  // namespace zuli::protocol
