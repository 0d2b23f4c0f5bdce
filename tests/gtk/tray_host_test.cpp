// The tray icon in a real tray host: zuli-desktop with the GTK shell under a
// private Xvfb, with trayer as the system tray and a private session bus.
//
// The indicator library looks for a StatusNotifier watcher on the session bus;
// when the bus answers that nobody owns the watcher's name, it falls back to an
// XEmbed tray icon, which any system tray (trayer here) docks. Without a session
// bus at all it shows nothing, so the test gives the program one.
//
// The screen is photographed to tests/gtk/tray_host.png under the build folder.
#include "json/json.hpp"
#include "screen_capture/x11/xcb_screen_port.hpp"
#include "support/gtk_harness.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using test_support::act_member;
using test_support::ProgramRun;
using test_support::ScratchDir;
using test_support::ShellDriver;
using test_support::XvfbDisplay;

// The screen of XvfbDisplay, and trayer's panel in its bottom right corner,
// out of the way of the pairing window (placed at the top left without a
// window manager).
constexpr std::int32_t kScreenWidth = 1280;
constexpr std::int32_t kScreenHeight = 800;
constexpr std::int32_t kPanelWidth = 120;
constexpr std::int32_t kPanelHeight = 32;
constexpr DisplayRect kPanel{kScreenWidth - kPanelWidth, kScreenHeight - kPanelHeight, kPanelWidth,
                             kPanelHeight};

// The icon is a white Z on a blue disc; trayer's panel and the bare root
// window are grey, black and white. Counts the clearly blue pixels.
std::size_t blue_pixels(const ScreenPicture& picture) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    const int r = picture.pixels[i];
    const int g = picture.pixels[i + 1];
    const int b = picture.pixels[i + 2];
    if (b >= 120 && b - r >= 60 && b - g >= 30) ++count;
  }
  return count;
}

// Writes an RGBA picture as PNG; whether it was written.
bool write_png(const ScreenPicture& picture, const fs::path& path) {
  const int width = int(picture.width);
  const int height = int(picture.height);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &picture.pixels[(std::size_t(y) * width + x) * 4];
      row[x] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

fs::path screenshot_path() {
  const char* dir = std::getenv("ZULI_TEST_BIN_DIR");
  return fs::path(dir != nullptr ? dir : ".") / "tests" / "gtk" / "tray_host.png";
}

class TrayHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // scripts/setup installs every one of these.
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/trayer", "/usr/bin/dbus-daemon"})
      ASSERT_TRUE(fs::exists(tool)) << tool << " is not installed; run scripts/setup";
    xvfb = std::make_unique<XvfbDisplay>(dir.path / "xvfb");
    ASSERT_FALSE(xvfb->display.empty()) << "Xvfb did not start: " << xvfb->err();
    display = xvfb->display;
    for (auto sub : {"home", "config", "data", "cache", "run", "bus", "trayer", "app"})
      fs::create_directories(dir.path / sub);
    fs::permissions(dir.path / "run", fs::perms::owner_all);
    const std::string home = "HOME=" + (dir.path / "home").string();

    // A private session bus on a socket of the scratch folder; it prints its
    // address once it listens.
    const std::string bus_address = "unix:path=" + (dir.path / "bus" / "socket").string();
    bus = std::make_unique<ProgramRun>(
        dir.path / "bus",
        std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + bus_address,
                                 "--print-address=1"},
        std::vector<std::string>{home, "PATH=/usr/bin:/bin"}, "/usr/bin/dbus-daemon");
    test_support::eventually(
        [&] { return bus->out().find('\n') != std::string::npos || !bus->running(); },
        test_support::kGtkDeadline, std::chrono::milliseconds(10));
    ASSERT_NE(bus->out().find('\n'), std::string::npos)
        << "dbus-daemon did not start: " << bus->err();

    tray = std::make_unique<ProgramRun>(
        dir.path / "trayer",
        std::vector<std::string>{"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                 "--width", std::to_string(kPanelWidth), "--heighttype", "pixel",
                                 "--height", std::to_string(kPanelHeight), "--SetDockType",
                                 "false"},
        std::vector<std::string>{"DISPLAY=" + display, home, "PATH=/usr/bin:/bin"},
        "/usr/bin/trayer");

    driver = std::make_unique<ShellDriver>(
        dir.path, [this] { return app && app->running(); },
        [this] { return app ? app->err() : std::string(); });
    app = std::make_unique<ProgramRun>(
        dir.path / "app", std::vector<std::string>{},
        std::vector<std::string>{
            "DISPLAY=" + display, home, "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
            "XDG_DATA_HOME=" + (dir.path / "data").string(),
            "XDG_CACHE_HOME=" + (dir.path / "cache").string(),
            "XDG_RUNTIME_DIR=" + (dir.path / "run").string(), "PATH=/usr/bin:/bin",
            "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
            // No accessibility bus: it would be started on the private bus and
            // outlive the test.
            "NO_AT_BRIDGE=1", "ZULI_LOG_STYLE=never", "ZULI_RELAY_URL=http://127.0.0.1:9",
            "ZULI_SECRET_FILE=" + (dir.path / "secrets.json").string(),
            "ZULI_SHELL_TRACE=" + driver->trace().string(),
            "ZULI_SHELL_CONTROL=" + driver->control().string()});
  }
  void TearDown() override {
    app.reset();
    driver.reset();
    tray.reset();
    bus.reset();
    xvfb.reset();
  }

  ScratchDir dir;
  std::unique_ptr<XvfbDisplay> xvfb;
  std::unique_ptr<ProgramRun> bus;
  std::unique_ptr<ProgramRun> tray;
  std::unique_ptr<ShellDriver> driver;
  std::unique_ptr<ProgramRun> app;
  std::string display;
};

TEST_F(TrayHost, TheLaunchTrayIconShowsInTheSystemTray) {
  ASSERT_TRUE(driver->wait_act({{"act", "tray_created"}, {"id", "main"}})) << app->err();

  // The icon docks once the indicator has given up on a watcher: wait for its
  // pixels in trayer's panel.
  auto grabber = make_x11_screen_grabber(display);
  std::size_t blue = 0;
  test_support::eventually(
      [&] {
        if (auto panel = grabber->capture_region(kPanel)) blue = blue_pixels(*panel);
        return blue >= 100 || !app->running();
      },
      test_support::kGtkDeadline, std::chrono::milliseconds(50));

  auto screen = grabber->capture_region({0, 0, kScreenWidth, kScreenHeight});
  ASSERT_TRUE(screen.has_value());
  const fs::path png = screenshot_path();
  std::error_code ec;
  fs::create_directories(png.parent_path(), ec);
  EXPECT_TRUE(write_png(*screen, png)) << png;
  std::cout << "tray screenshot: " << fs::absolute(png).string() << std::endl;

  // A docked 32 x 32 disc is several hundred blue pixels, all in the panel.
  EXPECT_GE(blue, 100u) << "no tray icon in trayer's panel; program: " << app->err()
                        << "\ntrayer: " << tray->err();
  auto above = grabber->capture_region(
      {kPanel.left, kPanel.top - kPanelHeight, kPanel.width, kPanel.height});
  ASSERT_TRUE(above.has_value());
  EXPECT_EQ(blue_pixels(*above), 0u);

  // The program outlives the fallback and ends normally.
  driver->send(json::Value::object({{"request", "exit"}, {"code", 0}}));
  EXPECT_EQ(app->wait(test_support::kGtkDeadline), 0) << app->err();
}

}  // namespace
}  // namespace zuli
