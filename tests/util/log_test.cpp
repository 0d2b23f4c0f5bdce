#include "util/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zuli::log {
namespace {

struct FilterCase {
  const char* filter;
  const char* target;
  Level level;
  bool shown;
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, DecidesByLongestTargetPrefix) {
  const auto& c = GetParam();
  ParsedFilter parsed = parse_filter(c.filter);
  Level need = parsed.filter.level_for(c.target);
  EXPECT_EQ(c.level >= need && need != Level::off, c.shown) << c.filter << " / " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTest,
    ::testing::Values(FilterCase{"info", "zuli_desktop_lib", Level::info, true},
                      FilterCase{"info", "zuli_desktop_lib", Level::debug, false},
                      FilterCase{"info,zuli_desktop_lib::connection=debug",
                                 "zuli_desktop_lib::connection", Level::debug, true},
                      FilterCase{"info,zuli_desktop_lib::connection=debug",
                                 "zuli_desktop_lib::connection::tls", Level::debug, true},
                      FilterCase{"info,zuli_desktop_lib::connection=debug",
                                 "zuli_desktop_lib::connectionx", Level::debug, false},
                      FilterCase{"warn,zuli_desktop_lib=debug,zuli_desktop_lib::away=error",
                                 "zuli_desktop_lib::away", Level::warn, false},
                      FilterCase{"zuli_desktop_lib=debug", "other", Level::warn, false},
                      FilterCase{"zuli_desktop_lib", "zuli_desktop_lib::x", Level::trace, true}));

TEST(FilterParse, ReportsMalformedPartsAndKeepsTheRest) {
  ParsedFilter parsed = parse_filter("debug,a=loud,b c=info,zuli_desktop_lib=warn");
  EXPECT_EQ(parsed.errors.size(), 2u);
  EXPECT_EQ(parsed.filter.level_for("anything"), Level::debug);
  EXPECT_EQ(parsed.filter.level_for("zuli_desktop_lib::x"), Level::warn);
}

TEST(Capture, SeesRecordsThatPassTheFilter) {
  set_filter(parse_filter("info").filter);
  Capture capture;
  info("zuli_desktop_lib", "relay url: {}", "https://x");
  debug("zuli_desktop_lib", "hidden {}", 1);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "relay url: https://x");
  EXPECT_EQ(records[0].target, "zuli_desktop_lib");
  EXPECT_EQ(records[0].level, Level::info);
}

// A value from outside (a phone id, an error text from the relay) that holds a
// line break must not start a second, forged line: control characters are
// written escaped, once, on the way out, and the capture sees the same text.
TEST(LogLine, ControlCharactersInValuesCannotForgeALine) {
  using namespace std::string_literals;
  (void)init_from_env();
  set_filter(parse_filter("info").filter);
  Capture capture;
  const std::string forged =
      "p1\r\n2026-01-01T00:00:00.000000Z INFO  zuli_desktop_lib::pairing: paired\t\x1b[2K"
      "\x7f\xc2\x85\xe2\x80\xa8\0end"s;
  ::testing::internal::CaptureStderr();
  info("zuli_desktop_lib::commands", "event=phone_present phone_id={}", forged);
  const std::string written = ::testing::internal::GetCapturedStderr();

  const std::string expected =
      "event=phone_present phone_id=p1\\r\\n2026-01-01T00:00:00.000000Z INFO  "
      "zuli_desktop_lib::pairing: paired\\t\\u{1b}[2K\\u{7f}\\u{85}\\u{2028}\\0end";
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].text, expected);
  // One line on the console, ending in the escaped value.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
  EXPECT_EQ(written.find('\r'), std::string::npos);
  EXPECT_TRUE(written.ends_with("zuli_desktop_lib::commands: " + expected + "\n")) << written;

  // Plain text, UTF-8 beyond the control ranges and backslashes stay as they are.
  capture.clear();
  info("zuli_desktop_lib", "app={} path={}", "한국어 Ünïcode", "C:\\Users\\x");
  EXPECT_EQ(capture.records().at(0).text, "app=한국어 Ünïcode path=C:\\Users\\x");
}

// A relay can send values of megabytes at frame rate: each text value of a line
// is cut, at a character boundary, with a marker that gives its whole length.
TEST(LogLine, LongValuesAreCutWithAMarker) {
  set_filter(parse_filter("info").filter);
  Capture capture;
  const std::string huge(4 << 20, 'x');
  const std::string head(kValueMaxBytes, 'x');
  const std::string at_limit(kValueMaxBytes, 'y');
  // "é" is two bytes: one that would be split at the limit goes whole.
  std::string split(kValueMaxBytes - 1, 'z');
  split += "é";
  info("t", "id={} name={} n={}", huge, std::string_view(at_limit), 7);
  info("t", "a={} b={:>3}", split.c_str(), "w");
  const auto texts = capture.texts(Level::info);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "id=" + head + "[cut: 4194304 bytes] name=" + at_limit + " n=7");
  EXPECT_EQ(texts[1], "a=" + split.substr(0, kValueMaxBytes - 1) + "[cut: 301 bytes] b=  w");
}

}  // namespace
}  // namespace zuli::log
