/*
 * Tests two shell helpers: PageReloads, which decides whether a page whose web process ended may
 * load again, and page_size with page_physical_size, which check a requested page size and scale
 * it. Each reload case drives one fresh PageReloads through a list of steps. The steps are allow()
 * when the process ends, retry() when the clock has moved, and shown() when the window appears.
 * After every step the test checks the returned load decision and retry_due(), and checks that
 * stopped() holds exactly when a due time is expected. The size test feeds width and height pairs
 * and expects whole pixels or one fixed refusal message, then checks the scaling to physical
 * pixels.
 */
#include "shell/page_reloads.hpp"
#include "shell/page_size.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <vector>

namespace zuli {
namespace {

using namespace std::chrono_literals;

// Makes a monotonic time point that many seconds after the clock's epoch, so table times read as
// offsets from zero and retry_due() converts back to the same seconds through time_since_epoch.
Clock::Mono at(std::chrono::seconds since) {
  return Clock::Mono(since);
}

// What happens to a page's reloads, step by step: its web process ends, the
// shell asks whether a page left unloaded is due (the clock moved), or its
// window is shown. After each step, when the page is due to be retried.
TEST(PageReloads, ReloadsRetriesAndShowsStepByStep) {
  // Each kind selects one call in the dispatch below: end calls allow(at), retry calls retry(at),
  // and show calls shown(), which takes no time.
  enum class Kind { end, retry, show };
  // A step with no due time expects the page not to be stopped afterwards, because the last check
  // ties stopped() to due being set.
  struct Step {
    Kind kind;
    std::chrono::seconds at;
    bool loads;                                 // the page loads again now
    std::optional<std::chrono::seconds> due{};  // retry_due() after the step
  };
  using enum Kind;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the backoff case, the page stopped at 0s is retried at 60s and ends again at 70s, so it is
  // due at 190s (70 + 120). It ends again at 191s, so it is due at 431s (191 + 240), and an end at
  // 431s makes it due at 911s (431 + 480). An end at 970s, 59s after that retry, stays at 480s and
  // is due at 1450s. In the second case the last three ends before 65s are at 10s, 20s and 60s, so
  // the due time is 10 + 60 = 70s.
  const Case cases[] = {
      {"a fourth end within the minute stops the page until the oldest reload is a minute old",
       {{end, 0s, true},
        {end, 10s, true},
        {end, 20s, true},
        {end, 30s, false, 60s},
        {retry, 59s, false, 60s},
        {retry, 60s, true}}},
      {"the minute counts from the oldest of the last three",
       {{end, 0s, true},
        {end, 10s, true},
        {end, 20s, true},
        {end, 60s, true},
        {end, 65s, false, 70s}}},
      {"ends a minute apart reload every time",
       {{end, 0s, true},
        {end, 60s, true},
        {end, 120s, true},
        {end, 180s, true},
        {end, 240s, true}}},
      {"a retried page that ends again within a minute waits 2, 4, then at most 8 minutes",
       {{end, 0s, true},
        {end, 0s, true},
        {end, 0s, true},
        {end, 0s, false, 60s},
        {retry, 60s, true},
        {end, 70s, false, 190s},
        {retry, 189s, false, 190s},
        {retry, 190s, true},
        {end, 191s, false, 431s},
        {retry, 431s, true},
        {end, 431s, false, 911s},
        {retry, 911s, true},
        {end, 970s, false, 1450s}}},
      {"a retried page that lives a minute is counted afresh",
       {{end, 0s, true},
        {end, 0s, true},
        {end, 0s, true},
        {end, 0s, false, 60s},
        {retry, 60s, true},
        {retry, 100s, false},
        {end, 120s, true},
        {end, 121s, true},
        {end, 122s, true},
        {end, 123s, false, 180s}}},
      {"ends and early asks while the page is unloaded change nothing; a late retry loads it",
       {{end, 0s, true},
        {end, 1s, true},
        {end, 2s, true},
        {end, 3s, false, 60s},
        {end, 30s, false, 60s},
        {retry, 59s, false, 60s},
        {end, 500s, false, 60s},
        {retry, 500s, true}}},
      {"showing a loaded window keeps the count",
       {{show, 0s, false},
        {end, 0s, true},
        {end, 1s, true},
        {end, 2s, true},
        {show, 2s, false},
        {end, 3s, false, 60s}}},
      {"showing a window whose page stopped loads it and counts afresh",
       {{end, 0s, true},
        {end, 1s, true},
        {end, 2s, true},
        {end, 3s, false, 60s},
        {show, 4s, true},
        {show, 4s, false},
        {retry, 60s, false},
        {end, 5s, true},
        {end, 6s, true},
        {end, 7s, true},
        {end, 8s, false, 65s}}},
      {"showing a page stopped after a retry ends the longer waits",
       {{end, 0s, true},
        {end, 0s, true},
        {end, 0s, true},
        {end, 0s, false, 60s},
        {retry, 60s, true},
        {show, 61s, false},
        {end, 61s, false, 181s},
        {show, 62s, true},
        {end, 63s, true},
        {end, 64s, true},
        {end, 65s, true},
        {end, 66s, false, 123s}}},
  };
  // A new PageReloads for each case keeps one case's counts and waits from leaking into the next.
  for (const auto& c : cases) {
    PageReloads reloads;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const bool loads = s.kind == end     ? reloads.allow(at(s.at))
                         : s.kind == retry ? reloads.retry(at(s.at))
                                           : reloads.shown();
      // The step index in the message shows which step of the named case went wrong.
      EXPECT_EQ(loads, s.loads) << c.name << ", step " << i;
      const auto due = reloads.retry_due();
      // Both sides become optional seconds counts, so a missing due time matches a missing
      // expectation and a mismatch prints plain numbers.
      EXPECT_EQ(due ? std::optional(
                          std::chrono::duration_cast<std::chrono::seconds>(due->time_since_epoch())
                              .count())
                    : std::nullopt,
                s.due ? std::optional(s.due->count()) : std::nullopt)
          << c.name << ", step " << i << " (due, in seconds)";
      EXPECT_EQ(reloads.stopped(), s.due.has_value()) << c.name << ", step " << i;
    }
  }
}

// 420.2 rounds to 420 and 84.5 rounds up to 85. 0.99 is refused even though it would round to 1,
// and so is 16384.01, so the range is checked on the unrounded value. NaN and negative sizes are
// refused too.
TEST(PageSize, WholeLogicalPixelsFromOneTo16384) {
  struct Case {
    double width;
    double height;
    int want_width;  // 0: refused
    int want_height;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {480, 300, 480, 300},   {1, 1, 1, 1},     {16384, 16384, 16384, 16384},
      {420.2, 84.5, 420, 85}, {0.99, 10, 0, 0}, {10, 16384.01, 0, 0},
      {nan, 10, 0, 0},        {10, nan, 0, 0},  {-480, 300, 0, 0},
  };
  for (const auto& c : cases) {
    auto size = page_size(c.width, c.height);
    if (c.want_width == 0) {
      ASSERT_FALSE(size) << c.width << " x " << c.height;
      EXPECT_EQ(size.error(), "a size is two numbers from 1 to 16384");
    } else {
      ASSERT_TRUE(size) << c.width << " x " << c.height;
      EXPECT_EQ(size->width, c.want_width);
      EXPECT_EQ(size->height, c.want_height);
    }
  }
  // The scaled size rounds to the nearest whole pixel: 445 x 1.5 = 667.5 becomes 668, and 85 x 1.5
  // = 127.5 becomes 128.
  EXPECT_EQ(page_physical_size({480, 300}, 2.0), (PhysicalSize{960, 600}));
  EXPECT_EQ(page_physical_size({445, 85}, 1.5), (PhysicalSize{668, 128}));
}

}  // namespace
}  // namespace zuli
