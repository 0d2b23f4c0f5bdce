#include "json/utf8.hpp"

#include <gtest/gtest.h>

namespace zuli {
namespace {

struct Utf8Case {
  std::string_view bytes;
  bool valid;
  std::string_view repaired;
};

TEST(Utf8, ChecksAndRepairsEachMaximalIllFormedPart) {
  const Utf8Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80z", false, "a\xEF\xBF\xBDz"},              // stray continuation byte
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead, then a stray byte
      {"\xE0\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong three-byte
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xE2\x82z", false, "\xEF\xBF\xBDz"},                 // a cut sequence is one part
      {"x\xF0\x9F\x98", false, "x\xEF\xBF\xBD"},             // cut at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(utf8_lossy(c.bytes), c.repaired) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Utf8Lossy, ReplacesInvalidSequencesOnly) {
  EXPECT_EQ(utf8_lossy("a\xEA\xB0\x80z"), "a\xEA\xB0\x80z");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");                              // truncated: one
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
}  // namespace zuli
