#include "shell/page_reloads.hpp"
#include "shell/page_size.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace zuli {
namespace {

using namespace std::chrono_literals;

Clock::Mono at(std::chrono::seconds since) {
  return Clock::Mono(since);
}

TEST(PageReloads, AtMostThreeWithinAMinuteThenNoneUntilShown) {
  struct Case {
    const char* name;
    std::vector<std::chrono::seconds> ends;  // when the web process ended
    std::vector<bool> reloaded;
  };
  const Case cases[] = {
      {"a fourth end within the minute stops the reloads",
       {0s, 10s, 20s, 30s, 200s},
       {true, true, true, false, false}},
      {"the minute counts from the oldest of the last three",
       {0s, 10s, 20s, 60s, 65s},
       {true, true, true, true, false}},
      {"a reload a whole minute after the oldest of the last three",
       {0s, 10s, 20s, 60s, 70s},
       {true, true, true, true, true}},
      {"ends a minute apart reload every time",
       {0s, 60s, 120s, 180s, 240s},
       {true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    PageReloads reloads;
    for (std::size_t i = 0; i < c.ends.size(); ++i)
      EXPECT_EQ(reloads.allow(at(c.ends[i])), c.reloaded[i]) << c.name << ", end " << i;
    EXPECT_EQ(reloads.stopped(), !c.reloaded.back()) << c.name;
  }
}

TEST(PageReloads, ShowingTheWindowLoadsAStoppedPageAndStartsTheCountAfresh) {
  PageReloads reloads;
  EXPECT_FALSE(reloads.shown());  // nothing was left unloaded
  for (auto t : {0s, 1s, 2s}) EXPECT_TRUE(reloads.allow(at(t)));
  EXPECT_FALSE(reloads.allow(at(3s)));
  EXPECT_TRUE(reloads.shown());
  EXPECT_FALSE(reloads.stopped());
  EXPECT_FALSE(reloads.shown());
  // Three more within the same minute, as for a fresh page.
  for (auto t : {4s, 5s, 6s}) EXPECT_TRUE(reloads.allow(at(t)));
  EXPECT_FALSE(reloads.allow(at(7s)));
}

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
  EXPECT_EQ(page_physical_size({480, 300}, 2.0), (PhysicalSize{960, 600}));
  EXPECT_EQ(page_physical_size({445, 85}, 1.5), (PhysicalSize{668, 128}));
}

}  // namespace
}  // namespace zuli
