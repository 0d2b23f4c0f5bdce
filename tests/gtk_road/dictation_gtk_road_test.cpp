// The whole dictation road in one program: run_app_until_exit with the GTK
// shell under a private Xvfb, its services made over a simulated Windows
// desktop, and devrelay as relay and phone. The hidden controller page's
// engine types the phone's utterance through the window commands into the
// focused field; with no field focused the same road ends on the card. The
// shell's clock, by which it bounds and retries the reloads of its pages after
// their web process ended, is a ManualClock that the tests step.
#include "clipboard/gtk/gtk_clipboard.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "devrelay.hpp"
#include "http/http_client.hpp"
#include "json/json.hpp"
#include "lib.hpp"
#include "platform/windows/windows_platform.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/page_reloads.hpp"
#include "support/gtk_harness.hpp"
#include "support/hang_bound.hpp"
#include "support/program_run.hpp"
#include "support/writer_desk.hpp"
#include "util/clock.hpp"
#include "win32/constants.hpp"
#include "win32/sim/sim_desktop.hpp"
#include "win32/sim/stepping_clock.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// GTK, WebKit and the libraries under them keep some process-wide allocations
// for the life of the process (font configuration, the accessibility bus, the
// script engine's atoms); this program runs them in process, so the leak check
// at its exit leaves them out.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace zuli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devrelay::DevRelay;
using test_support::act_member;
using test_support::ScratchDir;
using test_support::ShellDriver;
using test_support::XvfbDisplay;

// What went into the simulated desktop: Unicode keys as their text, Backspace
// as \b.
std::u16string typed_into(const SimDesktop& desk) {
  std::u16string out;
  for (const auto& e : desk.injected_events()) {
    if (e.type != InputEvent::Type::keyboard || (e.flags & win32::keyeventf_keyup)) continue;
    if (e.flags & win32::keyeventf_unicode) out.push_back(e.scan);
    if (e.vk == win32::vk_back) out.push_back(u'\b');
  }
  return out;
}

// The web processes this program started (WebKit's, named by their first 15
// characters).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return found;
  while (dirent* entry = ::readdir(dir)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state parent ..."
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent == ::getpid() && name == "WebKitWebProces" && state != 'Z')
      found.push_back(pid_t(std::atol(entry->d_name)));
  }
  ::closedir(dir);
  return found;
}

// GTK opens its display once per process and GLib reads the home folders
// once: every run of the program in this process shares one Xvfb and one set
// of folders, which go when the process ends.
struct SharedSurroundings {
  SharedSurroundings() {
    for (auto sub : {"home", "config", "data", "cache", "run"})
      fs::create_directories(dir.path / sub);
    fs::permissions(dir.path / "run", fs::perms::owner_all);
    if (XvfbDisplay::installed()) xvfb = std::make_unique<XvfbDisplay>(dir.path / "xvfb");
  }
  ScratchDir dir;
  std::unique_ptr<XvfbDisplay> xvfb;
};

SharedSurroundings& surroundings() {
  static SharedSurroundings shared;
  return shared;
}

class DictationGtkRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    const SharedSurroundings& around = surroundings();
    ASSERT_FALSE(around.xvfb->display.empty()) << "Xvfb did not start: " << around.xvfb->err();
    relay = DevRelay::start({}).value();

    // The program reads its surroundings from the process environment, which
    // belongs to this test program alone.
    driver = std::make_unique<ShellDriver>(
        dir.path, [this] { return !app_ended.load(); }, [] { return std::string("(in process)"); });
    const fs::path& shared = around.dir.path;
    const std::pair<const char*, std::string> env[] = {
        {"DISPLAY", around.xvfb->display},
        {"HOME", (shared / "home").string()},
        {"XDG_CONFIG_HOME", (shared / "config").string()},
        {"XDG_DATA_HOME", (shared / "data").string()},
        {"XDG_CACHE_HOME", (shared / "cache").string()},
        {"XDG_RUNTIME_DIR", (shared / "run").string()},
        {"ZULI_LOG_STYLE", "never"},
        {"ZULI_RELAY_URL", relay->base_url()},
        {"ZULI_SHELL_TRACE", driver->trace().string()},
        {"ZULI_SHELL_CONTROL", driver->control().string()}};
    for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");

    // Writer.exe is in front with an edit field focused.
    field = test_support::focus_writer_field(*desk, /*value_read_only=*/false);
    // Paired: the device token is stored.
    secrets->put("device_token", "device-token-1");
    secrets->put("device_id", "desk-1");
  }

  AppOptions options() {
    AppOptions options;
    options.make_shell = [this] {
      GtkShellOptions shell = GtkShellOptions::from_env();
      shell.clock = shell_clock;
      return make_gtk_shell(std::move(shell));
    };
    options.make_clipboard = [](Shell& shell) {
      return make_gtk_clipboard(
          [&shell](std::function<void()> work) { shell.post_to_main(std::move(work)); });
    };
    options.make_services = [this]() -> std::expected<CoreServices, std::string> {
      auto http = make_http_client();
      if (!http) return std::unexpected("http client: " + http.error());
      auto credentials = std::make_shared<CredentialStore>(secrets);
      return CoreServices{.platform = std::make_shared<WindowsPlatform>(desk, desk_clock),
                          .http = std::move(*http),
                          .credentials = credentials,
                          .phone_store = credentials->secret_store(kAwayPhones)};
    };
    return options;
  }

  // Sends the phone's message for utterance `utt`.
  void phone(std::string_view type, std::string_view utt, std::string_view fields = "") {
    relay->send(R"({"type":")" + std::string(type) + R"(","utt_id":")" + std::string(utt) + '"' +
                (fields.empty() ? "" : ",") + std::string(fields) + "}");
  }
  // The desktop's frames, one a line.
  std::string frames_text() {
    std::string out;
    for (const auto& frame : relay->frames()) out += frame.text + "\n";
    return out;
  }
  // Waits for a frame from the desktop that holds all these texts.
  bool wait_frame(std::initializer_list<std::string> parts) {
    bool seen = false;
    test_support::eventually(
        [&] {
          for (const auto& frame : relay->frames()) {
            bool all = true;
            for (auto part : parts) all = all && frame.text.find(part) != std::string::npos;
            seen = seen || all;
          }
          return seen || app_ended;
        },
        test_support::kGtkDeadline, 10ms);
    return seen;
  }
  // Runs the program on this (main) thread while `drive` runs beside it; the
  // program is asked to exit when `drive` returns. The exit code.
  int run(const std::function<void()>& drive) {
    std::thread driving([&] {
      drive();
      driver->send(json::Value::object({{"request", "exit"}, {"code", 0}}));
    });
    int code = run_app_until_exit(options());
    app_ended = true;
    driving.join();
    return code;
  }

  // The answers of the page of `label` to the ends of its web process so far:
  // its reloads and its stops (page_reloaded, page_reload_stopped).
  std::size_t answers(std::string_view label) {
    std::size_t n = 0;
    for (const auto& act : test_support::read_trace(driver->trace()))
      if (act_member(act, "label") == label && is_answer(act)) ++n;
    return n;
  }
  // Waits until the page of `label` has answered an end of its web process
  // beyond its first `before` answers and stands: loaded after its latest
  // reload, or left unloaded. The first of the new answers. WebKit may end the
  // process by itself too (unreported), whose answers come on top.
  std::optional<json::Value> wait_answered(std::string_view label, std::size_t before) {
    std::optional<json::Value> first;
    const bool stands = test_support::eventually(
        [&] {
          std::size_t seen = 0;
          bool standing = false;
          first.reset();
          for (const auto& act : test_support::read_trace(driver->trace())) {
            if (act_member(act, "label") != label) continue;
            if (is_answer(act)) {
              if (++seen == before + 1) first = act;
              standing = act_member(act, "act") == "page_reload_stopped";
            } else if (act_member(act, "act") == "page_loaded") {
              standing = true;
            }
          }
          return (first && standing) || app_ended;
        },
        test_support::kGtkDeadline, 20ms);
    return stands && !app_ended ? first : std::nullopt;
  }
  static bool is_answer(const json::Value& act) {
    const std::string kind = act_member(act, "act");
    return kind == "page_reloaded" || kind == "page_reload_stopped";
  }
  // Ends the web process of every page through the controller's; unreported,
  // as WebKit ends it for the reasons it tells no one of.
  void end_web_process(bool reported = true) {
    driver->send(json::Value::object(
        {{"request", "terminate_web_process"}, {"label", "controller"}, {"reported", reported}}));
  }
  // The phone's utterance with no field focused, until it shows on the card.
  void dictate_to_card(std::string_view utt, std::string_view first, std::string_view rest) {
    const std::string whole = std::string(first) + std::string(rest);
    phone("utt_started", utt);
    phone("live_view", utt,
          R"("rev":1,"frozen":")" + std::string(first) +
              R"(","window":"","raw_tail":"x","flags":[])");
    phone("preview", utt,
          R"("original":")" + whole + R"(","polished":")" + whole +
              R"(","polished_ok":true,"flags":[])");
    ASSERT_TRUE(driver->wait_act({{"act", "window_shown"}, {"label", "card"}}));
    EXPECT_EQ(json::write(driver->script_until(
                  "card", "return document.querySelector('.card-text')?.textContent ?? null;",
                  json::Value(whole))),
              json::write(json::Value(whole)));
    EXPECT_TRUE(wait_frame({R"("type":"timing_mark")", R"("event":"card_ready")"}));
  }

  // Runs one utterance through to the typing command, as a phone says it.
  void dictate_typed(std::string_view utt, std::string_view first, std::string_view rest) {
    const std::string whole = std::string(first) + std::string(rest);
    phone("utt_started", utt);
    phone("live_view", utt,
          R"("rev":1,"frozen":")" + std::string(first) +
              R"(","window":"","raw_tail":"x","flags":[])");
    ASSERT_EQ(
        json::write(driver->script_until("controller",
                                         "return roadStates.some((s) => s.phase === 'listening'"
                                         "  && s.mode === 'typing' && s.typed === " +
                                             json::write(json::Value(first)) + ");",
                                         json::Value(true))),
        "true");
    phone("preview", utt,
          R"("original":")" + whole + R"(","polished":")" + whole +
              R"(","polished_ok":true,"flags":[])");
    ASSERT_TRUE(wait_frame(
        {R"("type":"review")", R"("utt_id":")" + std::string(utt) + '"', R"("action":"accept")"}))
        << frames_text();
  }

  // Waits until the link is up and the controller, bubble and card pages
  // listen (the card shows only what reaches it after its page has loaded),
  // and records the controller's states as every window gets them.
  void wait_ready() {
    ASSERT_TRUE(wait_frame({R"("type":"away_state")"}));
    for (std::string_view label : {"controller", "bubble", "card"}) {
      ASSERT_TRUE(driver->wait_act({{"act", "page_loaded"}, {"label", label}})) << label;
      ASSERT_EQ(json::write(driver->script_until(label, "return document.readyState;",
                                                 json::Value("complete"))),
                R"("complete")")
          << label;
    }
    ASSERT_EQ(json::write(driver->script(
                  "controller",
                  "window.roadStates = [];"
                  "window.__zuliBridge.listen('ui-state', (s) => roadStates.push(s));"
                  "return true;")),
              "true");
  }

  ScratchDir dir;
  std::unique_ptr<DevRelay> relay;
  std::unique_ptr<ShellDriver> driver;
  std::atomic<bool> app_ended{false};
  std::shared_ptr<ManualClock> shell_clock = std::make_shared<ManualClock>();
  std::shared_ptr<SteppingClock> desk_clock = std::make_shared<SteppingClock>();
  std::shared_ptr<SimDesktop> desk = std::make_shared<SimDesktop>(desk_clock);
  std::shared_ptr<MemorySecretBackend> secrets = std::make_shared<MemorySecretBackend>();
  SimElementId field{};
};

TEST_F(DictationGtkRoad, AnUtteranceIsTypedIntoTheFocusedFieldWithNoWindowShown) {
  ASSERT_TRUE(gtk_display_available());
  const int code = run([&] {
    ASSERT_NO_FATAL_FAILURE(wait_ready());
    // The phone speaks on once the first words are in (a preview that
    // overtook the desktop's focus answer and first typing would rightly go
    // to the card).
    phone("utt_started", "u1");
    phone("live_view", "u1",
          R"("rev":1,"frozen":"Dear team, ","window":"","raw_tail":"the","flags":[])");
    ASSERT_EQ(
        json::write(driver->script_until("controller",
                                         "return roadStates.some((s) => s.phase === 'listening'"
                                         "  && s.mode === 'typing' && s.typed === 'Dear team, ');",
                                         json::Value(true))),
        "true");
    phone(
        "preview", "u1",
        R"("original":"Dear team, the build is green.","polished":"Dear team, the build is green.","polished_ok":true,"flags":[])");
    ASSERT_TRUE(wait_frame({R"("type":"review")", R"("utt_id":"u1")", R"("action":"accept")"}))
        << frames_text();
    EXPECT_EQ(typed_into(*desk), u"Dear team, the build is green.");
    phone("do_insert", "u1", R"("text":"Dear team, the build is green.")");
    EXPECT_TRUE(wait_frame({R"({"type":"inserted","utt_id":"u1","ok":true})"}));
    EXPECT_TRUE(wait_frame({R"("type":"timing_mark")", R"("event":"inserted")"}));
    for (const auto& act : test_support::read_trace(driver->trace()))
      EXPECT_NE(act_member(act, "act"), "window_shown") << json::write(act);
  });
  EXPECT_EQ(code, 0);
}

// Every window's page runs in one web process. When it ends, every page loads
// again, and the controller, back as at its first load, types the next
// utterance: after an end WebKit reports, and after one it reports to no one
// (the pages, hidden, are then found emptied).
TEST_F(DictationGtkRoad, WhenTheSharedWebProcessEndsEveryPageLoadsAgainAndTypingGoesOn) {
  ASSERT_TRUE(gtk_display_available());
  const int code = run([&] {
    ASSERT_NO_FATAL_FAILURE(wait_ready());
    struct End {
      bool reported;
      std::string_view reason;
    };
    for (const End end : {End{true, "terminated"}, End{false, "unreported"}}) {
      const std::vector<pid_t> before = web_processes();
      EXPECT_EQ(before.size(), 1u) << end.reason;
      std::map<std::string_view, std::size_t> answered;
      for (std::string_view label : {"controller", "bubble", "card"})
        answered[label] = answers(label);
      end_web_process(end.reported);
      // A page loaded after its reload was traced.
      for (const auto& [label, earlier] : answered) {
        auto reloaded = wait_answered(label, earlier);
        ASSERT_TRUE(reloaded) << label << " after an end " << end.reason;
        EXPECT_EQ(act_member(*reloaded, "act"), "page_reloaded") << label;
        EXPECT_EQ(act_member(*reloaded, "reason"), end.reason) << label;
      }
      ASSERT_NO_FATAL_FAILURE(wait_ready());
      EXPECT_EQ(web_processes().size(), 1u) << end.reason;
      EXPECT_NE(web_processes(), before) << end.reason;
    }
    ASSERT_NO_FATAL_FAILURE(dictate_typed("u3", "Back ", "again."));
    EXPECT_EQ(typed_into(*desk), u"Back again.");
  });
  EXPECT_EQ(code, 0);
}

// Run after the one above, this is also the program's second run in one
// process.
TEST_F(DictationGtkRoad, WithNoFocusedFieldTheTextWaitsOnTheCard) {
  ASSERT_TRUE(gtk_display_available());
  desk->focus(std::nullopt);
  const int code = run([&] {
    ASSERT_NO_FATAL_FAILURE(wait_ready());
    ASSERT_NO_FATAL_FAILURE(dictate_to_card("u2", "Meet at ", "noon tomorrow."));
    EXPECT_TRUE(driver->snapshot("card", dir.path / "card.png"));
    EXPECT_EQ(typed_into(*desk), u"");
  });
  EXPECT_EQ(code, 0);
}

// After the shared web process ended four times within a minute every page
// is left unloaded. The controller's window is never shown, yet its page loads
// again by itself once the oldest of its three reloads is a minute old, and
// dictation comes back: with no field focused, the next utterance reaches the
// card, whose page came back with it.
TEST_F(DictationGtkRoad, AfterFourEndsInAMinuteTheControllerLoadsAgainByItself) {
  ASSERT_TRUE(gtk_display_available());
  desk->focus(std::nullopt);
  const int code = run([&] {
    ASSERT_NO_FATAL_FAILURE(wait_ready());
    // The web process is ended again each time the controller's page stands,
    // until the page is left unloaded. An end WebKit makes by itself counts
    // too, and takes the place of one of these.
    std::optional<json::Value> stopped;
    for (std::size_t end = 1; end <= kMaxPageReloads + 1 && !stopped; ++end) {
      const std::size_t earlier = answers("controller");
      end_web_process();
      auto answer = wait_answered("controller", earlier);
      ASSERT_TRUE(answer) << end;
      if (act_member(*answer, "act") == "page_reload_stopped") stopped = answer;
    }
    ASSERT_TRUE(stopped);
    EXPECT_EQ(answers("controller"), kMaxPageReloads + 1);
    // The shell's clock stood still: the three reloads are all a minute from
    // their retry.
    EXPECT_EQ(act_member(*stopped, "retry_in_ms"), "60000");

    const std::size_t earlier = answers("controller");
    shell_clock->advance(kPageReloadSpan);
    auto retried = wait_answered("controller", earlier);
    ASSERT_TRUE(retried);
    EXPECT_EQ(act_member(*retried, "reason"), "retry");
    ASSERT_NO_FATAL_FAILURE(wait_ready());
    ASSERT_NO_FATAL_FAILURE(dictate_to_card("u4", "Still ", "here after the storm."));
    EXPECT_EQ(typed_into(*desk), u"");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zuli
