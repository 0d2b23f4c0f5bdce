// Table helpers for the relay record tests: a round trip through the text and
// the window value, and frames that must read or be refused with one text.
#pragma once

#include "json/json.hpp"
#include "protocol/message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace zuli::protocol::test {

inline constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

inline std::string written(const Message& m) {
  auto text = write_message(m);
  EXPECT_TRUE(text.has_value()) << message_type_name(m);
  return text.value_or("");
}

// The wire text with every object's members ordered by the same sort the
// window value uses: compares which members a window value holds, not their
// order (window_value_order_test.cpp pins the order with literal texts).
inline std::string members_by_name(std::string_view wire_text) {
  auto value = json::parse(wire_text);
  if (!value) return "unreadable: " + value.error().text;
  json::sort_members_by_name(*value);
  return json::write(*value);
}

// Written, read back to the same message and written again to the same text;
// the window value holds exactly the members of the text.
inline void expect_round_trip(const Message& m) {
  SCOPED_TRACE(message_type_name(m));
  const std::string text = written(m);
  auto back = read_message(text);
  ASSERT_TRUE(back.has_value()) << text << ": " << back.error().text;
  EXPECT_EQ(*back, m) << text;
  EXPECT_EQ(written(*back), text);
  auto value = message_to_value(m);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(json::write(*value), members_by_name(text));
}

struct FrameCase {
  const char* frame;
  const char* error;  // nullptr: the frame reads
};

inline void expect_frames(std::span<const FrameCase> cases) {
  for (const auto& c : cases) {
    auto r = read_message(c.frame);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.frame << ": " << (r ? "" : r.error().text);
    } else {
      ASSERT_FALSE(r.has_value()) << c.frame;
      EXPECT_EQ(r.error().text, c.error) << c.frame;
      EXPECT_EQ(r.error().category, json::ErrorCategory::Data) << c.frame;
    }
  }
}

struct WrittenCase {
  Message message;
  const char* text;
};

inline void expect_written(std::span<const WrittenCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(written(c.message), c.text);
}

}  // namespace zuli::protocol::test
