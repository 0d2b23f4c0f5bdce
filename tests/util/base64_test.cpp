/*
 * Checks base64_encode and base64_encode_to against the standard test vectors, a hand-worked
 * triple that reaches the last two digits, and a bit-by-bit reference encoder run over bytes that
 * cover every value.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuli {
namespace {

std::string encode(std::string_view text) {
  return base64_encode(std::as_bytes(std::span(text.data(), text.size())));
}

TEST(Base64, EncodesTheStandardVectorsWithPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode(in), out) << in;
}

TEST(Base64, UsesPlusAndSlashForTheLastTwoDigits) {
  // Bits 11111011 11111111 11111110 split into sixes as 62, 63, 63, 62, which are '+', '/', '/',
  // '+'.
  const std::vector<std::byte> bytes{std::byte{0xfb}, std::byte{0xff}, std::byte{0xfe}};
  EXPECT_EQ(base64_encode(bytes), "+//+");
}

TEST(Base64, MatchesABitByBitEncodingOfEveryByteValue) {
  std::vector<std::byte> bytes;
  // Since 7 is odd, i * 7 walks all 256 byte values in each run of 256; 770 bytes leave 2 over a
  // multiple of 3, so the last digit is zero-filled and one '=' pads the end.
  for (int i = 0; i < 256 * 3 + 2; ++i)
    bytes.push_back(static_cast<std::byte>((i * 7 + i / 256) & 0xff));
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string expected;
  unsigned bits = 0;
  int count = 0;
  for (std::byte b : bytes) {
    bits = (bits << 8) | std::to_integer<unsigned>(b);
    count += 8;
    while (count >= 6) {
      expected.push_back(kDigits[(bits >> (count - 6)) & 63]);
      count -= 6;
    }
  }
  if (count > 0) expected.push_back(kDigits[(bits << (6 - count)) & 63]);
  while (expected.size() % 4) expected.push_back('=');
  EXPECT_EQ(base64_encode(bytes), expected);

  std::string appended = "prefix:";
  base64_encode_to(appended, bytes);
  EXPECT_EQ(appended, "prefix:" + expected);
}

}  // namespace
}  // namespace zuli
