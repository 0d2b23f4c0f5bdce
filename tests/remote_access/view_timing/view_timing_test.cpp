/*
 * Tests three things: nearest-rank percentiles over TimingSamples, add_timing_sample's cap of 2000
 * samples, and the life of a ViewTimingMap record. begin creates or replaces a record stamped with
 * the clock's now. add_picture appends only to an existing record and otherwise answers false.
 * take removes the record and hands it back.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "remote_access/view_timing/view_timing.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

TimingSamples samples_of(std::initializer_list<std::uint64_t> values) {
  return TimingSamples(values);
}

TEST(TimingPercentile, NearestRank) {
  struct Case {
    TimingSamples samples;
    std::uint64_t p;
    std::uint64_t answer;
  };
  TimingSamples up_to_2000;
  // Pushed in descending order, so the percentile cannot depend on the input being sorted. For p90
  // the rank is 0.9 × 2000 = 1800, which is the value 1800.
  for (std::uint64_t i = 2000; i >= 1; --i) up_to_2000.push_back(i);  // unsorted on purpose
  // Nearest rank picks a real sample rather than averaging. For {1, 2, 3, 4} at p50 the rank is 2,
  // giving 2 and not 2.5. An empty set answers 0.
  const Case cases[] = {
      {{}, 50, 0},
      {samples_of({10, 30, 20}), 50, 20},
      {samples_of({10, 30, 20}), 90, 30},
      {samples_of({7}), 0, 7},  // rank 0 counts as 1
      {samples_of({1, 2, 3, 4}), 50, 2},
      {samples_of({1, 2, 3, 4}), 100, 4},
      {up_to_2000, 90, 1800},
  };
  for (const auto& c : cases) EXPECT_EQ(timing_percentile(c.samples, c.p), c.answer) << c.p;
}

TEST(TimingSamples, KeepTheLatest2000) {
  TimingSamples samples;
  // With 2005 values pushed, the oldest five (0 to 4) are dropped.
  for (std::uint64_t i = 0; i < 2005; ++i) add_timing_sample(samples, i);
  ASSERT_EQ(samples.size(), 2000u);
  EXPECT_EQ(samples.front(), 5u);
  EXPECT_EQ(samples.back(), 2004u);
}

TEST(ViewTimingMap, CountsPicturesAndOnlySentOnesAddEncodeAndSize) {
  auto clock = std::make_shared<ManualClock>();
  ViewTimingMap map(clock);
  EXPECT_FALSE(map.add_picture("v", {.capture_ms = 1}));  // no record: nothing

  map.begin("v");
  ASSERT_TRUE(map.add_picture("v", {.capture_ms = 3, .settle_ms = 4, .input_wait_ms = 5}));  // same
  ASSERT_TRUE(map.add_picture("v", {.capture_ms = 6, .encode_ms = 7, .bytes = 800}));        // sent
  auto record = map.take("v");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->opened_at, clock->now());
  EXPECT_EQ(record->pictures, 2u);
  EXPECT_EQ(record->capture_ms, samples_of({3, 6}));
  // Every picture adds a settle sample, 0 when the picture set none, while encode and size samples
  // come only from the picture that set them.
  EXPECT_EQ(record->settle_ms, samples_of({4, 0}));
  EXPECT_EQ(record->encode_ms, samples_of({7}));
  EXPECT_EQ(record->bytes, samples_of({800}));
  EXPECT_FALSE(map.take("v"));

  // Beginning again replaces a record with a fresh one.
  map.begin("w");
  ASSERT_TRUE(map.add_picture("w", {.capture_ms = 1}));
  clock->advance(5s);
  // The second begin discards the record holding one picture and stamps the time 5 s later.
  map.begin("w");
  record = map.take("w");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pictures, 0u);
  EXPECT_EQ(record->opened_at, clock->now());

  // The reset for tests drops every record.
  map.begin("x");
  map.begin("y");
  map.reset_for_tests();
  EXPECT_FALSE(map.contains("x") || map.contains("y"));
  EXPECT_FALSE(map.add_picture("x", {.capture_ms = 1}));
}

}  // namespace
}  // namespace zuli
