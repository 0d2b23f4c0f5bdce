// Random identifiers and UTC time stamps.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuli {

// A random version 4 UUID as 36 lowercase characters.
std::string new_uuid_v4();
// A version 7 UUID for the given Unix time in milliseconds (random low bits).
std::string new_uuid_v7(std::uint64_t unix_ms);
// True for 36 characters in the 8-4-4-4-12 layout of hexadecimal digits
// (either case), whatever the version.
bool is_uuid_text(std::string_view text);
// True for 36 characters in the 8-4-4-4-12 layout, lowercase hex, version 7,
// variant bits 10.
bool is_canonical_uuid_v7(std::string_view text);

// Milliseconds since the Unix epoch.
std::int64_t unix_millis(std::chrono::system_clock::time_point t);
// "2026-12-14T05:12:28.123Z"
std::string utc_millis_text(std::chrono::system_clock::time_point t);

}  // namespace zuli
