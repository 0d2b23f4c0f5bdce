// The two text forms of bytes in remote access, both strict on reading:
//  - base64url: RFC 4648 section 5 alphabet, never padded; "=" and non-zero
//    trailing bits are refused.
//  - base64: RFC 4648 section 4 alphabet, always padded; only the canonical
//    padded form with zero trailing bits is accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuli {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace zuli
