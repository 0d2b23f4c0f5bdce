// The update steps report a failure as its text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zuli::update_detail {

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace zuli::update_detail
