// The candidate windows of a running show: slide-show windows in z-order,
// then the foreground window; invisible or unreadable windows are skipped.
#include "window_list/window_list.hpp"

#include <gtest/gtest.h>

namespace zuli {
namespace {

TEST(WindowListTest, SlideShowWindowsInZOrderThenTheForegroundWindow) {
  SimWindowList desk;
  desk.set_windows({
      {1, u"Notepad", WindowBox{10, 10, 500, 400}, true},
      {2, u"screenClass", WindowBox{1920, 0, 3840, 1080}, true},
      {3, u"screenClass", WindowBox{0, 0, 1920, 1080}, false},  // hidden
      {4, u"screenClass", std::nullopt, true},                  // rectangle unreadable
      {5, u"screenclass", WindowBox{0, 0, 1920, 1080}, true},   // not the exact class
      {6, u"screenClass", WindowBox{-1280, 0, 0, 1024}, true},
  });
  desk.set_foreground(1);
  EXPECT_EQ(
      window_rects(desk),
      (std::vector<WindowRect>{{1920, 0, 1920, 1080}, {-1280, 0, 1280, 1024}, {10, 10, 490, 390}}));
  desk.set_foreground(0);
  EXPECT_EQ(window_rects(desk).size(), 2u);
  desk.set_foreground(4);
  EXPECT_EQ(window_rects(desk).size(), 2u)
      << "a foreground window without a rectangle adds nothing";
}

TEST(WindowListTest, TheClassIsReadIntoABufferOfSixtyFourUnits) {
  SimWindowList desk;
  const std::u16string long_name = u"screenClass" + std::u16string(80, u'x');
  desk.set_windows({{1, long_name, WindowBox{0, 0, 10, 10}, true}});
  std::vector<ListedWindow> listed;
  EXPECT_TRUE(collect_window_rect(desk, 1, listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].slide_show);
  EXPECT_EQ(desk.get_class_name(1, kClassNameUnits).size(), 63u);
}

}  // namespace
}  // namespace zuli
