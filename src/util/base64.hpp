// Standard base64 (RFC 4648 alphabet, "=" padding), encoding only.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace zuli {

std::string base64_encode(std::span<const std::byte> bytes);

// Appends the encoding of `bytes` to `out`.
void base64_encode_to(std::string& out, std::span<const std::byte> bytes);

}  // namespace zuli
