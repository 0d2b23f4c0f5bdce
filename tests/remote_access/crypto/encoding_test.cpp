/*
 * Checks the standard and URL base64 codecs: round trips at every length from 0 to 39, encoded
 * lengths, a few known texts, and a table of inputs the strict decoders must refuse or accept.
 */
#include "remote_access/crypto/encoding.hpp"

#include <gtest/gtest.h>

#include "crypto_support.hpp"

namespace zuli {
namespace {

using testing_crypto::bytes;

TEST(Base64, RoundTripsEveryLengthInBothForms) {
  std::vector<std::uint8_t> data;
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(base64url_decode(base64url_encode(data)), data) << n;
    EXPECT_EQ(base64_decode(base64_encode(data)), data) << n;
    // The formula spreads byte values over the whole range; each pass adds one byte, so every
    // remainder modulo 3 is round-tripped.
    data.push_back(static_cast<std::uint8_t>(n * 37 + 250));
  }
  // Unpadded base64url gives 22 characters for 16 bytes and 43 for 32; 12 bytes need no padding in
  // standard base64, giving 16.
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>(16, 0xff)).size(), 22u);
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>(32, 0xff)).size(), 43u);
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(12, 0xff)).size(), 16u);
}

TEST(Base64, KnownTexts) {
  EXPECT_EQ(base64_encode(bytes("foob")), "Zm9vYg==");
  EXPECT_EQ(base64_encode(bytes("fooba")), "Zm9vYmE=");
  EXPECT_EQ(base64url_encode(bytes("foob")), "Zm9vYg");
  // These bytes encode to the last two alphabet characters, which differ between the two forms.
  const std::vector<std::uint8_t> high{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(high), "+/+/");
  EXPECT_EQ(base64url_encode(high), "-_-_");
}

TEST(Base64, StrictDecodingRefusals) {
  struct Case {
    std::string_view text;
    bool url;  // base64url, else base64
    bool accepted;
  };
  // base64url refuses padding, + or / and blanks; standard base64 demands padding and refuses the
  // URL alphabet, '=' before the end and a trailing newline; both refuse set trailing bits and
  // leftover characters. Empty text decodes as base64url.
  const Case cases[] = {
      {"Zm9vYg", true, true},     {"Zm9vYg==", true, false},  // no padding in base64url
      {"Zm9vYh", true, false},                                // non-zero trailing bits
      {"Zm9vY", true, false},                                 // one character over
      {"Zm9v+g", true, false},    {"Zm9v/g", true, false},    // standard alphabet
      {"Zm9v Yg", true, false},   {"", true, true},
      {"Zm9vYg==", false, true},  {"Zm9vYg", false, false},    // padding required
      {"Zm9vYg=", false, false},  {"Zm9vYh==", false, false},  // trailing bits
      {"Zm9vYmE=", false, true},  {"Zm9vYmF=", false, false},
      {"Zm9v-_==", false, false},  // URL alphabet
      {"Zm9vY===", false, false}, {"Zm=vYg==", false, false},
      {"====", false, false},     {"Zm9vYg==\n", false, false},
  };
  for (const auto& c : cases) {
    const bool accepted =
        c.url ? base64url_decode(c.text).has_value() : base64_decode(c.text).has_value();
    EXPECT_EQ(accepted, c.accepted) << (c.url ? "base64url " : "base64 ") << c.text;
  }
}

}  // namespace
}  // namespace zuli
