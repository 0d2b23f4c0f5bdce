// The text a window value is written as: the wire text with every object's
// members ordered by name.
#pragma once

#include "json/json.hpp"

#include <string>
#include <string_view>

namespace zuli::protocol::testing {

inline std::string members_by_name(std::string_view wire_text) {
  auto value = json::parse(wire_text);
  if (!value) return "unreadable: " + value.error().text;
  json::sort_members_by_name(*value);
  return json::write(*value);
}

}  // namespace zuli::protocol::testing
