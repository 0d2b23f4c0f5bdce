/*
 * Makes UUIDs from 16 random bytes and formats times as UTC text. random_bytes feeds new_uuid_v4
 * and new_uuid_v7, which overwrite the version and variant bits (and, for v7, the leading 48 bits
 * with the time) before format_uuid writes the 8-4-4-4-12 hex layout. uuid_layout checks that
 * layout for both validators.
 */
#include "util/ids.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <ctime>
#include <random>

namespace zuli {
namespace {

std::array<unsigned char, 16> random_bytes() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::random_device rd;
    // Used only when OpenSSL's generator reports failure; each random_device draw is cut to its
    // low byte.
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  return b;
}

std::string format_uuid(const std::array<unsigned char, 16>& b) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::string new_uuid_v4() {
  auto b = random_bytes();
  // The high nibble of byte 6 becomes 4, which is the text digit at position 14. The top two bits
  // of byte 8 become 10, so the digit at 19 is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return format_uuid(b);
}

std::string new_uuid_v7(std::uint64_t unix_ms) {
  auto b = random_bytes();
  for (int i = 0; i < 6; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(unix_ms >> (40 - 8 * i));
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x70);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return format_uuid(b);
}

namespace {

bool uuid_layout(std::string_view t, bool lowercase_only) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    char c = t[i];
    // These are the dash positions format_uuid writes, after 8, 12, 16 and 20 hex digits.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                 (!lowercase_only && c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view t) {
  return uuid_layout(t, false);
}

bool is_canonical_uuid_v7(std::string_view t) {
  if (!uuid_layout(t, true)) return false;
  if (t[14] != '7') return false;
  char v = t[19];
  return v == '8' || v == '9' || v == 'a' || v == 'b';
}

std::int64_t unix_millis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string utc_millis_text(std::chrono::system_clock::time_point t) {
  std::int64_t ms = unix_millis(t);
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  // % truncates toward zero, so before the epoch the remainder is negative; borrowing a second
  // gives floor division. Example: -1 ms gives secs -1 and rem 999, so "1969-12-31T23:59:59.999Z".
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, rem);
}

}  // namespace zuli
