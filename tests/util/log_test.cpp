#include "util/log.hpp"

#include <gtest/gtest.h>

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
                      FilterCase{"info,zuli_desktop_lib::connection=debug", "zuli_desktop_lib::connection",
                                 Level::debug, true},
                      FilterCase{"info,zuli_desktop_lib::connection=debug",
                                 "zuli_desktop_lib::connection::tls", Level::debug, true},
                      FilterCase{"info,zuli_desktop_lib::connection=debug", "zuli_desktop_lib::connectionx",
                                 Level::debug, false},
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

}  // namespace
}  // namespace zuli::log
