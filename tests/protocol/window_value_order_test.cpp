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
  // The wire keeps declaration order; the window value orders every object's
  // members by name, "type" included, nested records and kept JSON alike.
  EXPECT_EQ(window_text(R"({"type":"slide_key","action":"go_to","slide":3,"seq":7})"),
            R"({"action":"go_to","seq":7,"slide":3,"type":"slide_key"})");
  EXPECT_EQ(window_text(R"({"type":"diag_events","install":"i","dropped":1,)"
                        R"("events":[{"z":1,"a":{"y":true,"b":null},"ab":2,"a":0}]})"),
            R"({"dropped":1,"events":[{"a":{"b":null,"y":true},"a":0,"ab":2,"z":1}],)"
            R"("install":"i","type":"diag_events"})");
}

}  // namespace
}  // namespace zuli::protocol
