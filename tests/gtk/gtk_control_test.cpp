// The GTK shell's control channel refuses what is no request, as the headless
// shell does: zuli-desktop under a private Xvfb and HOME, driven through its
// control FIFO, keeps running after the refused lines and ends with the code
// of the exit request that is one.
#include "json/json.hpp"
#include "support/gtk_harness.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using test_support::act_member;
using test_support::ProgramRun;
using test_support::read_trace;
using test_support::ScratchDir;
using test_support::ShellDriver;
using test_support::XvfbDisplay;

TEST(GtkControl, RefusedLinesRunNothingAndTheProgramGoesOn) {
  if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
  ScratchDir dir;
  XvfbDisplay xvfb(dir.path / "xvfb");
  ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start: " << xvfb.err();
  for (auto sub : {"home", "config", "data", "cache", "run"})
    fs::create_directories(dir.path / sub);
  fs::permissions(dir.path / "run", fs::perms::owner_all);
  std::unique_ptr<ProgramRun> app;
  ShellDriver driver(
      dir.path, [&] { return app && app->running(); },
      [&] { return app ? app->err() : std::string(); });
  app = std::make_unique<ProgramRun>(
      dir.path, std::vector<std::string>{},
      std::vector<std::string>{"DISPLAY=" + xvfb.display, "HOME=" + (dir.path / "home").string(),
                               "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
                               "XDG_DATA_HOME=" + (dir.path / "data").string(),
                               "XDG_CACHE_HOME=" + (dir.path / "cache").string(),
                               "XDG_RUNTIME_DIR=" + (dir.path / "run").string(),
                               "PATH=/usr/bin:/bin", "ZULI_LOG_STYLE=never",
                               "ZULI_RELAY_URL=http://127.0.0.1:9",
                               "ZULI_SECRET_FILE=" + (dir.path / "secrets.json").string(),
                               "ZULI_SHELL_TRACE=" + driver.trace().string(),
                               "ZULI_SHELL_CONTROL=" + driver.control().string()});
  ASSERT_TRUE(driver.wait_act({{"act", "window_created"}, {"label", "main"}})) << app->err();

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"request":"exit","code":300})", "the exit code must be an integer from 0 to 255"},
      {R"({"request":"command","args":{}})", "a command request needs a \"name\" text"},
      {R"({"request":"pointer","x":1,"y":2})", "the GTK shell takes no pointer request"},
  };
  for (const auto& [line, error] : refused) {
    driver.send(*json::parse(line));
    auto act = driver.wait_act({{"act", "control_error"}, {"line", line}});
    ASSERT_TRUE(act) << line << " was not refused; stderr: " << app->err();
    EXPECT_EQ(act_member(*act, "error"), error);
  }
  EXPECT_TRUE(app->running());

  driver.send(json::Value::object({{"request", "exit"}, {"code", 7}}));
  EXPECT_EQ(app->wait(test_support::kGtkDeadline), 7) << app->err();
  // The nameless command reached no handler (the pages' own calls are traced
  // with their names).
  for (const auto& act : read_trace(driver.trace()))
    if (act_member(act, "act") == "command") {
      EXPECT_NE(act_member(act, "name"), "");
    }
}

}  // namespace
}  // namespace zuli
