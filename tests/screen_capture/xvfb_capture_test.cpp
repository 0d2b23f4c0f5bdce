// The X11 grabber against a real X server: a private Xvfb whose root window
// is painted pure red in one place.
#include "screen_capture/system/system_grabber.hpp"
#include "screen_capture/x11/xcb_screen_port.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ProgramRun;
using test_support::ScratchDir;

// Only bounds a hang: Xvfb starts in well under a second.
constexpr auto kDeadline = 60s;

class XvfbCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    // Xvfb picks a free display and writes its number to its standard output;
    // -noreset keeps the painted root window when the painting client leaves.
    xvfb = std::make_unique<ProgramRun>(
        dir.path,
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "640x480x24", "-br", "-noreset",
                                 "-nolisten", "tcp"},
        std::vector<std::string>{}, "/usr/bin/Xvfb");
    test_support::eventually(
        [&] {
          std::string out = xvfb->out();
          if (!out.empty() && out.back() == '\n') display = ":" + out.substr(0, out.size() - 1);
          return !display.empty() || !xvfb->running();
        },
        kDeadline, 10ms);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << xvfb->err();
  }

  // Fills a rectangle of the root window with the visual's pure red and waits
  // until the server has done it.
  void paint_red(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::uint32_t red = 0;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen->root_visual) red = v.data->red_mask;
    ASSERT_NE(red, 0u);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, &red);
    xcb_rectangle_t rect{x, y, width, height};
    xcb_poly_fill_rectangle(c, screen->root, gc, 1, &rect);
    xcb_free_gc(c, gc);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
  }

  ScratchDir dir;
  std::unique_ptr<ProgramRun> xvfb;
  std::string display;
};

TEST_F(XvfbCapture, APureRedScreenPixelComesOutAs255_0_0_255) {
  paint_red(100, 50, 20, 10);
  auto grabber = make_x11_screen_grabber(display);
  auto picture = grabber->capture_region({104, 52, 3, 2});
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 3u);
  ASSERT_EQ(picture->height, 2u);
  ASSERT_EQ(picture->pixels.size(), 3u * 2 * 4);
  for (std::size_t i = 0; i < picture->pixels.size(); i += 4)
    EXPECT_EQ(
        std::vector<std::uint8_t>(picture->pixels.begin() + i, picture->pixels.begin() + i + 4),
        (std::vector<std::uint8_t>{255, 0, 0, 255}))
        << "pixel " << i / 4;

  // Beyond the red: the root window's own black.
  auto beside = grabber->capture_region({99, 50, 1, 1});
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->pixels, (std::vector<std::uint8_t>{0, 0, 0, 255}));

  // The server refuses a rectangle that leaves the screen.
  EXPECT_FALSE(grabber->capture_region({630, 0, 20, 1}).has_value());
  // The same grabber still works afterwards.
  EXPECT_TRUE(grabber->capture_region({0, 0, 640, 480}).has_value());
}

TEST_F(XvfbCapture, TheSystemGrabberUsesTheDisplayOfTheEnvironment) {
  paint_red(0, 0, 1, 1);
  const char* before = std::getenv("DISPLAY");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("DISPLAY", display.c_str(), 1);
  auto picture = make_system_screen_grabber()->capture_region({0, 0, 2, 1});
  if (saved)
    ::setenv("DISPLAY", saved->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(X11Capture, NoServerMeansEveryCaptureFails) {
  auto grabber = make_x11_screen_grabber(":65000");
  EXPECT_FALSE(grabber->capture_region({0, 0, 1, 1}).has_value());
}

}  // namespace
}  // namespace zuli
