/*
 * Tests record_view_summary and view_minutes. A ViewTimingMap driven by a ManualClock collects
 * per-picture timings for a view. record_view_summary takes that record out, calls the installed
 * view-memory forgetter with the id, and queues one "away_view_summary" event in a signed-in
 * DiagStore. The fixture clears the forgetter in TearDown, so a lambda that captures a test's
 * locals never outlives them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "diagnostics/diag_test_support.hpp"
#include "json/json.hpp"
#include "remote_access/view_timing/view_summary.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using testing_diag::sign_in;

struct ViewSummaryTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ViewTimingMap timings{clock};
  std::shared_ptr<DiagStore> store = make_diag_store(clock);

  void SetUp() override { sign_in(*store); }
  void TearDown() override { set_view_memory_forgetter(nullptr); }

  // Answers the "data" object of the newest queued event, or null when nothing was queued.
  const json::Value* last_data() {
    auto& queue = store->state->value.queue;
    return queue.empty() ? nullptr : queue.back().event.find("data");
  }
};

TEST_F(ViewSummaryTest, SummarisesDurationPicturesAndPercentiles) {
  std::vector<std::string> forgotten;
  set_view_memory_forgetter([&](std::string_view id) { forgotten.emplace_back(id); });

  timings.begin("v1");
  // Worked numbers: captures 10, 30 and 20 sort to 10, 20, 30, so p50 is rank 2 (20) and p90 is
  // rank 3 (30). Encodes 20, 60 and 40 give p50 40 and p90 60, and sizes 1010, 1030 and 1020 give
  // p50 1020. The 90 s on the clock becomes 1.5 minutes.
  for (std::uint64_t capture : {10, 30, 20}) {
    ASSERT_TRUE(timings.add_picture("v1", {.capture_ms = capture,
                                           .settle_ms = 5,
                                           .input_wait_ms = 1,
                                           .encode_ms = capture * 2,
                                           .bytes = 1000 + capture}));
  }
  clock->advance(90s);
  record_view_summary(timings, store.get(), "v1", "closed");

  EXPECT_EQ(forgotten, std::vector<std::string>{"v1"});
  EXPECT_FALSE(timings.contains("v1"));
  auto& event = store->state->value.queue.back().event;
  EXPECT_EQ(event.find("kind")->as_string(), "away_view_summary");
  EXPECT_EQ(event.find("area")->as_string(), "app");
  // The written object lists its keys in sorted order, which makes the whole text comparable.
  EXPECT_EQ(json::write(*event.find("data")),
            R"({"bytes_p50":1020,"capture_ms_p50":20,"capture_ms_p90":30,"encode_ms_p50":40,)"
            R"("encode_ms_p90":60,"ended_by":"closed","input_wait_ms_p50":1,"minutes":1.5,)"
            R"("pictures":3,"settle_ms_p50":5})");

  // The record is gone: a second summary records nothing.
  record_view_summary(timings, store.get(), "v1", "closed");
  // Still only the event from the first call.
  EXPECT_EQ(store->state->value.queue.size(), 1u);
}

TEST_F(ViewSummaryTest, AViewWithoutPicturesReportsZeros) {
  timings.begin("v2");
  clock->advance(2s);
  record_view_summary(timings, store.get(), "v2", "other");
  const json::Value* data = last_data();
  ASSERT_NE(data, nullptr);
  // 2 s is about 0.033 minutes, which rounds to 0.0 at one decimal.
  EXPECT_EQ(*data->find("minutes"), json::Value(0.0));
  EXPECT_EQ(*data->find("ended_by"), json::Value("other"));
  for (const char* key : {"pictures", "capture_ms_p50", "capture_ms_p90", "encode_ms_p50",
                          "encode_ms_p90", "settle_ms_p50", "input_wait_ms_p50", "bytes_p50"})
    EXPECT_EQ(*data->find(key), json::Value(0)) << key;
}

// The forgetter runs even when there is no record and when the store is null, and the record is
// removed even though nothing is recorded.
TEST_F(ViewSummaryTest, UnknownViewOrNoStoreRecordsNothingButStillForgets) {
  int forgets = 0;
  set_view_memory_forgetter([&](std::string_view) { ++forgets; });
  record_view_summary(timings, store.get(), "nope", "closed");
  timings.begin("v3");
  record_view_summary(timings, nullptr, "v3", "closed");
  EXPECT_FALSE(timings.contains("v3"));
  EXPECT_EQ(forgets, 2);
  EXPECT_TRUE(store->state->value.queue.empty());
}

TEST(ViewMinutes, RoundsTenthsHalfAwayFromZero) {
  struct Case {
    std::int64_t ms;
    double minutes;
  };
  // Worked numbers: 3000 ms is exactly 0.05 minutes and rounds up to 0.1, while 2999 ms rounds
  // down to 0.0. 9000 ms is 0.15 minutes, giving 0.2, and 8999 ms gives 0.1. Negative durations
  // also come out as 0.0.
  for (Case c :
       {Case{0, 0.0}, Case{-500, 0.0}, Case{2'000, 0.0}, Case{2'999, 0.0}, Case{3'000, 0.1},
        Case{9'000, 0.2}, Case{90'000, 1.5}, Case{8'999, 0.1}, Case{3'600'000, 60.0}}) {
    EXPECT_DOUBLE_EQ(view_minutes(c.ms), c.minutes) << c.ms;
  }
}

}  // namespace
}  // namespace zuli
