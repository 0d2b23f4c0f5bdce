// Set-up keeps the private windows and the layer out of screen captures: on
// this desktop no window has a Win32 handle, so each one that exists is
// reported once, and a missing one is named instead.
#include "lib.hpp"

#include "core/core.hpp"
#include "end_as_exit.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

namespace zuli {
namespace {

TEST(SetupCapture, EveryPrivateWindowThatExistsIsReportedWithoutAHandle) {
  test_support::TempDir root("zuli-setup-capture");
  HeadlessOptions options;
  options.dirs = AppDirs{root.path() / "config", root.path() / "data"};
  HeadlessShell shell(options);
  for (const char* label : {"main", "consent", "away-notice", "away-badge", "layer"}) {
    WindowRecord record;
    record.label = label;
    record.visible = false;
    ASSERT_TRUE(shell.create_window(record).has_value());
  }
  auto core = make_core("https://relay.example");
  ASSERT_TRUE(core);
  shell.manage(*core);
  test_support::EndAsExit end(shell);
  log::Capture capture;
  ASSERT_TRUE(setup_app(shell));
  EXPECT_EQ(capture.texts(log::Level::warn, "zuli_desktop_lib::capture::win"),
            std::vector<std::string>(4, "event=capture_exclusion outcome=no_hwnd"));
  const auto warned = capture.texts(log::Level::warn, "zuli_desktop_lib");
  EXPECT_NE(std::find(warned.begin(), warned.end(), "away: no phones window"), warned.end());
  EXPECT_EQ(std::count_if(warned.begin(), warned.end(),
                          [](const std::string& line) { return line.ends_with(" window"); }),
            1);
}

}  // namespace
}  // namespace zuli
