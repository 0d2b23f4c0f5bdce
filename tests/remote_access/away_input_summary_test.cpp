// The remote input summary: the failures it logs one by one and the one
// summary of a view's counts.
#include "remote_access/input_summary/away_input_summary.hpp"

#include "util/log.hpp"
#include "win32/sim/stepping_clock.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuli {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "zuli_desktop_lib::remote_access::input_summary";

// The records of the summary's target, of any level.
std::vector<log::Record> summary_records(const log::Capture& logs) {
  std::vector<log::Record> out;
  for (auto& record : logs.records())
    if (record.target == kTarget) out.push_back(std::move(record));
  return out;
}

TEST(AwayInputSummaryTest, LogsFailuresAndOneSummaryPerFlush) {
  auto clock = std::make_shared<SteppingClock>();
  AwayInputSummary summary(clock);
  log::Capture logs;
  summary.flush_away_input_summary();
  EXPECT_TRUE(summary_records(logs).empty());

  auto started = clock->now();
  clock->advance(42ms);
  for (int i = 0; i < 5; ++i) summary.record_away_input("tap", "ok", started);
  summary.record_away_input("text", "ok", started, 12);
  summary.record_away_input("key", "limited", started);
  summary.record_away_input("text", "no_focus", started, 3);
  summary.record_away_input("key", "limited", started);
  summary.flush_away_input_summary();
  summary.flush_away_input_summary();
  EXPECT_EQ(logs.texts(log::Level::info, kTarget),
            (std::vector<std::string>{
                "event=away_input kind=key outcome=limited ms=42",
                "event=away_input kind=text outcome=no_focus ms=42 chars=3",
                "event=away_input kind=key outcome=limited ms=42",
                "event=away_input_summary key_limited=2 tap_ok=5 text_no_focus=1 text_ok=1",
            }));

  // The reset for tests drops the counts without a summary.
  summary.record_away_input("tap", "ok", started);
  summary.reset_for_tests();
  logs.clear();
  summary.flush_away_input_summary();
  EXPECT_TRUE(summary_records(logs).empty());
}

}  // namespace
}  // namespace zuli
