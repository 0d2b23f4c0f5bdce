// zuli-desktop with the GTK shell under a private Xvfb and HOME: the windows
// exist hidden with their attributes and the product's icon, pages load from
// the embedded scheme, the page bridge carries a command and an event,
// navigation away is refused and a page can be photographed.
#include "json/json.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/gtk_harness.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::act_member;
using test_support::ProgramRun;
using test_support::read_trace;
using test_support::ScratchDir;
using test_support::ShellDriver;
using test_support::XvfbDisplay;

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

TEST(GtkShellPages, OnlyTheEmbeddedOriginIsTheProgramsOwn) {
  for (auto uri : {"zuli://app/index.html", "zuli://app/", "zuli://app/assets/x.js"})
    EXPECT_TRUE(is_app_uri(uri)) << uri;
  for (auto uri : {"zuli://app", "zuli://apple/index.html", "zuli://app.evil/", "https://zuli.app/",
                   "about:blank", "", "ZULI://app/index.html"})
    EXPECT_FALSE(is_app_uri(uri)) << uri;
  // The label goes into the script as a JSON string, whatever it holds.
  const std::string script = bridge_script("a\"b</script>");
  EXPECT_NE(script.find(R"(const LABEL = "a\"b</script>";)"), std::string::npos);
}

class GtkProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb = std::make_unique<XvfbDisplay>(dir.path / "xvfb");
    ASSERT_FALSE(xvfb->display.empty()) << "Xvfb did not start: " << xvfb->err();
    display = xvfb->display;

    for (auto sub : {"home", "config", "data", "cache", "run"})
      fs::create_directories(dir.path / sub);
    fs::permissions(dir.path / "run", fs::perms::owner_all);
    driver = std::make_unique<ShellDriver>(
        dir.path, [this] { return app && app->running(); },
        [this] { return app ? app->err() : std::string(); });
    app = std::make_unique<ProgramRun>(
        dir.path, std::vector<std::string>{},
        std::vector<std::string>{
            "DISPLAY=" + display, "HOME=" + (dir.path / "home").string(),
            "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
            "XDG_DATA_HOME=" + (dir.path / "data").string(),
            "XDG_CACHE_HOME=" + (dir.path / "cache").string(),
            "XDG_RUNTIME_DIR=" + (dir.path / "run").string(), "PATH=/usr/bin:/bin",
            "ZULI_LOG_STYLE=never", "ZULI_RELAY_URL=http://127.0.0.1:9",
            "ZULI_SECRET_FILE=" + (dir.path / "secrets.json").string(),
            "ZULI_SHELL_TRACE=" + trace().string(), "ZULI_SHELL_CONTROL=" + control().string()});
  }
  void TearDown() override {
    app.reset();
    driver.reset();
    xvfb.reset();
  }

  fs::path trace() const { return dir.path / "trace.jsonl"; }
  fs::path control() const { return dir.path / "control"; }

  void send(const json::Value& request) { driver->send(request); }
  std::optional<json::Value> wait_act(const std::function<bool(const json::Value&)>& match) {
    return driver->wait_act(match);
  }
  json::Value script(std::string_view label, std::string_view source) {
    return driver->script(label, source);
  }

  ScratchDir dir;
  std::unique_ptr<XvfbDisplay> xvfb;
  std::unique_ptr<ShellDriver> driver;
  std::unique_ptr<ProgramRun> app;
  std::string display;
};

TEST_F(GtkProgram, WindowsPagesBridgeNavigationAndSnapshot) {
  // The ten fixed windows exist hidden, with the attributes of their records;
  // the pairing window is open because no phone is paired.
  auto loaded = wait_act([](const json::Value& a) {
    return act_member(a, "act") == "page_loaded" && act_member(a, "label") == "main";
  });
  ASSERT_TRUE(loaded) << app->err();
  EXPECT_EQ(act_member(*loaded, "uri"), "zuli://app/index.html");
  std::map<std::string, json::Value> created;
  for (const auto& act : read_trace(trace()))
    if (act_member(act, "act") == "window_created") created[act_member(act, "label")] = act;
  ASSERT_EQ(created.size(), 11u);
  for (const auto& [label, act] : created) {
    EXPECT_EQ(act_member(act, "visible"), label == "main" ? "true" : "false") << label;
    if (label != "main") {
      EXPECT_EQ(act_member(act, "skip_taskbar"), "true") << label;
    }
  }
  const auto& bubble = created["bubble"];
  EXPECT_EQ(act_member(bubble, "transparent"), "true");
  EXPECT_EQ(act_member(bubble, "decorations"), "false");
  EXPECT_EQ(act_member(bubble, "always_on_top"), "true");
  EXPECT_EQ(act_member(bubble, "focusable"), "false");
  EXPECT_EQ(act_member(created["layer"], "all_workspaces"), "true");
  EXPECT_EQ(act_member(created["phones"], "decorations"), "true");

  // The X server agrees: the bubble is an unmapped window named "Zuli", the
  // pairing window is shown.
  const std::string xwininfo = "/usr/bin/xwininfo -display " + display + " -id ";
  if (fs::exists("/usr/bin/xwininfo")) {
    const std::string bubble_x = run_capture(xwininfo + act_member(bubble, "xid"));
    EXPECT_NE(bubble_x.find("\"Zuli\""), std::string::npos) << bubble_x;
    EXPECT_NE(bubble_x.find("Map State: IsUnMapped"), std::string::npos) << bubble_x;
    const std::string main_x = run_capture(xwininfo + act_member(created["main"], "xid"));
    EXPECT_NE(main_x.find("Map State: IsViewable"), std::string::npos) << main_x;
  }
  // Every window carries the product's icon for the task bar and the window
  // switcher: the largest picture comes first.
  if (fs::exists("/usr/bin/xprop")) {
    for (const char* label : {"main", "bubble", "phones"}) {
      const std::string icon =
          run_capture("/usr/bin/xprop -display " + display + " -id " +
                      act_member(created[label], "xid") + " _NET_WM_ICON | head -n 2");
      EXPECT_NE(icon.find("Icon (128 x 128)"), std::string::npos) << label << ": " << icon;
    }
  }

  // The real UI, served from the embedded scheme, renders the consent view with
  // its style sheet and texts.
  ASSERT_TRUE(wait_act([](const json::Value& a) {
    return act_member(a, "act") == "page_loaded" && act_member(a, "label") == "consent";
  }));
  auto rendered = script(
      "consent",
      "while (document.readyState !== 'complete' || !document.querySelector('#consent-title'))"
      "  await new Promise((r) => setTimeout(r, 10));"
      "const root = document.documentElement;"
      "const panel = document.querySelector('.consent');"
      "return [root.dataset.window, root.dataset.view,"
      "  panel ? getComputedStyle(panel).borderTopLeftRadius : null,"
      "  document.querySelector('#consent-title')?.textContent ?? null];");
  ASSERT_TRUE(rendered.is_array()) << json::write(rendered);
  EXPECT_EQ(json::write(rendered),
            R"(["consent","consent","10px","Let your phone see your slideshow screen?"])");

  // The bridge: its label, a command answered, a command refused, an event
  // back to the sender's own listener.
  EXPECT_EQ(script("consent", "return window.__zuliBridge.label"), json::Value("consent"));
  auto language = script("consent", "return await window.__zuliBridge.invoke('get_language', {})");
  ASSERT_TRUE(language.is_object()) << json::write(language);
  EXPECT_NE(language.find("choice"), nullptr) << json::write(language);
  EXPECT_EQ(script("consent",
                   "try { await window.__zuliBridge.invoke('no_such_command', {}); return 'ok'; }"
                   " catch (e) { return e instanceof Error ? e.message : 'not an Error'; }"),
            json::Value("Command no_such_command not found"));
  EXPECT_EQ(script("consent",
                   "const got = new Promise((resolve) => {"
                   "  const off = window.__zuliBridge.listen('bridge-check', (p) => { off(); "
                   "resolve(p); }); });"
                   "await window.__zuliBridge.emit('bridge-check', {n: 1});"
                   "return await got;"),
            json::Value::object({{"n", 1}}));

  // The content-security policy keeps inline scripts out of the page.
  EXPECT_EQ(script("consent",
                   "const s = document.createElement('script');"
                   "s.textContent = 'window.inlineRan = true';"
                   "document.head.appendChild(s);"
                   "return window.inlineRan === true ? 'ran' : 'blocked'"),
            json::Value("blocked"));
  // It also refuses images from data: addresses and ignores a base element.
  EXPECT_EQ(
      json::write(script(
          "consent",
          "const image = new Image();"
          "const loaded = new Promise((resolve) => {"
          "  image.onload = () => resolve('loaded'); image.onerror = () => resolve('refused'); });"
          "image.src = 'data:image/gif;base64,"
          "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';"
          "const base = document.createElement('base');"
          "base.href = 'https://example.com/';"
          "document.head.append(base);"
          "return [await loaded, document.baseURI];")),
      R"(["refused","zuli://app/index.html"])");

  // Navigation to another origin is refused; the page stays.
  script("consent", "location.href = 'https://example.com/'; return null");
  auto refused = wait_act([](const json::Value& a) {
    return act_member(a, "act") == "navigation_refused" && act_member(a, "label") == "consent";
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(act_member(*refused, "uri"), "https://example.com/");
  EXPECT_EQ(script("consent", "return location.href"), json::Value("zuli://app/index.html"));

  // A command that only acts answers null: the card is shown.
  EXPECT_EQ(json::write(script("consent",
                               "return await window.__zuliBridge.invoke('set_window_visible', "
                               "{label: 'card', visible: true, focus: false})")),
            "null");
  EXPECT_TRUE(wait_act([](const json::Value& a) {
    return act_member(a, "act") == "window_shown" && act_member(a, "label") == "card";
  }));
  // Its page makes it taller than the room below it on the 800-pixel screen:
  // it moves up until its bottom edge meets the screen's.
  if (fs::exists("/usr/bin/xwininfo")) {
    ASSERT_TRUE(wait_act([](const json::Value& a) {
      return act_member(a, "act") == "page_loaded" && act_member(a, "label") == "card";
    }));
    script("card", "await window.__zuliBridge.setSize(484, 780); return null");
    const std::string card_x =
        "/usr/bin/xwininfo -display " + display + " -id " + act_member(created["card"], "xid");
    EXPECT_TRUE(test_support::eventually(
        [&] {
          return run_capture(card_x).find("Absolute upper-left Y:  20\n") != std::string::npos;
        },
        test_support::kGtkDeadline))
        << run_capture(card_x);
  }

  // The consent window shown and photographed.
  send(json::Value::object({{"request", "show"}, {"label", "consent"}}));
  ASSERT_TRUE(wait_act([](const json::Value& a) {
    return act_member(a, "act") == "window_shown" && act_member(a, "label") == "consent";
  }));
  EXPECT_TRUE(driver->snapshot("consent", dir.path / "consent.png"));

  send(json::Value::object({{"request", "exit"}, {"code", 0}}));
  EXPECT_EQ(app->wait(test_support::kGtkDeadline), 0) << app->err();
}

}  // namespace
}  // namespace zuli
