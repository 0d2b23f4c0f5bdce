/*
 * Tests for converting text between UTF-8, UTF-16 and UTF-32, where input that cannot be converted
 * becomes the replacement character.
 */
#include <gtest/gtest.h>

#include "win32/text.hpp"

namespace zuli {
namespace {

TEST(Utf16, RoundTripsAndReplacesLoneSurrogates) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  std::u16string wide = utf8_to_utf16(text);
  EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(utf16_to_utf8_lossy(wide), text);
  // A high surrogate at the end with nothing after it is replaced rather than dropped.
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{u'x', 0xD83D}), "x\xEF\xBF\xBD");
  // A low surrogate without a high one before it is replaced in the same way.
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{0xDE00, u'y'}), "\xEF\xBF\xBDy");
}

TEST(Utf8, MalformedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(utf8_to_utf32("a\xFF"
                          "b"),
            U"a\uFFFDb");
  // Each byte of an invalid sequence becomes a separate replacement character.
  EXPECT_EQ(utf8_to_utf32("\xC0\x80"), U"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(utf8_to_utf32("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(utf8_to_utf32("\xE2\x82"), U"\uFFFD\uFFFD");            // cut short
}

}  // namespace
}  // namespace zuli
