/*
 * Tests the improvement opt-in logic without a network. FakeHttp answers requests from a script
 * and can hold an answer behind a timer gate until the test cancels it, and FakeUi records the
 * tray and window state. The fixture runs everything on one io_context that it only polls, so a
 * held answer leaves its task suspended while later tasks run to completion. That ordering lets
 * the tests show that reads and writes overtaken by a newer request or by
 * make_improve_requests_stale change nothing. Other tests cover building requests, classifying
 * answers, the reread schedule, opening the privacy page and building the environment from core
 * and shell.
 */
#include "improve/improve.hpp"

#include "core/core.hpp"
#include "credentials/memory_store.hpp"
#include "fake_improve_ui.hpp"
#include "language/language.hpp"
#include "support/hang_bound.hpp"
#include "support/headless_fixture.hpp"
#include "support/temp_dir.hpp"

#include "json/json.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

namespace zuli {
namespace {

namespace asio = boost::asio;
// The log target under which the improve code writes its info and warn lines; tests filter
// captured logs by it.
constexpr std::string_view target = "zuli_desktop_lib::improve";

HttpResult answer(unsigned status, std::string body = {}) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// A transport failure of the Connect kind; it stands for an unreachable relay and answers any
// request made after the script runs out.
HttpResult no_answer() {
  return std::unexpected(HttpError{HttpErrorKind::Connect, "refused"});
}

// Answers requests in order from a script; an answer with a gate waits until
// the test opens it.
class FakeHttp final : public HttpClient {
 public:
  // Gates are timers built on this context, so they can only be released while the fixture is
  // running it.
  explicit FakeHttp(asio::io_context& ctx) : ctx_(ctx) {}

  // Queues an answer; the returned gate (when held) is opened with open().
  std::shared_ptr<asio::steady_timer> script(HttpResult result, bool held = false) {
    std::shared_ptr<asio::steady_timer> gate;
    if (held) {
      gate = std::make_shared<asio::steady_timer>(ctx_);
      gate->expires_at(asio::steady_timer::time_point::max());
    }
    script_.push_back({std::move(result), gate});
    return gate;
  }

  // Records the request first, so requests counts even those with no scripted answer, and then
  // takes answers strictly in queue order. A held answer leaves the queue at once, so a later send
  // gets the next answer while the first one is still waiting.
  asio::awaitable<HttpResult> send(HttpRequest request) override {
    requests.push_back(request);
    if (script_.empty()) co_return no_answer();
    Scripted next = std::move(script_.front());
    script_.pop_front();
    if (next.gate) {
      boost::system::error_code ignored;
      // The cancelled wait's error code is discarded; the gate only decides when the result is
      // returned.
      co_await next.gate->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_return next.result;
  }

  std::vector<HttpRequest> requests;

 private:
  struct Scripted {
    HttpResult result;
    std::shared_ptr<asio::steady_timer> gate;
  };
  asio::io_context& ctx_;
  std::deque<Scripted> script_;
};

class ImproveTest : public ::testing::Test {
 protected:
  // The improve counters are reached through free functions rather than through the fixture, so
  // every test resets them to start from zero.
  ImproveTest() { reset_improve_counters_for_tests(); }
  // Builds a fresh environment on each call, and its lambdas read token_ and korean_ when invoked,
  // so a test can change them between steps.
  ImproveEnv env() {
    return ImproveEnv{
        .relay_url = "http://127.0.0.1:9",
        .http = http_,
        .device_token = [this] { return token_; },
        .language_is_korean = [this] { return korean_; },
        .ui = ui_,
    };
  }
  // Runs every ready handler; held answers stay pending.
  void run() {
    // poll runs only handlers that are already ready and never blocks, so a task waiting on a held
    // gate stays pending instead of hanging the test; restart clears the stopped state left by the
    // previous poll.
    ctx_.restart();
    ctx_.poll();
  }
  template <typename T>
  std::shared_ptr<std::optional<T>> start(asio::awaitable<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(ctx_, std::move(task), [out](std::exception_ptr e, T value) {
      if (!e) *out = std::move(value);
    });
    run();
    return out;
  }
  void start_read() {
    // Takes a generation from begin_improve_read directly instead of going through
    // refresh_improve_offer; token_ must hold a value here.
    asio::co_spawn(ctx_, read_improve_setting(env(), *token_, begin_improve_read()),
                   asio::detached);
    run();
  }

  asio::io_context ctx_;
  std::shared_ptr<FakeHttp> http_ = std::make_shared<FakeHttp>(ctx_);
  std::shared_ptr<FakeUi> ui_ = std::make_shared<FakeUi>();
  std::optional<std::string> token_ = "tok-123";
  bool korean_ = false;
};

// A read is a GET to the improve path carrying only the device authorization header. A write is a
// PUT whose JSON body has a choice that follows the allow flag and a locale that follows the
// Korean flag.
TEST(ImproveRequests, CarryTheDeviceHeaderAndTheChoice) {
  HttpRequest read = improve_read_request("https://relay.example", "abc");
  EXPECT_EQ(read.method, HttpMethod::Get);
  EXPECT_EQ(read.url, "https://relay.example/improve");
  ASSERT_EQ(read.headers.size(), 1u);
  EXPECT_EQ(read.headers[0].name, "authorization");
  EXPECT_EQ(read.headers[0].value, "Device abc");
  EXPECT_FALSE(read.json_body);

  HttpRequest on = improve_write_request("https://relay.example", "abc", true, false);
  EXPECT_EQ(on.method, HttpMethod::Put);
  EXPECT_EQ(on.url, "https://relay.example/improve");
  EXPECT_EQ(on.headers[0].value, "Device abc");
  ASSERT_TRUE(on.json_body);
  EXPECT_EQ(
      json::write(*on.json_body),
      R"({"choice":"on","locale":"en","policy_version":"2026-12-01","surface":"desktop_settings"})");
  HttpRequest off_ko = improve_write_request("https://relay.example", "abc", false, true);
  EXPECT_EQ(
      json::write(*off_ko.json_body),
      R"({"choice":"off","locale":"ko","policy_version":"2026-12-01","surface":"desktop_settings"})");
}

// Status decides first: 404 gives NotOffered and 401 gives Unpaired whatever the body, while 500,
// 302, 403 and a transport error give Unavailable. A 200 or 201 is Ok only when the body is a JSON
// object with one boolean on field, with surrounding whitespace and extra keys allowed. An object
// lacking that field, a non-boolean or repeated on, a non-object or an unparsable body gives
// Unavailable.
TEST(ImproveRequests, AnswersAreClassified) {
  struct Case {
    HttpResult result;
    ImproveOutcome outcome;
    bool on;
  } cases[] = {
      {answer(200, R"({"on":true})"), ImproveOutcome::Ok, true},
      {answer(200, R"({"on":false,"other":1})"), ImproveOutcome::Ok, false},
      {answer(201, R"( {"on":true} )"), ImproveOutcome::Ok, true},
      {answer(200, R"({})"), ImproveOutcome::Unavailable, false},
      {answer(200, R"({"on":"true"})"), ImproveOutcome::Unavailable, false},
      {answer(200, R"({"on":1})"), ImproveOutcome::Unavailable, false},
      {answer(200, R"([{"on":true}])"), ImproveOutcome::Unavailable, false},
      {answer(200, "not json"), ImproveOutcome::Unavailable, false},
      {answer(200, R"({"on":true,"on":false})"), ImproveOutcome::Unavailable, false},
      {answer(404, R"({"on":true})"), ImproveOutcome::NotOffered, false},  // status first
      {answer(401), ImproveOutcome::Unpaired, false},
      {answer(500, R"({"on":true})"), ImproveOutcome::Unavailable, false},
      {answer(302), ImproveOutcome::Unavailable, false},
      {answer(403), ImproveOutcome::Unavailable, false},
      {no_answer(), ImproveOutcome::Unavailable, false},
  };
  for (const auto& c : cases) {
    ImproveAnswer got = classify_improve_answer(c.result);
    std::string what = c.result ? fmt::format("{} {}", c.result->status, c.result->body) : "error";
    EXPECT_EQ(got.outcome, c.outcome) << what;
    // The on flag means something only for Ok outcomes, so it is compared only for them.
    if (c.outcome == ImproveOutcome::Ok) {
      EXPECT_EQ(got.on, c.on) << what;
    }
  }
}

TEST_F(ImproveTest, ReadSetsTheTrayItem) {
  struct Case {
    HttpResult result;
    bool enabled, checked;
  } cases[] = {
      {answer(200, R"({"on":true})"), true, true},
      {answer(200, R"({"on":false})"), true, false},
      {answer(404), false, false},
      {answer(401), false, false},
  };
  for (const auto& c : cases) {
    // Each case first sets the tray to the opposite of the expected state, so a passing check
    // shows the read itself wrote the state.
    ui_->enabled = !c.enabled;
    ui_->checked = !c.checked;
    http_->script(c.result);
    refresh_improve_offer(ctx_.get_executor(), env());
    run();
    EXPECT_EQ(ui_->enabled, c.enabled) << c.result->status;
    EXPECT_EQ(ui_->checked, c.checked) << c.result->status;
  }
  ASSERT_EQ(http_->requests.size(), 4u);
  EXPECT_EQ(http_->requests[0].method, HttpMethod::Get);
  EXPECT_EQ(http_->requests[0].url, "http://127.0.0.1:9/improve");
  EXPECT_EQ(http_->requests[0].headers[0].value, "Device tok-123");
}

TEST_F(ImproveTest, UnavailableReadLeavesTheTrayAndLogs) {
  // The test's own set_item makes item_changes 1; the 500 read leaves the item alone, so the count
  // stays 1, and the outcome is only logged.
  ui_->set_item(true, true);
  log::Capture logs;
  http_->script(answer(500));
  refresh_improve_offer(ctx_.get_executor(), env());
  run();
  EXPECT_EQ(ui_->item_changes, 1);
  EXPECT_EQ(logs.texts(log::Level::info, target),
            std::vector<std::string>{"event=improve_read outcome=unavailable"});
}

// begin_improve_read and make_improve_requests_stale both move the counters. After the reset both
// read 0 and the next read takes generation 1, and the closing reset leaves nothing behind for
// other tests.
TEST(ImproveCounters, TheResetForTestsStartsBothFromZero) {
  (void)begin_improve_read();
  make_improve_requests_stale();
  reset_improve_counters_for_tests();
  EXPECT_EQ(improve_generation(), 0u);
  EXPECT_EQ(latest_improve_set(), 0u);
  EXPECT_EQ(begin_improve_read(), 1u);
  reset_improve_counters_for_tests();
}

// Without a token no request is sent and no read generation is taken.
TEST_F(ImproveTest, NoReadWithoutAToken) {
  token_.reset();
  const std::uint64_t before = improve_generation();
  refresh_improve_offer(ctx_.get_executor(), env());
  run();
  EXPECT_TRUE(http_->requests.empty());
  EXPECT_EQ(improve_generation(), before);
}

TEST_F(ImproveTest, StaleReadsAreDropped) {
  // A read overtaken by a newer read.
  auto first = http_->script(answer(200, R"({"on":true})"), true);
  start_read();
  http_->script(answer(404));
  // The second read takes a newer generation, and its 404 disables the item while the first read
  // is still held.
  start_read();
  EXPECT_FALSE(ui_->enabled);
  // Releasing the first read's on answer now must leave the tray alone because a newer read has
  // started.
  first->cancel();
  run();
  EXPECT_EQ(ui_->item_changes, 1) << "the older answer changes nothing";

  // A read that started before a write and answers after it.
  auto read = http_->script(answer(200, R"({"on":false})"), true);
  // The write starting after this read counts as newer, so the read's off answer, released
  // afterwards, is ignored.
  start_read();
  http_->script(answer(200, R"({"on":true})"));
  auto outcome = start(set_improve_choice(env(), true));
  EXPECT_EQ(*outcome, ImproveOutcome::Ok);
  EXPECT_TRUE(ui_->checked);
  read->cancel();
  run();
  EXPECT_TRUE(ui_->checked);

  // A read overtaken by sign-out.
  ui_->set_item(false, false);
  auto late = http_->script(answer(200, R"({"on":true})"), true);
  start_read();
  // Marks every request started so far as stale, so the answer released next is dropped, and
  // afterwards latest_improve_set equals improve_generation.
  make_improve_requests_stale();
  late->cancel();
  run();
  EXPECT_FALSE(ui_->enabled);
  EXPECT_EQ(latest_improve_set(), improve_generation());
}

TEST_F(ImproveTest, OnlyTheLaterOfTwoWritesChangesTheTray) {
  log::Capture logs;
  // The first write is held while a second write answers off, so the tray shows off after one item
  // change. When the first write's on answer arrives, it reports Ok to its caller but leaves the
  // tray alone. Both writes log their outcomes in the order their answers arrived.
  auto first_gate = http_->script(answer(200, R"({"on":true})"), true);
  auto first = start(set_improve_choice(env(), true));
  http_->script(answer(200, R"({"on":false})"));
  auto second = start(set_improve_choice(env(), false));
  EXPECT_EQ(*second, ImproveOutcome::Ok);
  EXPECT_TRUE(ui_->enabled);
  EXPECT_FALSE(ui_->checked);
  first_gate->cancel();
  run();
  EXPECT_EQ(*first, ImproveOutcome::Ok);
  EXPECT_FALSE(ui_->checked) << "the earlier write answered last but is not the latest";
  EXPECT_EQ(ui_->item_changes, 1);
  EXPECT_EQ(logs.texts(log::Level::info, target),
            (std::vector<std::string>{"event=improve_set on=false outcome=ok",
                                      "event=improve_set on=true outcome=ok"}));

  // A write overtaken by sign-out changes nothing either.
  auto gate = http_->script(answer(200, R"({"on":true})"), true);
  auto late = start(set_improve_choice(env(), true));
  make_improve_requests_stale();
  gate->cancel();
  run();
  // The stale write still reports Ok to its caller; only the tray is left as it was.
  EXPECT_EQ(*late, ImproveOutcome::Ok);
  EXPECT_FALSE(ui_->checked);
}

// Without a token the write sends nothing, reports Unpaired, and both disables and clears the
// item.
TEST_F(ImproveTest, WriteWithoutATokenSendsNothing) {
  token_.reset();
  ui_->set_item(true, true);
  log::Capture logs;
  auto outcome = start(set_improve_choice(env(), true));
  EXPECT_EQ(*outcome, ImproveOutcome::Unpaired);
  EXPECT_TRUE(http_->requests.empty());
  EXPECT_FALSE(ui_->enabled);
  EXPECT_FALSE(ui_->checked);
  EXPECT_EQ(logs.texts(log::Level::info, target),
            std::vector<std::string>{"event=improve_set on=true outcome=unpaired"});
}

TEST_F(ImproveTest, TrayClickToJoinAsksInTheWindow) {
  // Here a click on an unchecked item means joining: the handler sets the check back off and shows
  // the window, and it sends nothing until the user answers.
  ui_->set_item(true, false);
  ui_->checked = true;  // the shell toggled the check before the handler
  open_improve_window(ctx_.get_executor(), env());
  run();
  EXPECT_FALSE(ui_->checked);
  EXPECT_TRUE(ui_->window_shown);
  EXPECT_TRUE(http_->requests.empty());

  // Allowing: the relay says on, the item ends checked and the window hidden.
  korean_ = true;
  http_->script(answer(200, R"({"on":true})"));
  // Allowing writes on with the Korean locale. A successful write answers with a JSON null value,
  // checks the item and hides the window.
  auto result = start(improve_answer(env(), true));
  ASSERT_TRUE(*result && **result);
  EXPECT_TRUE((**result)->is_null());
  EXPECT_TRUE(ui_->checked);
  EXPECT_FALSE(ui_->window_shown);
  ASSERT_EQ(http_->requests.size(), 1u);
  EXPECT_EQ(
      json::write(*http_->requests[0].json_body),
      R"({"choice":"on","locale":"ko","policy_version":"2026-12-01","surface":"desktop_settings"})");

  // Without the window there is a warning.
  ui_->window_exists = false;
  ui_->checked = true;
  log::Capture logs;
  open_improve_window(ctx_.get_executor(), env());
  // No run() comes before this check, so the missing window must be logged while
  // open_improve_window is being called.
  EXPECT_EQ(logs.texts(log::Level::warn, target), std::vector<std::string>{"improve: no window"});
}

TEST_F(ImproveTest, AnswersInTheWindow) {
  // Declining sends nothing and touches no tray item.
  ui_->window_shown = true;
  auto declined = start(improve_answer(env(), false));
  ASSERT_TRUE(*declined && **declined);
  EXPECT_TRUE((**declined)->is_null());
  EXPECT_FALSE(ui_->window_shown);
  EXPECT_TRUE(http_->requests.empty());
  EXPECT_EQ(ui_->item_changes, 0);

  // A failed write keeps the window and answers with the outcome word.
  struct Case {
    HttpResult result;
    std::string error;
  } cases[] = {
      {answer(500), "unavailable"}, {answer(404), "not_offered"}, {answer(401), "unpaired"}};
  for (const auto& c : cases) {
    ui_->window_shown = true;
    http_->script(c.result);
    auto failed = start(improve_answer(env(), true));
    ASSERT_TRUE(*failed);
    ASSERT_FALSE(**failed);
    EXPECT_EQ((*failed)->error(), c.error);
    EXPECT_TRUE(ui_->window_shown);
  }
}

// A click that clears the check means leaving: the handler writes off at once without showing the
// window. After an unreachable or failed write the item is checked again, while 404 disables it.
TEST_F(ImproveTest, TrayClickToLeaveSwitchesOff) {
  struct Case {
    HttpResult result;
    bool enabled, checked;
  } cases[] = {
      {answer(200, R"({"on":false})"), true, false},
      {no_answer(), true, true},  // unreachable: still on as far as we know
      {answer(500), true, true},
      {answer(404), false, false},
  };
  for (const auto& c : cases) {
    // Each case starts from an enabled item whose check the click has just cleared.
    ui_->set_item(true, false);  // was checked; the click cleared it
    http_->requests.clear();
    http_->script(c.result);
    open_improve_window(ctx_.get_executor(), env());
    run();
    ASSERT_EQ(http_->requests.size(), 1u);
    EXPECT_EQ(http_->requests[0].json_body->find("choice")->as_string(), "off");
    EXPECT_EQ(ui_->enabled, c.enabled);
    EXPECT_EQ(ui_->checked, c.checked);
  }
  // A check state that cannot be read counts as leaving.
  ui_->checked_readable = false;
  http_->requests.clear();
  http_->script(answer(200, R"({"on":false})"));
  open_improve_window(ctx_.get_executor(), env());
  run();
  EXPECT_EQ(http_->requests.size(), 1u);
  EXPECT_FALSE(ui_->window_shown);
}

// After connected(), tick(true) returns true on every sixtieth call, which is 60 and 120 within
// 130 ticks. tick(false) never does, and a new connected() restarts the count, so the next reread
// comes again at tick 60.
TEST(ImproveRereads, EverySixtiethTickWhileConnected) {
  ImproveRereads rereads;
  rereads.connected();
  std::vector<int> rereads_at;
  for (int tick = 1; tick <= 130; ++tick)
    if (rereads.tick(true)) rereads_at.push_back(tick);
  EXPECT_EQ(rereads_at, (std::vector<int>{60, 120}));

  for (int tick = 0; tick < 200; ++tick) EXPECT_FALSE(rereads.tick(false));
  rereads.connected();
  for (int tick = 1; tick < 60; ++tick) EXPECT_FALSE(rereads.tick(true));
  EXPECT_TRUE(rereads.tick(true));
}

// Records each address it is asked to open; when fail is set it reports ENOENT, so the warning
// path can be tested.
class RecordingLauncher final : public UrlLauncher {
 public:
  std::expected<void, IoError> open_url(const std::string& url) override {
    urls.push_back(url);
    if (fail) return std::unexpected(IoError::from_errno(ENOENT));
    return {};
  }
  std::vector<std::string> urls;
  bool fail = false;
};

TEST(PrivacyPolicy, OpensThePageInTheLanguageInForce) {
  RecordingLauncher launcher;
  // The policy page is the English one unless the Korean flag is set. The answer is a JSON null
  // either way, and a failure to open is only logged with the error's kind name.
  EXPECT_TRUE(open_privacy_policy(launcher, false)->is_null());
  EXPECT_TRUE(open_privacy_policy(launcher, true)->is_null());
  EXPECT_EQ(launcher.urls,
            (std::vector<std::string>{"https://zuli.app/privacy", "https://zuli.app/ko/privacy"}));
  launcher.fail = true;
  log::Capture logs;
  auto result = open_privacy_policy(launcher, false);
  ASSERT_TRUE(result) << "answers null whether or not the page opened";
  EXPECT_EQ(logs.texts(log::Level::warn, target),
            std::vector<std::string>{"improve: could not open the policy (NotFound)"});
}

// Threads of this process with this name.
int threads_named(std::string_view name) {
  // Counts the entries under /proc/self/task whose comm file holds the name. Linux keeps at most
  // 15 characters of a thread name, so a longer name could never match.
  int count = 0;
  std::error_code error;
  // An error while opening or advancing the directory ends the loop instead of throwing, so the
  // count is then zero or partial.
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end;
       !error && task != end; task.increment(error)) {
    std::ifstream comm(task->path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST(PrivacyPolicy, XdgOpenGetsTheAddressAsOneArgumentWithoutAShell) {
  test_support::TempDir temp("zuli-launch");
  const std::filesystem::path& dir = temp.path();
  std::filesystem::path program = dir / "fake-xdg-open";
  std::filesystem::path out = dir / "args";
  // The fake program writes its argument count and first argument to a .part file and then renames
  // it, so the file the test waits for appears only once it is complete.
  ASSERT_TRUE(write_file(
      program, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > {}.part\nmv {}.part {}\n",
                           out.string(), out.string(), out.string())));
  // owner_all replaces the permissions with read, write and execute for the owner, so the script
  // can be run directly.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  XdgOpenLauncher launcher(program.string());
  // The address contains a space, a semicolon and a quoted command, so a shell would split it or
  // run part of it; output of exactly one argument equal to the address shows it was passed
  // unchanged.
  const std::string url = "https://zuli.app/a b;touch \"$HOME/x\"";
  ASSERT_TRUE(launcher.open_url(url));
  ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(out); }));
  EXPECT_EQ(read_file(out).value_or(""), "1\n" + url + "\n");
  // The thread that reaps the browser ends once the browser has ended: it
  // runs no longer than this test (the bound only catches a hang).
  EXPECT_TRUE(test_support::eventually([] { return threads_named("browser-reaper") == 0; }))
      << "the browser is not reaped";

  // A program that does not exist is reported by open_url itself, with the error kind NotFound.
  XdgOpenLauncher missing((dir / "no-such-program").string());
  auto failed = missing.open_url(url);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind_name(), "NotFound");
}

// improve_env takes the relay URL from the core, the token from the core's credential store and
// the Korean flag from a LanguageState managed by the shell. A store without a device token gives
// no token, and without a managed language state the language is not Korean.
TEST(ImproveEnvironment, TakesTheTokenFromTheCredentialStoreAndTheLanguageFromTheShell) {
  test_support::HeadlessFixture fixture("http://relay.test");
  ImproveEnv unpaired = improve_env(fixture.core(), fixture.shell(), nullptr);
  EXPECT_EQ(unpaired.relay_url, "http://relay.test");
  EXPECT_FALSE(unpaired.language_is_korean());
  fixture.core()->credentials =
      std::make_shared<CredentialStore>(std::make_shared<MemorySecretBackend>());
  EXPECT_EQ(improve_env(fixture.core(), fixture.shell(), nullptr).device_token(), std::nullopt);

  auto backend = std::make_shared<MemorySecretBackend>();
  backend->put("device_token", "tok-9");
  fixture.core()->credentials = std::make_shared<CredentialStore>(backend);
  fixture.shell().manage(std::make_shared<LanguageState>(LanguageChoice::ko));
  ImproveEnv paired = improve_env(fixture.core(), fixture.shell(), nullptr);
  EXPECT_EQ(paired.device_token(), "tok-9");
  EXPECT_TRUE(paired.language_is_korean());
}

}  // namespace
}  // namespace zuli
