#include "lib.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "devrelay.hpp"
#include "diagnostics/diagnostics.hpp"
#include "end_as_exit.hpp"
#include "http/http_client.hpp"
#include "input_clock/input_clock.hpp"
#include "json/json.hpp"
#include "remote_access/view/away_state.hpp"
#include "remote_access/view_timing/view_timing.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/hang_bound.hpp"
#include "support/headless_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/task_set.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

namespace zuli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using test_support::TempDir;

std::string word(const json::Value& act, std::string_view key) {
  const json::Value* v = act.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

std::vector<json::Value> read_trace(const fs::path& path) {
  std::vector<json::Value> acts;
  auto text = read_file(path);
  EXPECT_TRUE(text.has_value());
  if (!text) return acts;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto act = json::parse(rest.substr(0, end));
    EXPECT_TRUE(act.has_value());
    if (act) acts.push_back(*act);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return acts;
}

TEST(RelayBaseUrl, TrimsTrailingSlashesAndFallsBackOnlyWhenUnsetOrNotUtf8) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "https://relay.zuli.app"},
      {"https://relay.example///", "https://relay.example"},
      {"https://relay.example/base/", "https://relay.example/base"},
      {"https://relay.example", "https://relay.example"},
      {"", ""},
      {"///", ""},
      {"relay.example/", "relay.example"},
      {std::string("https://r\xff\xfe.example"), "https://relay.zuli.app"},
      {std::string("https://\xed\xa0\x80.example"),
       "https://relay.zuli.app"},  // an encoded surrogate
      {"https://r\xc3\xa9lais.example/", "https://r\xc3\xa9lais.example"},
  };
  for (const auto& [env, expected] : cases)
    EXPECT_EQ(relay_base_url(env), expected) << env.value_or("<unset>");
}

TEST(RelayBaseUrl, LoggedFormDropsUserInformation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:pass@host", "https://host"},
      {"https://user@host:8443/x?y=a@b", "https://host:8443/x?y=a@b"},
      {"https://a@b@host/p", "https://host/p"},
      {"https://host/p@q", "https://host/p@q"},
      {"user:pass@host", "user:pass@host"},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(redact_url_userinfo(url), expected) << url;
}

TEST(WindowEventRule, CloseHidesEveryWindowButMain) {
  HeadlessShell shell;
  shell.set_window_event_handler(on_window_event);
  for (auto label : fixed_window_labels) {
    WindowRecord record;
    record.label = std::string(label);
    ASSERT_TRUE(shell.create_window(record));
  }
  WindowRecord main_window;
  main_window.label = "main";
  ASSERT_TRUE(shell.create_window(main_window));
  for (auto label : fixed_window_labels) shell.request_close(std::string(label));
  shell.request_close("main");
  shell.run_pending();
  for (auto label : fixed_window_labels) {
    EXPECT_TRUE(shell.window_record(label).has_value()) << label;
    EXPECT_FALSE(shell.window_visible(label)) << label;
  }
  EXPECT_FALSE(shell.window_exists("main"));
  ASSERT_EQ(shell.acts_of("window_closed").size(), 1u);
  EXPECT_EQ(word(shell.acts_of("window_closed")[0], "label"), "main");
}

TEST(WindowEventRule, AShownCardThatGrowsStaysOnTheScreen) {
  HeadlessShell shell;
  shell.set_displays({{Display{"m", {{0, 0}, {800, 600}}, {{0, 0}, {800, 600}}, 1.0}, true}});
  WindowRecord card;
  card.label = "card";
  ASSERT_TRUE(shell.create_window(card));
  ASSERT_TRUE(shell.set_window_geometry("card", {{300, 400}, {484, 140}, {484, 140}}));
  on_window_event(shell, "card", WindowEvent{WindowEventKind::Resized, nullptr, {484, 500}});
  EXPECT_EQ(shell.window_outer_position("card"), (PhysicalPosition{300, 100}));
}

// Exit runs Core's exit hooks; the diagnostics queue reaches the disk only when
// a hook recorded something (an open remote view's summary).
TEST(ExitEvent, WritesDiagnosticsOnlyWhenAHookRecordedSome) {
  for (bool view_open : {true, false}) {
    test_support::HeadlessFixture app;
    auto& core = *app.core();
    fs::create_directories(app.data_dir());
    core.diag_store->state->value.data_dir = app.data_dir();
    int summaries = 0;
    core.exit_hooks.add([&](Core&) {
      if (!view_open) return false;
      ++summaries;
      return true;
    });
    on_run_event(app.shell(), RunEvent{RunEventKind::ExitRequested, 0});
    EXPECT_EQ(summaries, 0);
    on_run_event(app.shell(), RunEvent{RunEventKind::Exit, 0});
    EXPECT_EQ(summaries, view_open ? 1 : 0);
    EXPECT_EQ(fs::exists(app.data_dir() / "diag-events.jsonl"), view_open);
    if (!view_open) {
      EXPECT_TRUE(fs::is_empty(app.data_dir()));
    }
  }
}

// Set-up registers the exit step of remote access: a view still open at exit
// is summarised ("other") and the queue is written at once; without one the
// step asks for nothing.
TEST(ExitEvent, AnOpenRemoteViewIsSummarisedAndWrittenAtExit) {
  // The process-wide power state and view timings this test changes are put
  // back as they were made, before and after.
  struct ResetAwayRecords {
    ResetAwayRecords() { reset(); }
    ~ResetAwayRecords() { reset(); }
    static void reset() {
      reset_power_state_for_tests();
      view_timings().reset_for_tests();
    }
  } reset_records;
  for (bool view_open : {true, false}) {
    test_support::HeadlessFixture app;
    test_support::EndAsExit end(app.shell());
    auto& core = *app.core();
    ASSERT_TRUE(setup_app(app.shell()));
    {
      // The "away" tickers of this program stop stepping, so that none ends
      // the view below before the exit does.
      PowerState& power = power_state();
      std::lock_guard guard(power.lock);
      power.stopped = true;
    }
    {
      auto lock = core.diag_store->state->lock();
      core.diag_store->state->value.user_id = "u1";
    }
    if (view_open) {
      AwayView view;
      view.view_id = "exit-view";
      begin_view_timing(view.view_id);
      std::lock_guard guard(core.away_access_state.view_lock);
      core.away_access_state.view = std::move(view);
    }
    if (!view_open) {
      EXPECT_FALSE(core.exit_hooks.run(core));
      continue;
    }
    on_run_event(app.shell(), RunEvent{RunEventKind::Exit, 0});
    EXPECT_FALSE(current_view_snapshot(core.away_access_state).has_value());
    auto text = read_file(app.data_dir() / "diag-events.jsonl");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("away_view_summary"), std::string::npos);
    EXPECT_NE(text->find(R"("ended_by":"other")"), std::string::npos);
  }
}

TEST(Setup, StopsWithoutCoreAndGoesOnWithoutADataDirectory) {
  HeadlessShell bare;
  bare.set_setup(setup_app);
  ASSERT_TRUE(bare.build());
  std::string message;
  auto previous = panic::set_hook([&](const panic::PanicInfo& info) { message = info.message; });
  EXPECT_THROW(bare.run(nullptr), panic::Unwind);
  panic::set_hook(previous);
  EXPECT_EQ(message, "Core is not registered with the shell");

  HeadlessShell shell;  // no directories known
  auto core = make_core("https://relay.example");
  ASSERT_TRUE(core);
  shell.manage(*core);
  test_support::EndAsExit end(shell);
  log::Capture capture;
  ASSERT_TRUE(setup_app(shell));
  EXPECT_THAT(capture.texts(log::Level::warn, "zuli_desktop_lib"),
              ElementsAre("screen view: no consent window", "away: no phones window",
                          "away: no away-notice window", "away: no away-badge window",
                          "event=slide_picture outcome=no_layer_window",
                          "no local data dir; word use is not kept: no application directories"));
  EXPECT_TRUE(shell.window_visible("main"));
}

TEST(Core, StartsEmptyAndDiffersInInstallIdFromRunToRun) {
  auto a = make_core("");
  auto b = make_core("");
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->relay_url, "");
  EXPECT_FALSE((*a)->remote_control_on || (*a)->relay_paused || (*a)->signed_out);
  EXPECT_FALSE((*a)->pairing_session.value || (*a)->present_phone.value);
  EXPECT_NE((*a)->diag_store->state->value.install_id, (*b)->diag_store->state->value.install_id);
  EXPECT_FALSE((*a)->exit_hooks.run(**a));
}

// Every user of the input instants reads them from Core, which holds the
// process-wide state from its construction on, whether made by make_core or
// directly (as the tests and tools do).
TEST(Core, HoldsTheInputClockFromConstruction) {
  auto core = make_core("");
  ASSERT_TRUE(core);
  ASSERT_TRUE((*core)->input_clock);
  EXPECT_EQ((*core)->input_clock, input_clock_state());
  const Core direct;
  EXPECT_EQ(direct.input_clock, input_clock_state());
}

TEST(AppContext, TenHiddenWindowsOutOfTheTaskbar) {
  auto context = build_app_config();
  ASSERT_EQ(context.windows.size(), fixed_window_labels.size());
  std::map<std::string, const WindowRecord*> by_label;
  for (std::size_t i = 0; i < context.windows.size(); ++i) {
    const auto& w = context.windows[i];
    EXPECT_EQ(w.label, fixed_window_labels[i]);
    EXPECT_FALSE(w.visible) << w.label;
    EXPECT_TRUE(w.skip_taskbar) << w.label;
    EXPECT_EQ(w.url, "index.html");
    by_label[w.label] = &w;
  }
  for (auto label : {"bubble", "layer", "away-badge"})
    EXPECT_FALSE(by_label[label]->focusable) << label;
  for (auto label : {"card", "consent", "improve", "away-notice", "phones", "timings"})
    EXPECT_TRUE(by_label[label]->focusable) << label;
  EXPECT_TRUE(by_label["phones"]->decorations);
  EXPECT_FALSE(by_label["card"]->decorations);
  EXPECT_TRUE(by_label["card"]->always_on_top && by_label["card"]->transparent &&
              !by_label["card"]->resizable);
  EXPECT_EQ(by_label["card"]->width, 484);
  EXPECT_EQ(by_label["card"]->height, 140);
  EXPECT_EQ(context.package.version, "0.3.43");
}

TEST(ContextThread, RunsTheBuildOnAnEightMebibyteStack) {
  std::string thread_name;
  std::size_t stack = 0;
  auto context = build_context_on_thread([&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_config();
  });
  ASSERT_TRUE(context);
  EXPECT_EQ(context->windows.size(), 10u);
  EXPECT_EQ(thread_name, "gen-context");
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

// The whole start-up in-process: the trace shows the order, the captured log
// the relay line.
TEST(StartUp, RunsItsStepsInOrderAndEndsWithTheRequestedCode) {
  TempDir dir{"zuli-lib"};
  log::Capture capture;
  const std::map<std::string, std::string> env = {
      {"ZULI_RELAY_URL", "https://user:secret@relay.example//"},
      {"HOME", dir.path().string()},
  };
  AppOptions options;
  options.getenv = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  options.make_services = [] { return std::expected<CoreServices, std::string>(CoreServices{}); };
  std::vector<std::string> acts_before_context;
  HeadlessShell* shell_seen = nullptr;
  options.make_shell = [&] {
    HeadlessOptions shell_options = HeadlessOptions::from_env(options.getenv);
    shell_options.trace_path = dir.path() / "trace.jsonl";
    auto shell = std::make_unique<HeadlessShell>(shell_options);
    shell_seen = shell.get();
    return shell;
  };
  options.build_context = [&] {
    acts_before_context = shell_seen->act_kinds();
    shell_seen->request_exit(9);  // taken up once the loop runs
    AppContext context = build_app_config();
    // The update check starts in set-up: a loopback port nobody listens on.
    context.updater.manifest_url = "https://127.0.0.1:1/zuli-downloads/desktop/update.json";
    return context;
  };

  EXPECT_EQ(run_app_until_exit(options), 9);

  EXPECT_THAT(acts_before_context, ElementsAre("configured", "configured", "state_registered",
                                               "state_registered", "state_registered", "configured",
                                               "configured", "configured", "configured"));
  auto acts = read_trace(dir.path() / "trace.jsonl");
  std::vector<std::string> kinds;
  for (const auto& act : acts) {
    std::string kind = word(act, "act");
    // The "presenter-layer" thread's first tick sends the layer its empty ink
    // at a moment of its own.
    if (kind == "event" && word(act, "window") == "layer") continue;
    if (kind == "configured") kind += ":" + word(act, "what");
    if (kind == "window_created" || kind == "run_event")
      kind += ":" + word(act, kind == "run_event" ? "kind" : "label");
    kinds.push_back(kind);
  }
  EXPECT_THAT(
      kinds,
      ElementsAre(
          "configured:updater_plugin", "configured:notification_plugin", "state_registered",
          "state_registered", "state_registered", "configured:command_handler", "configured:setup",
          "configured:window_event_handler", "configured:tray_event_handler", "exit_requested",
          "state_registered", "built", "window_created:controller", "window_created:bubble",
          "window_created:card", "window_created:consent", "window_created:improve",
          "window_created:layer", "window_created:phones", "window_created:away-notice",
          "window_created:away-badge", "window_created:timings", "state_registered",
          "state_registered", "state_registered", "state_registered", "state_registered",
          "tray_created", "state_registered", "state_registered", "window_ignore_cursor_events",
          "window_all_workspaces", "state_registered", "window_created:main", "setup_done",
          "run_event:ready", "run_event:exit_requested", "run_event:exit", "exit"));
  EXPECT_EQ(word(acts[2], "type"), "zuli::Core");
  EXPECT_EQ(word(acts[3], "type"), "zuli::ShellGuard");
  EXPECT_EQ(word(acts[4], "type"), "zuli::CommandBodies");
  // The update source of the context, registered with the application.
  EXPECT_EQ(word(acts[10], "type"), "zuli::UpdaterSettings");
  // Set-up: the language, the screen-view consent and the slide pictures, the remote-access
  // services and the input worker's queue, then the tray and the hooks, the pending update, before
  // the pairing window.
  std::vector<std::string> setup_states;
  for (const auto& act : acts)
    if (word(act, "act") == "state_registered" && word(act, "type") != "zuli::Core" &&
        word(act, "type") != "zuli::ShellGuard" && word(act, "type") != "zuli::CommandBodies" &&
        word(act, "type") != "zuli::UpdaterSettings")
      setup_states.push_back(word(act, "type"));
  EXPECT_THAT(setup_states,
              ElementsAre("zuli::LanguageState", "zuli::ScreenConsent", "zuli::SlidePictureContext",
                          "zuli::AwayServices", "zuli::AwayInputSender", "zuli::TrayItems",
                          "zuli::CoreHooks", "zuli::Pending"));
  EXPECT_EQ(json::write(acts.back()), R"({"act":"exit","code":9})");

  EXPECT_THAT(capture.texts(log::Level::info, "zuli_desktop_lib"),
              ::testing::Contains("relay url: https://relay.example"));
  EXPECT_FALSE(capture.contains("secret"));
}

// The program on a headless shell with a device token stored, against a
// loopback relay.
class SignedInApp : public ::testing::Test {
 protected:
  SignedInApp() {
    env_ = {{"ZULI_RELAY_URL", relay_->base_url()}, {"HOME", dir_.path().string()}};
    options_.getenv = [this](const char* name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    auto secrets = std::make_shared<MemorySecretBackend>();
    secrets->put("device_token", "device-token-1");
    options_.make_services = [secrets]() -> std::expected<CoreServices, std::string> {
      auto http = make_http_client();
      if (!http) return std::unexpected(http.error());
      auto credentials = std::make_shared<CredentialStore>(secrets);
      return CoreServices{.platform = nullptr,
                          .http = std::move(*http),
                          .credentials = credentials,
                          .phone_store = credentials->secret_store(kAwayPhones)};
    };
    options_.make_shell = [this] {
      HeadlessOptions shell_options = HeadlessOptions::from_env(options_.getenv);
      shell_options.trace_path = dir_.path() / "trace.jsonl";
      shell_options.restart = restart_;
      auto shell = std::make_unique<HeadlessShell>(shell_options);
      shell_seen_ = shell.get();
      return shell;
    };
    options_.build_context = [] {
      AppContext context = build_app_config();
      context.updater.manifest_url = "https://127.0.0.1:1/zuli-downloads/desktop/update.json";
      return context;
    };
  }

  // Runs the program until `leave` (on a thread of its own, once the desktop
  // is welcomed and has said what it has in this run) ends it; the loop's
  // exit code.
  int run_until(const std::function<void(HeadlessShell&)>& leave) {
    const std::size_t frames_before = relay_->frames().size();
    std::thread leaver([&] {
      EXPECT_TRUE(relay_->wait_for_frames(frames_before + 4, std::chrono::seconds(90)));
      leave(*shell_seen_.load());
    });
    const int code = run_app_until_exit(options_);
    leaver.join();
    return code;
  }

  std::unique_ptr<devrelay::DevRelay> relay_ = devrelay::DevRelay::start({}).value();
  TempDir dir_{"zuli-lib"};
  std::map<std::string, std::string> env_;
  AppOptions options_;
  std::function<std::expected<void, std::string>()> restart_;
  std::atomic<HeadlessShell*> shell_seen_{nullptr};
};

// Exit ends what holds the shell before the shell goes: when run_app_until_exit
// returns, the relay link is closed and its core loop has ended, so the relay
// going away afterwards reaches no core loop (one that outlived the shell would
// emit "relay-status" through it).
TEST_F(SignedInApp, ExitClosesTheRelayLinkAndEndsItsCoreLoopBeforeTheShellGoes) {
  EXPECT_EQ(run_until([](HeadlessShell& shell) { shell.request_exit(3); }), 3);
  EXPECT_TRUE(relay_->wait_for_no_open(std::chrono::seconds(90)));
  relay_.reset();
}

// A restart starts the program again only after exit's steps: the relay has
// seen its connection closed and no task that holds the shell runs, so the new
// program inherits no socket of the old one.
TEST_F(SignedInApp, ARestartComesOnlyOnceTheRelayLinkIsClosedAndTheShellsTasksEnded) {
  std::optional<bool> relay_closed;
  std::optional<std::size_t> tasks_running;
  restart_ = [&]() -> std::expected<void, std::string> {
    relay_closed = relay_->wait_for_no_open(test_support::kWait);
    tasks_running = shell_seen_.load()->state<Core>()->shell_tasks->size();
    return {};
  };
  EXPECT_EQ(run_until([](HeadlessShell& shell) { shell.request_restart(); }), 0);
  EXPECT_EQ(relay_closed, true);
  EXPECT_EQ(tasks_running, 0u);
}

// A panic is recorded in the diagnostics of the program running then, not in
// those of a run before it in the same process. A run's diagnostics go with
// it: exit ends their writer, so no save comes after exit even while another
// thread (the set-up's tickers do, a tick at a time) still holds the store,
// and the store goes once nothing of the run holds it.
TEST_F(SignedInApp, APanicIsRecordedInTheRunningProgramsDiagnosticsAndEachRunsGoWithIt) {
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    // A folder of its own: no run reads the events another saved.
    const auto home = dir_.path() / ("home-" + std::to_string(run));
    env_["HOME"] = home.string();
    std::shared_ptr<DiagStore> held;
    bool crash_recorded = false;
    EXPECT_EQ(run_until([&](HeadlessShell& shell) {
                held = shell.state<Core>()->diag_store;
                // Crashes are recorded once the welcome has named the user.
                EXPECT_TRUE(test_support::eventually([&] {
                  auto lock = held->state->lock();
                  return held->state->value.user_id.has_value();
                }));
                (void)panic::catch_panic([] { panic::panic("a panic during the run"); },
                                         "test edge");
                {
                  auto lock = held->state->lock();
                  crash_recorded = std::ranges::any_of(
                      held->state->value.queue,
                      [](const QueuedEvent& e) { return word(e.event, "kind") == "crash"; });
                }
                shell.request_exit(0);
              }),
              0);
    EXPECT_TRUE(crash_recorded) << "the panic went to another run's diagnostics";
    EXPECT_FALSE(held->writer && held->writer->joinable()) << "the writer runs on after exit";
    const std::weak_ptr<DiagStore> store_seen = held;
    held.reset();
    EXPECT_TRUE(test_support::eventually([&] { return store_seen.expired(); }))
        << "the run's diagnostics outlive it";
  }
}

TEST(StartUpDeathTest, AFailingContextBuildEndsTheProcessWith101) {
  AppOptions options;
  options.getenv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  options.make_shell = [] { return std::make_unique<HeadlessShell>(); };
  options.build_context = []() -> AppContext { throw std::runtime_error("asset table broken"); };
  EXPECT_EXIT(run_app(options), ::testing::ExitedWithCode(101),
              "panicked at edge of thread gen-context:\nasset table broken\n"
              "the generated application context panicked during creation");
}

TEST(StartUpDeathTest, AnHttpClientThatCannotBeBuiltEndsTheProcessWith101BeforeAnyShell) {
  AppOptions options;
  options.getenv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  options.make_services = []() -> std::expected<CoreServices, std::string> {
    return std::unexpected(std::string("http client: no TLS context"));
  };
  options.make_shell = []() -> std::unique_ptr<Shell> {
    std::fprintf(stderr, "a shell was made\n");
    return std::make_unique<HeadlessShell>();
  };
  EXPECT_EXIT(run_app(options), ::testing::ExitedWithCode(101), "^http client: no TLS context\n$");
}

TEST(StartUpDeathTest, AShellThatCannotBeBuiltEndsTheProcessWith101) {
  TempDir dir{"zuli-lib"};
  AppOptions options;
  options.getenv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  options.make_shell = [&] {
    HeadlessOptions shell_options;
    shell_options.trace_path = dir.path() / "missing-dir" / "trace";
    return std::make_unique<HeadlessShell>(shell_options);
  };
  EXPECT_EXIT(run_app(options), ::testing::ExitedWithCode(101),
              "error while building the application: cannot open the shell trace");
}

// A task that holds the shell and is blocked in a call past exit's limit (as
// sign-out may be in a keyring call): exit warns with the count and keeps the
// shell, so the task that resumes before the process ends finds it alive. The
// sanitizers report a use after free should the shell go.
TEST(ExitDeathTest, ATaskBlockedPastTheLimitFindsTheShellAliveWhenItResumes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run_past_the_limit = [] {
    TempDir dir{"zuli-lib"};
    AppOptions options;
    options.getenv = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return dir.path().string();
      return std::nullopt;
    };
    options.make_services = [] { return std::expected<CoreServices, std::string>(CoreServices{}); };
    options.tasks_end_limit = std::chrono::seconds(0);
    HeadlessShell* shell_seen = nullptr;
    options.make_shell = [&] {
      auto shell = std::make_unique<HeadlessShell>(HeadlessOptions::from_env(options.getenv));
      shell_seen = shell.get();
      return shell;
    };
    auto entered = std::make_shared<std::latch>(1);
    auto gate = std::make_shared<std::latch>(1);
    TaskHandle late;
    options.build_context = [&] {
      late = default_runtime().spawn([shell = shell_seen, entered, gate]() -> Task<> {
        entered->count_down();
        gate->wait();  // deaf to the abort
        (void)shell->window_exists("card");
        co_return;
      });
      shell_seen->state<Core>()->shell_tasks->add(late);
      entered->wait();
      shell_seen->request_exit(7);
      AppContext context = build_app_config();
      context.updater.manifest_url = "https://127.0.0.1:1/zuli-downloads/desktop/update.json";
      return context;
    };
    const int code = run_app_until_exit(options);
    gate->count_down();
    if (!late.wait_for(test_support::kWait)) std::_Exit(90);
    std::fflush(stderr);
    std::_Exit(code);
  };
  EXPECT_EXIT(run_past_the_limit(), ::testing::ExitedWithCode(7),
              "event=exit outcome=tasks_running count=[1-9]");
}

}  // namespace
}  // namespace zuli
