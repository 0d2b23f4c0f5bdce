// zuli-desktop with the GTK shell under a private Xvfb and HOME: the windows
// exist hidden with their attributes and the product's icon, pages load from
// the embedded scheme, the page bridge carries a command and an event,
// navigation away is refused and a page can be photographed.
#include "json/json.hpp"
#include "screen_capture/x11/xcb_screen_port.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/page_reloads.hpp"
#include "support/gtk_harness.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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

// A window's place and size on the X server (xwininfo).
struct XGeometry {
  int x = -1;
  int y = -1;
  int width = -1;
  int height = -1;
  bool operator==(const XGeometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const XGeometry& g) {
  return out << g.width << "x" << g.height << " at " << g.x << "," << g.y;
}

XGeometry x_geometry(const std::string& display, const std::string& xid) {
  const std::string info = run_capture("/usr/bin/xwininfo -display " + display + " -id " + xid);
  auto field = [&](std::string_view name) {
    const auto at = info.find(name);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
  };
  return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
          field("Height:")};
}

// Clearly red pixels in a part of a picture: the pages under test paint
// themselves red, and nothing else on the screen is.
std::size_t red_pixels(const ScreenPicture& picture, int left, int top, int right, int bottom) {
  std::size_t count = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, int(picture.height)); ++y)
    for (int x = std::max(left, 0); x < std::min(right, int(picture.width)); ++x) {
      const std::uint8_t* p = &picture.pixels[(std::size_t(y) * picture.width + x) * 4];
      if (p[0] >= 200 && p[1] <= 60 && p[2] <= 60) ++count;
    }
  return count;
}

class GtkProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (window_manager && !fs::exists("/usr/bin/openbox"))
      GTEST_SKIP() << "openbox is not installed (scripts/setup installs it)";
    xvfb = std::make_unique<XvfbDisplay>(dir.path / "xvfb");
    ASSERT_FALSE(xvfb->display.empty()) << "Xvfb did not start: " << xvfb->err();
    display = xvfb->display;

    for (auto sub : {"home", "config", "data", "cache", "run"})
      fs::create_directories(dir.path / sub);
    fs::permissions(dir.path / "run", fs::perms::owner_all);
    if (window_manager) {
      fs::create_directories(dir.path / "openbox");
      openbox = std::make_unique<ProgramRun>(
          dir.path / "openbox", std::vector<std::string>{},
          std::vector<std::string>{"DISPLAY=" + display, "HOME=" + (dir.path / "home").string(),
                                   "XDG_CONFIG_HOME=" + (dir.path / "config").string(),
                                   "XDG_CACHE_HOME=" + (dir.path / "cache").string(),
                                   "PATH=/usr/bin:/bin"},
          "/usr/bin/openbox");
      // Managing the screen once it names itself on the root window.
      ASSERT_TRUE(test_support::eventually(
          [&] {
            return run_capture("/usr/bin/xprop -display " + display +
                               " -root _NET_SUPPORTING_WM_CHECK")
                           .find("window id") != std::string::npos ||
                   !openbox->running();
          },
          test_support::kGtkDeadline));
      if (!openbox->running()) {
        const std::optional<int> status = openbox->wait(std::chrono::milliseconds(0));
        FAIL() << "openbox ended at start with "
               << (status ? "status " + std::to_string(*status) : std::string("a signal"))
               << ", stderr \"" << openbox->err() << "\", its log \""
               << read_file(dir.path / "cache" / "openbox" / "openbox.log").value_or("")
               << "\"; Xvfb " << (xvfb->running() ? std::string("runs") : "ended: " + xvfb->err());
      }
    }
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
    openbox.reset();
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

  // The xid of each window, from the trace.
  std::map<std::string, std::string> window_ids() {
    std::map<std::string, std::string> ids;
    for (const auto& act : read_trace(trace()))
      if (act_member(act, "act") == "window_created")
        ids[act_member(act, "label")] = act_member(act, "xid");
    return ids;
  }

  bool window_manager = false;  // openbox manages the screen
  ScratchDir dir;
  std::unique_ptr<XvfbDisplay> xvfb;
  std::unique_ptr<ProgramRun> openbox;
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

// The pages that fit their window to their content ask for smaller windows as
// well as larger ones, with and without a window manager.
class GtkWindowSizes : public GtkProgram, public ::testing::WithParamInterface<bool> {
 protected:
  GtkWindowSizes() { window_manager = GetParam(); }
};

TEST_P(GtkWindowSizes, FittedWindowsGrowAndShrinkInBothDirections) {
  if (!fs::exists("/usr/bin/xwininfo")) GTEST_SKIP() << "xwininfo is not installed";
  auto grabber = make_x11_screen_grabber(display);
  for (const std::string label : {"card", "bubble", "improve"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(driver->wait_act({{"act", "page_loaded"}, {"label", label}})) << app->err();
    const std::string xid = window_ids()[label];
    send(json::Value::object({{"request", "show"}, {"label", label}}));
    ASSERT_TRUE(driver->wait_act({{"act", "window_shown"}, {"label", label}}));
    // The page paints itself red edge to edge; its view (the improvement
    // question's panel) is hidden but keeps its layout, so that it asks for no
    // size of its own.
    EXPECT_EQ(script(label,
                     "while (document.readyState !== 'complete')"
                     "  await new Promise((r) => setTimeout(r, 10));"
                     "await document.fonts.ready;"
                     "document.getElementById('root').style.visibility = 'hidden';"
                     "document.documentElement.style.setProperty("
                     "  'background', 'rgb(255, 0, 0)', 'important');"
                     "return null"),
              json::Value(nullptr));

    // Grown in both directions, then smaller in height, in width, and in
    // both at once (taller and narrower than the last but one).
    struct Ask {
      int width;
      int height;
    };
    const Ask asks[] = {{480, 300}, {480, 120}, {300, 120}, {420, 90}};
    std::optional<XGeometry> first;
    for (const auto& ask : asks) {
      SCOPED_TRACE(std::to_string(ask.width) + "x" + std::to_string(ask.height));
      EXPECT_EQ(json::write(script(label, "await window.__zuliBridge.setSize(" +
                                              std::to_string(ask.width) + ", " +
                                              std::to_string(ask.height) + "); return null")),
                "null");
      const json::Value want = json::Value::array({ask.width, ask.height});
      EXPECT_EQ(json::write(driver->script_until(label, "return [innerWidth, innerHeight]", want)),
                json::write(want));
      // The X window has that size, its top-left corner where it was.
      XGeometry on_screen;
      test_support::eventually(
          [&] {
            on_screen = x_geometry(display, xid);
            return on_screen.width == ask.width && on_screen.height == ask.height;
          },
          test_support::kGtkDeadline, 50ms);
      if (!first) first = on_screen;
      EXPECT_EQ(on_screen, (XGeometry{first->x, first->y, ask.width, ask.height}));
    }

    // Nothing of the window's earlier, larger picture is left beside it.
    const XGeometry now = x_geometry(display, xid);
    const double left = now.x;
    const double top = now.y;
    std::size_t inside = 0;
    std::size_t outside = 0;
    test_support::eventually(
        [&] {
          auto screen = grabber->capture_region({left, top, 480, 300});
          if (!screen) return false;
          inside = red_pixels(*screen, 0, 0, now.width, now.height);
          outside = red_pixels(*screen, 0, 0, 480, 300) - inside;
          return inside == std::size_t(now.width * now.height) && outside == 0;
        },
        test_support::kGtkDeadline, 50ms);
    EXPECT_EQ(inside, std::size_t(now.width * now.height));
    EXPECT_EQ(outside, 0u);

    send(json::Value::object({{"request", "close"}, {"label", label}}));  // hides it
    ASSERT_TRUE(driver->wait_act({{"act", "window_hidden"}, {"label", label}}));
  }
  send(json::Value::object({{"request", "exit"}, {"code", 0}}));
  EXPECT_EQ(app->wait(test_support::kGtkDeadline), 0) << app->err();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, GtkWindowSizes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Openbox") : std::string("None");
                         });

// A page whose web process ends at every load is loaded again a few times,
// then left unloaded until its retry is due (a minute after the oldest of its
// reloads: the program runs on the system clock) or its window is shown,
// whichever comes first.
TEST_F(GtkProgram, APageThatKeepsEndingIsLeftUnloadedUntilShownOrRetried) {
  ASSERT_TRUE(driver->wait_act({{"act", "page_loaded"}, {"label", "card"}})) << app->err();
  auto count = [&](std::string_view kind, std::string_view reason = {}) {
    std::size_t n = 0;
    for (const auto& act : read_trace(trace()))
      if (act_member(act, "act") == kind && act_member(act, "label") == "card" &&
          (reason.empty() || act_member(act, "reason") == reason))
        ++n;
    return n;
  };
  auto until = [&](const std::function<bool()>& done) {
    return test_support::eventually([&] { return done() || !app->running(); },
                                    test_support::kGtkDeadline, 20ms) &&
           done();
  };
  // Each end is followed by the card's reload, up to the bound; the page ends
  // again once loaded. Slow loads may let an early end leave the minute, so
  // the bound is looked for within a few more ends than it allows. WebKit may
  // end a web process by itself too (the page reloads, "unreported"): such an
  // end counts as one more answer, so the answers are at least the ends asked.
  std::size_t reloads = 0;
  for (std::size_t end = 1; end <= 4 * kMaxPageReloads && count("page_reload_stopped") == 0;
       ++end) {
    const std::size_t loaded = count("page_loaded");
    send(json::Value::object({{"request", "terminate_web_process"}, {"label", "card"}}));
    ASSERT_TRUE(until([&] { return count("page_reloaded") + count("page_reload_stopped") >= end; }))
        << app->err();
    reloads = count("page_reloaded");
    if (count("page_reload_stopped") == 0) {
      ASSERT_TRUE(until([&] { return count("page_loaded") > loaded; })) << app->err();
    }
  }
  ASSERT_EQ(count("page_reload_stopped"), 1u) << app->err();
  EXPECT_GE(reloads, kMaxPageReloads);
  auto stopped = driver->wait_act({{"act", "page_reload_stopped"}, {"label", "card"}});
  ASSERT_TRUE(stopped);
  const long retry_in_ms = std::stol(act_member(*stopped, "retry_in_ms"));
  EXPECT_GT(retry_in_ms, 0);
  EXPECT_LE(retry_in_ms, std::chrono::milliseconds(kPageReloadSpan).count());
  EXPECT_NE(app->err().find("the web process of the window card ended"), std::string::npos);
  EXPECT_NE(app->err().find("too often; its page loads again in"), std::string::npos) << app->err();

  // Shown, the window's page loads again and answers; on a very slow machine
  // its retry may have loaded it already.
  send(json::Value::object({{"request", "show"}, {"label", "card"}}));
  ASSERT_TRUE(driver->wait_act({{"act", "window_shown"}, {"label", "card"}}));
  ASSERT_TRUE(until([&] {
    return count("page_reloaded", "shown") + count("page_reloaded", "retry") == 1;
  })) << app->err();
  ASSERT_TRUE(until([&] {
    // A load after the last reload.
    bool reloaded = false;
    bool loaded = false;
    for (const auto& act : read_trace(trace())) {
      if (act_member(act, "label") != "card") continue;
      if (act_member(act, "act") == "page_reloaded") {
        reloaded = true;
        loaded = false;
      }
      loaded = loaded || (reloaded && act_member(act, "act") == "page_loaded");
    }
    return loaded;
  })) << app->err();
  EXPECT_EQ(script("card", "return window.__zuliBridge.label"), json::Value("card"));

  send(json::Value::object({{"request", "exit"}, {"code", 0}}));
  EXPECT_EQ(app->wait(test_support::kGtkDeadline), 0) << app->err();
}

}  // namespace
}  // namespace zuli
