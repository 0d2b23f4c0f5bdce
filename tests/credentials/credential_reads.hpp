// What a credential read answers when it finds a value, and when it finds none.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "credentials/credentials.hpp"

namespace zuli::test_support {

inline CredentialRead found(std::string value) {
  return std::optional<std::string>(std::move(value));
}
inline CredentialRead absent() {
  return std::optional<std::string>();
}

}  // namespace zuli::test_support
