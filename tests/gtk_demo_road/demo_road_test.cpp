// The local run as a newcomer meets it: the program with the GTK shell under
// its own Xvfb, talking to devrelay started as a separate program with its own
// phone (devrelay --phone), as scripts/run starts them. The phone asks to pair,
// the request shows in the pairing window, Allow is clicked in the page, the
// link comes up, and a dictated sentence shows on the card or the bubble while
// the relay sees the desktop answer it.
#include "json/json.hpp"
#include "support/gtk_harness.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::act_member;
using test_support::kGtkDeadline;
using test_support::ProgramRun;
using test_support::read_trace;
using test_support::ScratchDir;
using test_support::ShellDriver;
using test_support::XvfbDisplay;

// The sentences devrelay's phone dictates, in turn.
const std::vector<std::string> kSentences = {
    "Hello from the phone on this machine.",
    "Every few seconds a new sentence arrives.",
    "It travels through the local relay.",
    "The bubble shows it and the card reviews it.",
};

fs::path devrelay_program() {
  const char* dir = std::getenv("ZULI_TEST_BIN_DIR");
  return fs::path(dir != nullptr ? dir : ".") / "tools" / "devrelay" / "devrelay";
}

class DemoRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb = std::make_unique<XvfbDisplay>(dir.path / "xvfb");
    ASSERT_FALSE(xvfb->display.empty()) << "Xvfb did not start: " << xvfb->err();

    // devrelay reads commands on its standard input and ends with it: a FIFO
    // opened for reading and writing keeps it open and never blocks.
    fs::create_directories(dir.path / "relay");
    ASSERT_EQ(::mkfifo((dir.path / "relay" / "in").c_str(), 0600), 0);
    relay = std::make_unique<ProgramRun>(
        dir.path / "relay",
        std::vector<std::string>{"-c", "exec \"$0\" --phone <>\"$1\"", devrelay_program().string(),
                                 (dir.path / "relay" / "in").string()},
        std::vector<std::string>{"PATH=/usr/bin:/bin"}, "/bin/sh");
    std::string url;
    ASSERT_TRUE(test_support::eventually(
        [&] {
          for (const auto& event : relay_events())
            if (act_member(event, "event") == "listening") url = act_member(event, "url");
          return !url.empty() || !relay->running();
        },
        kGtkDeadline));
    ASSERT_FALSE(url.empty()) << relay->err();

    for (auto sub : {"home", "config", "data", "cache", "run"})
      fs::create_directories(dir.path / sub);
    fs::permissions(dir.path / "run", fs::perms::owner_all);
    fs::create_directories(dir.path / "app");
    driver = std::make_unique<ShellDriver>(
        dir.path, [this] { return app && app->running(); },
        [this] { return app ? app->err() : std::string(); });
    app = std::make_unique<ProgramRun>(
        dir.path / "app", std::vector<std::string>{},
        std::vector<std::string>{"DISPLAY=" + xvfb->display, "HOME=" + (dir.path / "home").string(),
                                 "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
                                 "XDG_DATA_HOME=" + (dir.path / "data").string(),
                                 "XDG_CACHE_HOME=" + (dir.path / "cache").string(),
                                 "XDG_RUNTIME_DIR=" + (dir.path / "run").string(),
                                 "PATH=/usr/bin:/bin",
                                 // GTK's accessibility bridge leaks without an accessibility bus.
                                 "NO_AT_BRIDGE=1", "ZULI_LOG_STYLE=never", "ZULI_RELAY_URL=" + url,
                                 "ZULI_SECRET_FILE=" + (dir.path / "secrets.json").string(),
                                 "ZULI_SHELL_TRACE=" + driver->trace().string(),
                                 "ZULI_SHELL_CONTROL=" + driver->control().string()});
  }
  void TearDown() override {
    app.reset();
    driver.reset();
    relay.reset();
    xvfb.reset();
  }

  // devrelay's standard output: one JSON event a line.
  std::vector<json::Value> relay_events() { return read_trace(dir.path / "relay" / "stdout"); }

  // The desktop's frames as devrelay printed them, each read as JSON, with the
  // connection it came on.
  std::vector<std::pair<std::string, json::Value>> desktop_frames() {
    std::vector<std::pair<std::string, json::Value>> out;
    for (const auto& event : relay_events()) {
      if (act_member(event, "event") != "frame") continue;
      if (auto frame = json::parse(act_member(event, "text")))
        out.emplace_back(act_member(event, "conn"), *frame);
    }
    return out;
  }

  // Waits, while the program runs, for a desktop frame that `match` accepts.
  std::optional<json::Value> wait_frame(const std::function<bool(const json::Value&)>& match) {
    std::optional<json::Value> found;
    test_support::eventually(
        [&] {
          for (const auto& [conn, frame] : desktop_frames())
            if (match(frame)) found = frame;
          return found.has_value() || !app->running();
        },
        kGtkDeadline);
    return found;
  }

  ScratchDir dir;
  std::unique_ptr<XvfbDisplay> xvfb;
  std::unique_ptr<ProgramRun> relay;
  std::unique_ptr<ShellDriver> driver;
  std::unique_ptr<ProgramRun> app;
};

TEST_F(DemoRoad, AllowedPhoneDictatesASentenceThatIsShownAndAnswered) {
  // The pairing window shows the phone's request.
  ASSERT_EQ(json::write(driver->script_until(
                "main",
                "const page = document.querySelector('main.pairing[data-page=request]');"
                "return page ? [page.querySelector('h1')?.textContent,"
                "  page.querySelector('.pairing-phone')?.textContent] : null;",
                json::Value::array({"Allow this phone?", "Demo phone"}))),
            R"(["Allow this phone?","Demo phone"])")
      << app->err();

  // Allow, once the computer's name is filled in.
  ASSERT_EQ(json::write(driver->script_until(
                "main",
                "const allow = document.querySelector('[data-page=request] [data-action=allow]');"
                "if (!allow || allow.disabled) return false;"
                "allow.click();"
                "return true;",
                json::Value(true))),
            "true");
  auto decided = wait_frame([](const json::Value& f) { return act_member(f, "type") == "decide"; });
  ASSERT_TRUE(decided) << app->err();
  EXPECT_EQ(act_member(*decided, "allow"), "true");

  // The link comes up with the new credentials.
  auto hello = wait_frame([](const json::Value& f) { return act_member(f, "type") == "hello"; });
  ASSERT_TRUE(hello) << app->err();

  // The phone's first sentence is answered on the link...
  auto answered = wait_frame([](const json::Value& f) {
    return act_member(f, "type") == "inserted" && act_member(f, "utt_id") == "demo-1";
  });
  ASSERT_TRUE(answered) << app->err();

  // ...and a dictated sentence is on the card or the bubble.
  json::Value shown;
  test_support::eventually(
      [&] {
        for (std::string_view label : {"card", "bubble"}) {
          shown =
              driver->script(label,
                             "return (document.querySelector('.card-text') ??"
                             "  document.querySelector('.bubble-frozen'))?.textContent ?? null;");
          if (shown.is_string() &&
              std::ranges::find(kSentences, shown.as_string()) != kSentences.end())
            return true;
        }
        return !app->running();
      },
      kGtkDeadline);
  EXPECT_TRUE(shown.is_string() &&
              std::ranges::find(kSentences, shown.as_string()) != kSentences.end())
      << json::write(shown);

  driver->send(json::Value::object({{"request", "exit"}, {"code", 0}}));
  EXPECT_EQ(app->wait(kGtkDeadline), 0) << app->err();
}

}  // namespace
}  // namespace zuli
