// The X11 window list against a real X server: a private Xvfb without a
// window manager, on which the test maps its own windows.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <string>

#include "support/gtk_harness.hpp"
#include "support/program_run.hpp"
#include "window_list/x11/xcb_window_list.hpp"

namespace zuli {
namespace {

using test_support::ScratchDir;
using test_support::XvfbDisplay;

class XvfbWindowList : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb = std::make_unique<XvfbDisplay>(dir.path);
    display = xvfb->display;
    ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << xvfb->err();
    c = xcb_connect(display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  }
  void TearDown() override {
    if (c != nullptr) xcb_disconnect(c);
  }

  // A top-level window with WM_CLASS "instance\0class\0"; mapped when asked.
  xcb_window_t make_window(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
                           const std::string& cls, bool mapped) {
    const xcb_window_t id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    std::string wm_class = "app";
    wm_class.push_back('\0');
    wm_class += cls;
    wm_class.push_back('\0');
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    if (mapped) xcb_map_window(c, id);
    // A round trip: the server has done all of it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return id;
  }

  ScratchDir dir;
  std::unique_ptr<XvfbDisplay> xvfb;
  std::string display;
  xcb_connection_t* c = nullptr;
  const xcb_screen_t* screen = nullptr;
};

TEST_F(XvfbWindowList, MappedShowWindowsComeTopmostFirstWithTheirRectangles) {
  make_window(10, 20, 300, 200, "screenClass", true);
  make_window(0, 0, 1280, 800, "Editor", true);
  make_window(0, 0, 1280, 800, "screenClass", false);  // not mapped: not visible
  make_window(40, 50, 640, 480, "screenClass", true);  // the topmost
  auto port = make_x11_window_list_port(display);
  // No window manager: no active window, so no foreground rectangle.
  EXPECT_EQ(window_rects(*port), (std::vector<WindowRect>{{40, 50, 640, 480}, {10, 20, 300, 200}}));
}

TEST(X11WindowList, WithoutAServerEveryListIsEmpty) {
  auto port = make_x11_window_list_port(":999");
  EXPECT_TRUE(port->enum_windows().empty());
  EXPECT_EQ(port->get_foreground_window(), 0u);
  EXPECT_TRUE(window_rects(*port).empty());
}

}  // namespace
}  // namespace zuli
