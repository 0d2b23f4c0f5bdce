// The command dispatcher: which names it takes, how it reads arguments, where
// each body runs, how a throwing job is answered, and the small commands it
// serves itself (pairing decision, computer name, timings, tray switches).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_bodies.hpp"
#include "commands/invoke_handler.hpp"
#include "commands/pairing_services.hpp"
#include "commands/small_commands.hpp"
#include "commands_fixture.hpp"
#include "connection/relay_link.hpp"
#include "core/pending_pairing.hpp"
#include "devrelay.hpp"
#include "http/http_client.hpp"
#include "improve/improve.hpp"
#include "json/json.hpp"
#include "language/language.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/hang_bound.hpp"
#include "util/channel.hpp"
#include "util/panic.hpp"
#include "util/runtime.hpp"
#include "util/task_set.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::CallLog;
using test_support::CoreFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reads the calling thread's name into a zero-filled 32-byte buffer. Tests compare it with the
// runtime's thread names to learn where a body actually ran.
std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// On bad text this records a nonfatal failure that shows the text, then returns a null value. A
// broken fixture string then fails the test without aborting the remaining cases.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

// Every deferred body records "name args@thread" and answers "ok:name"; the
// one named in `throw_in` throws instead.
class FakeBodies final : public TypingCommands,
                         public KeyCommands,
                         public WindowCommands,
                         public ScreenConsentCommands,
                         public AwayCommands {
 public:
  // A missing erase is written as "-", so the expected strings tell an absent or null erase apart
  // from an explicit 0.
  CommandResult type_text(Core&, const std::string& utt_id, const std::string& text,
                          std::optional<std::uint64_t> erase) override {
    return note("type_text", utt_id + " " + text + " " + (erase ? std::to_string(*erase) : "-"));
  }
  CommandResult type_again(Core&, const std::string& utt_id, const std::string& text) override {
    return note("type_again", utt_id + " " + text);
  }
  CommandResult retype_text(Core&, const std::string& utt_id, const std::string& text,
                            std::uint64_t erase) override {
    return note("retype_text", utt_id + " " + text + " " + std::to_string(erase));
  }
  CommandResult take_back(Core&, const std::string& utt_id, std::uint64_t erase) override {
    return note("take_back", utt_id + " " + std::to_string(erase));
  }
  CommandResult probe_focus(Shell&, Core&, const std::string& utt_id) override {
    return note("probe_focus", utt_id);
  }
  CommandResult take_back_refused(const std::string& utt_id, const std::string& reason) override {
    return note("take_back_refused", utt_id + " " + reason);
  }
  // Records the enum's integer value; the argument cases expect "press_key 3" for the object form
  // of copy and "press_key 4" for "paste".
  CommandResult press_key(Core&, protocol::PressKey key) override {
    return note("press_key", std::to_string(static_cast<int>(key)));
  }
  CommandResult press_enter(Core&) override { return note("press_enter", ""); }
  CommandResult press_copy(Core&) override { return note("press_copy", ""); }
  CommandResult pointer_click(Core&) override { return note("pointer_click", ""); }
  CommandResult copy_text(const std::string& text) override { return note("copy_text", text); }
  CommandResult set_window_visible(Shell&, const std::string& label, bool visible,
                                   bool focus) override {
    // The two flags are joined with no space, so "10" reads as visible and not focused.
    return note("set_window_visible", label + " " + (visible ? "1" : "0") + (focus ? "1" : "0"));
  }
  CommandResult screen_consent_answer(Shell&, bool allow) override {
    return note("screen_consent_answer", allow ? "1" : "0");
  }
  CommandResult away_phones_list(Core&) override { return note("away_phones_list", ""); }
  CommandResult away_stop(Shell&, Core&) override { return note("away_stop", ""); }
  CommandResult away_phone_remove(Shell&, Core&, const std::string& phone_id) override {
    return note("away_phone_remove", phone_id);
  }
  CommandResult away_notice_ok(Shell&) override { return note("away_notice_ok", ""); }

  // Both getters return copies under the lock, because blocking bodies append from runtime threads
  // while the test reads. The two lists stay index-aligned because note pushes to both in one
  // critical section.
  std::vector<std::string> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  std::vector<std::string> threads() const {
    std::lock_guard guard(lock_);
    return threads_;
  }

  // Compared only after the call is recorded, so a body that throws still shows up in calls() and
  // threads().
  std::string throw_in;

 private:
  // Records "name args", leaving out the space when args is empty (for example "press_enter"),
  // together with the current thread name. It then throws if this is the chosen body, and
  // otherwise answers "ok:name".
  CommandResult note(std::string name, std::string args) {
    {
      std::lock_guard guard(lock_);
      calls_.push_back(name + (args.empty() ? "" : " " + args));
      threads_.push_back(thread_name());
    }
    if (name == throw_in) throw std::runtime_error("boom in " + name);
    return json::Value("ok:" + name);
  }

  // Mutable so that the const getters can take the lock.
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::vector<std::string> threads_;
};

// Keeps every URL it is asked to open and always reports success, so a test can check
// open_privacy_policy without starting anything.
class RecordingLauncher final : public UrlLauncher {
 public:
  std::expected<void, IoError> open_url(const std::string& url) override {
    urls.push_back(url);
    return {};
  }
  std::vector<std::string> urls;
};

class InvokeHandlerTest : public ::testing::Test {
 protected:
  // One FakeBodies object fills all five roles in CommandBodies, so a single call log covers every
  // deferred command. The handler is installed after the state it reads is managed.
  InvokeHandlerTest() {
    shell.manage(fx.core);
    shell.manage(std::make_shared<CoreHooks>(fx.hooks()));
    shell.manage(std::make_shared<CommandBodies>(CommandBodies{.typing = bodies,
                                                               .keys = bodies,
                                                               .windows = bodies,
                                                               .screen_consent = bodies,
                                                               .away = bodies}));
    shell.manage(std::make_shared<LanguageState>(LanguageChoice::en));
    shell.set_command_handler(make_invoke_handler(options()));
  }

  // host_name is captured through this and read on each call, so a test that assigns the member
  // later changes what computer_name sees. The ComputerName test depends on this.
  CommandOptions options() {
    CommandOptions out;
    out.runtime = &runtime;
    out.host_name = [this] { return host_name; };
    out.url_launcher = launcher;
    return out;
  }

  // Sends the call through the shell with a 10-second bound; args is parsed first, so a typo in
  // the test fixture shows up as a parse failure.
  CommandResult call(std::string_view name, std::string_view args = "{}") {
    return shell.invoke(name, parse(args), 10s);
  }

  // Two worker and two blocking threads, named from "cmdrt"; tests expect the blocking thread name
  // "cmdrt-blocking" and worker names starting with "cmdrt-w". Declared first, so it is destroyed
  // last, after the shell whose handler holds a pointer to it.
  Runtime runtime{Runtime::Options{.worker_threads = 2, .blocking_threads = 2, .name = "cmdrt"}};
  CoreFixture fx;
  HeadlessShell shell;
  std::shared_ptr<FakeBodies> bodies = std::make_shared<FakeBodies>();
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::optional<std::string> host_name = "desk-7";
};

// command_names lists exactly 30 names, and each one has a place to run. Near misses (a different
// case, a truncation, a trailing space or newline, a longer name, an empty name) are declined. The
// handler returns false, leaves the reply callable unmoved and never calls it. The shell then
// answers "Command X not found" and no body runs.
TEST_F(InvokeHandlerTest, TakesOnlyTheThirtyNamesByteForByte) {
  ASSERT_EQ(command_names().size(), 30u);
  for (std::string_view name : command_names()) EXPECT_TRUE(command_runs(name)) << name;

  auto handler = make_invoke_handler(options());
  for (std::string name :
       {"Type_text", "type_tex", "type_text ", "", "typ", "type_text_again_later",
        "screen_consent_answers", "get_languages", "unpair\n"}) {
    bool answered = false;
    CommandReply reply = [&](CommandResult) { answered = true; };
    EXPECT_FALSE(handler(shell, name, json::Value::object(), reply)) << name;
    // The reply still holds its target, which shows the handler did not take ownership of a call
    // it declined.
    EXPECT_TRUE(static_cast<bool>(reply)) << "the call is left untouched: " << name;
    EXPECT_FALSE(answered);
  }
  auto unknown = call("Type_text", R"({"uttId":"u","text":"t"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Command Type_text not found");
  EXPECT_TRUE(bodies->calls().empty());
}

// An empty body defaults to the error case. The constructor lets the table below be written as
// brace lists with three or four strings.
struct ArgCase {
  ArgCase(std::string n, std::string a, std::string e, std::string b = "")
      : name(std::move(n)), args(std::move(a)), error(std::move(e)), body(std::move(b)) {}
  std::string name;
  std::string args;
  std::string error;  // empty: the body runs with `body`
  std::string body;
};

TEST_F(InvokeHandlerTest, ReadsArgumentsInOrderAndRunsNoBodyAfterAnError) {
  // Keys are read in order, and the first bad one is the one named. erase is optional for
  // type_text, where missing and null both give "-". In take_back it is required, so null there is
  // a type error. The u64 maximum passes through unchanged. press_key accepts both the string form
  // and the single-key object form. A payload that is not an object reports its first key as
  // missing.
  const std::vector<ArgCase> cases = {
      {"type_text", R"({"uttId":"u","text":"t","erase":-1})",
       "invalid args `erase` for command `type_text`: invalid value: integer `-1`, expected u64"},
      {"type_text", R"({"uttId":"u","text":"t","erase":2.5})",
       "invalid args `erase` for command `type_text`: invalid type: floating point `2.5`, "
       "expected u64"},
      {"type_text", R"({"uttId":"u","text":"t"})", "", "type_text u t -"},
      {"type_text", R"({"uttId":"u","text":"t","erase":null})", "", "type_text u t -"},
      {"type_text", R"({"uttId":"u","text":"t","erase":3})", "", "type_text u t 3"},
      {"type_text", R"({"uttId":5,"text":"t"})",
       "invalid args `uttId` for command `type_text`: invalid type: integer `5`, expected a "
       "string"},
      {"take_back", R"({"uttId":"u"})",
       "invalid args `erase` for command `take_back`: command take_back missing required key "
       "erase"},
      {"take_back", R"({"uttId":"u","erase":"3"})",
       "invalid args `erase` for command `take_back`: invalid type: string \"3\", expected u64"},
      {"take_back", R"({"uttId":"u","erase":null})",
       "invalid args `erase` for command `take_back`: invalid type: null, expected u64"},
      // A payload that is not an object has no members.
      {"take_back", R"([1,2])",
       "invalid args `uttId` for command `take_back`: command take_back missing required key "
       "uttId"},
      {"retype_text", R"({"uttId":"u","text":"t","erase":18446744073709551615})", "",
       "retype_text u t 18446744073709551615"},
      {"set_window_visible", R"({"label":1})",
       "invalid args `label` for command `set_window_visible`: invalid type: integer `1`, "
       "expected a string"},
      {"set_window_visible", R"({"label":"bubble","visible":"yes","focus":true})",
       "invalid args `visible` for command `set_window_visible`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"set_window_visible", R"({"label":"bubble","visible":true})",
       "invalid args `focus` for command `set_window_visible`: command set_window_visible "
       "missing required key focus"},
      {"set_window_visible", R"({"label":"bubble","visible":true,"focus":false})", "",
       "set_window_visible bubble 10"},
      {"press_key", R"({"key":"jump"})",
       "invalid args `key` for command `press_key`: unknown "
       "variant `jump`"},
      {"press_key", R"({"key":{"copy":null}})", "", "press_key 3"},
      {"press_key", R"({"key":"paste"})", "", "press_key 4"},
      {"screen_consent_answer", R"({"allow":0})",
       "invalid args `allow` for command `screen_consent_answer`: invalid type: integer `0`, "
       "expected a boolean"},
      {"take_back_refused", R"({"uttId":"u"})",
       "invalid args `reason` for command `take_back_refused`: command take_back_refused "
       "missing required key reason"},
      {"copy_text", R"({"text":null})",
       "invalid args `text` for command `copy_text`: invalid type: null, expected a string"},
      {"away_phone_remove", R"({"phoneId":"p-1"})", "", "away_phone_remove p-1"},
      {"send_message", R"({})",
       "invalid args `msg` for command `send_message`: command send_message missing required "
       "key msg"},
      {"set_language", R"({"choice":"fr"})",
       "invalid args `choice` for command `set_language`: unknown variant `fr`"},
      {"decide_pairing", R"({"allow":null})",
       "invalid args `allow` for command `decide_pairing`: invalid type: null, expected a "
       "boolean"},
      {"decide_pairing", R"({"allow":true,"name":7})",
       "invalid args `name` for command `decide_pairing`: invalid type: integer `7`, expected a "
       "string"},
      {"improve_answer", R"({})",
       "invalid args `allow` for command `improve_answer`: command improve_answer missing "
       "required key allow"},
  };
  // On an error the body count must not change, which proves no body ran after a failed argument
  // read. StartsWith allows text that follows the stated message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    const std::size_t before = bodies->calls().size();
    auto answer = call(c.name, c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error(), StartsWith(c.error));
      EXPECT_EQ(bodies->calls().size(), before);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      ASSERT_EQ(bodies->calls().size(), before + 1);
      EXPECT_EQ(bodies->calls().back(), c.body);
    }
  }
}

// A shell with no Core managed fails core commands with a message that names the missing field and
// the command. is_paired still answers false.
TEST_F(InvokeHandlerTest, WithoutCoreTheCallFailsWithTheStateError) {
  HeadlessShell bare;
  bare.set_command_handler(make_invoke_handler(options()));
  auto answer = bare.invoke("press_enter", json::Value::object(), 10s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "state not managed for field `core` on command `press_enter`. You must call "
            "`.manage()` before using this command");
  // is_paired needs no state.
  EXPECT_EQ(bare.invoke("is_paired", json::Value::object(), 10s), json::Value(false));
}

// Checks both command_runs and the observed behaviour. ui_thread bodies answer before the handler
// returns, on the caller's thread. Blocking bodies answer later, from the "cmdrt-blocking" thread.
// The remaining names are only classified, as task or ui_thread.
TEST_F(InvokeHandlerTest, EachBodyRunsWhereItBelongs) {
  struct Case {
    std::string name;
    std::string args;
    CommandRuns runs;
  };
  const std::vector<Case> cases = {
      {"copy_text", R"({"text":"x"})", CommandRuns::ui_thread},
      {"type_text", R"({"uttId":"u","text":"t"})", CommandRuns::blocking},
      {"take_back", R"({"uttId":"u","erase":1})", CommandRuns::blocking},
      {"press_key", R"({"key":"enter"})", CommandRuns::blocking},
      {"away_stop", "{}", CommandRuns::ui_thread},
      {"type_again", R"({"uttId":"u","text":"t"})", CommandRuns::blocking},
      {"press_copy", "{}", CommandRuns::blocking},
      {"probe_focus", R"({"uttId":"u"})", CommandRuns::blocking},
      {"retype_text", R"({"uttId":"u","text":"t","erase":1})", CommandRuns::blocking},
      {"press_enter", "{}", CommandRuns::blocking},
      {"pointer_click", "{}", CommandRuns::blocking},
      {"away_notice_ok", "{}", CommandRuns::ui_thread},
      {"away_phones_list", "{}", CommandRuns::ui_thread},
      {"take_back_refused", R"({"uttId":"u","reason":"r"})", CommandRuns::ui_thread},
      {"away_phone_remove", R"({"phoneId":"p"})", CommandRuns::ui_thread},
      {"set_window_visible", R"({"label":"l","visible":true,"focus":true})",
       CommandRuns::ui_thread},
      {"screen_consent_answer", R"({"allow":true})", CommandRuns::ui_thread},
  };
  auto handler = make_invoke_handler(options());
  const std::string ui_thread = thread_name();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_runs(c.name), c.runs);
    // The reply state is held in shared pointers because a blocking body may call the reply on
    // another thread after this iteration's locals would be gone. answered is stored only after
    // result is written, so polling answered never sees an empty result.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<std::optional<CommandResult>>();
    auto done = std::make_shared<std::mutex>();
    CommandReply reply = [answered, result, done](CommandResult r) {
      {
        std::lock_guard guard(*done);
        *result = std::move(r);
      }
      answered->store(true);
    };
    ASSERT_TRUE(handler(shell, c.name, parse(c.args), reply));
    // For ui_thread commands the reply must already have run by the time the handler returns true.
    // No polling is allowed here.
    if (c.runs == CommandRuns::ui_thread) {
      EXPECT_TRUE(answered->load()) << "answered before the handler returned";
      EXPECT_EQ(bodies->threads().back(), ui_thread);
    } else {
      ASSERT_TRUE(test_support::eventually([&] { return answered->load(); }));
      EXPECT_EQ(bodies->threads().back(), "cmdrt-blocking");
    }
    // The mutex is taken before reading result, pairing with the write inside the reply.
    std::lock_guard guard(*done);
    ASSERT_TRUE(result->has_value() && result->value().has_value());
    EXPECT_EQ(*result->value(), json::Value("ok:" + c.name));
  }
  for (std::string_view name : {"unpair", "start_pairing", "fetch_timings", "improve_answer"})
    EXPECT_EQ(command_runs(name), CommandRuns::task) << name;
  for (std::string_view name :
       {"is_paired", "send_message", "get_language", "set_language", "computer_name",
        "decide_pairing", "open_privacy_policy", "set_fix_last_enabled", "request_accessibility"})
    EXPECT_EQ(command_runs(name), CommandRuns::ui_thread) << name;
}

// An HTTP client that notes the thread of each request and answers 503.
class ThreadNotingHttp final : public HttpClient {
 public:
  // Records the calling thread and the URL under the lock, then answers 503 without touching the
  // network. Both task commands therefore fail in a predictable way.
  boost::asio::awaitable<HttpResult> send(HttpRequest request) override {
    {
      std::lock_guard guard(lock);
      seen.push_back(thread_name() + " " + request.url);
    }
    co_return HttpResponse{.status = 503, .headers = {}, .body = ""};
  }
  std::mutex lock;
  std::vector<std::string> seen;
};

// fetch_timings and start_pairing both go through core->http. Each turns the 503 into its own
// error text, and both requests are sent from a runtime worker ("cmdrt-w..."), not from the test
// thread.
TEST_F(InvokeHandlerTest, TaskCommandsRunOnTheRuntime) {
  auto http = std::make_shared<ThreadNotingHttp>();
  fx.core->http = http;
  auto timings = call("fetch_timings");
  ASSERT_FALSE(timings);
  EXPECT_EQ(timings.error(), "relay answered 503 Service Unavailable");
  auto pairing = call("start_pairing");
  ASSERT_FALSE(pairing);
  EXPECT_EQ(pairing.error(), "/pair/start answered 503 Service Unavailable");
  std::lock_guard guard(http->lock);
  ASSERT_EQ(http->seen.size(), 2u);
  EXPECT_THAT(http->seen[0], StartsWith("cmdrt-w"));
  EXPECT_THAT(http->seen[0], HasSubstr(" http://relay.test/debug/timings"));
  EXPECT_THAT(http->seen[1], StartsWith("cmdrt-w"));
}

// The panic hook is swapped for one that collects messages. A throwing blocking body and a
// throwing ui_thread body each answer with an error that contains the exception text. Later calls
// still work, and exactly two panics are reported.
TEST_F(InvokeHandlerTest, AThrowingJobAnswersWithAnErrorAndTheProgramGoesOn) {
  std::vector<std::string> panics;
  auto previous =
      panic::set_hook([&](const panic::PanicInfo& info) { panics.emplace_back(info.message); });
  bodies->throw_in = "press_enter";
  auto failed = call("press_enter");
  bodies->throw_in = "copy_text";
  auto failed_ui = call("copy_text", R"({"text":"x"})");
  bodies->throw_in.clear();
  auto next = call("press_enter");
  auto other = call("is_paired");
  // The previous hook goes back before any assertion can return early, since the capturing hook
  // refers to the local panics vector.
  panic::set_hook(previous);

  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("boom in press_enter"));
  ASSERT_FALSE(failed_ui);
  EXPECT_THAT(failed_ui.error(), HasSubstr("boom in copy_text"));
  EXPECT_EQ(next, json::Value("ok:press_enter"));
  EXPECT_EQ(other, json::Value(false));
  EXPECT_EQ(panics.size(), 2u);
}

// A shell with only Core managed has no CommandBodies, so deferred commands answer
// kCommandNotAvailable. The last call shows that arguments are checked before the body is looked
// up.
TEST_F(InvokeHandlerTest, DeferredBodiesNotRegisteredAreNotAvailable) {
  HeadlessShell plain;
  plain.manage(fx.core);
  plain.set_command_handler(make_invoke_handler(options()));
  for (auto [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"type_text", R"({"uttId":"u","text":"t"})"},
           {"press_key", R"({"key":"enter"})"},
           {"copy_text", R"({"text":"t"})"},
           {"set_window_visible", R"({"label":"l","visible":true,"focus":true})"},
           {"screen_consent_answer", R"({"allow":false})"},
           {"away_phones_list", "{}"},
           {"away_notice_ok", "{}"}}) {
    auto answer = plain.invoke(name, parse(args), 10s);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), kCommandNotAvailable) << name;
  }
  // An argument error still comes first.
  auto bad = plain.invoke("type_text", parse(R"({"uttId":"u"})"), 10s);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), HasSubstr("missing required key text"));
}

// is_paired is false with no token, still false with a stored empty token, and true once "tok" is
// stored. The three setters answer null. Only set_fix_last_enabled leaves an entry in fx.calls,
// and open_privacy_policy hands exactly one URL to the launcher.
TEST_F(InvokeHandlerTest, SmallUiCommandsAnswerAtOnce) {
  EXPECT_EQ(call("is_paired"), json::Value(false));
  CredentialEntry token = fx.credentials->entry(kDeviceToken);
  ASSERT_TRUE(store_credential(token, ""));  // an empty token is no token
  EXPECT_EQ(call("is_paired"), json::Value(false));
  ASSERT_TRUE(store_credential(token, "tok"));
  EXPECT_EQ(call("is_paired"), json::Value(true));

  EXPECT_EQ(call("set_fix_last_enabled", R"({"enabled":true})"), json::Value(nullptr));
  EXPECT_EQ(call("request_accessibility"), json::Value(nullptr));
  EXPECT_EQ(call("open_privacy_policy"), json::Value(nullptr));
  EXPECT_THAT(launcher->urls, ElementsAre("https://zuli.app/privacy"));
  EXPECT_EQ(json::write(call("get_language").value()), R"({"choice":"en","lang":"en"})");
  EXPECT_THAT(fx.calls->calls(), ElementsAre("tray.fix_last on"));
}

// Surrounding whitespace, including the Unicode space in the fourth case, is trimmed. An empty,
// all-space or missing host name falls back to "This computer". 50 letters are cut to 40.
TEST_F(InvokeHandlerTest, ComputerNameIsTrimmedOrFallsBack) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"desk-7", "desk-7"},
      {"  desk-7\t", "desk-7"},
      {"", "This computer"},
      {" \t\n\u3000", "This computer"},
      {std::nullopt, "This computer"},
      {std::string(50, 'a'), std::string(40, 'a')},
  };
  for (const auto& [raw, expected] : cases) {
    host_name = raw;
    EXPECT_EQ(call("computer_name"), json::Value(expected)) << raw.value_or("<none>");
  }
}

// trim_name returns nullopt for empty or all-space input. It cuts at 40 characters and then trims
// again: 39 x's, a space and "yz" cut to the first 40 characters, which is 39 x's plus the space,
// and the trailing space is then dropped. The last case gives it a byte that is not valid UTF-8
// and expects a different byte sequence back.
TEST(TrimName, TrimsUnicodeSpaceAndCutsAtFortyCharacters) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  Bob  ", "Bob"},
      {"\u00a0\u2003Bob\u3000", "Bob"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      // 39 letters, a space, then more: cut at 40, then the space goes.
      {std::string(39, 'x') + " yz", std::string(39, 'x')},
      // Counted in characters, not bytes: 45 Hangul syllables keep 40.
      {[] {
         std::string s;
         for (int i = 0; i < 45; ++i) s += "\xea\xb0\x80";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xea\xb0\x80";
         return s;
       }()},
      {"a\xff", "a\xef\xbf\xbd"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(trim_name(raw), expected) << raw;
}

class DecidePairingTest : public InvokeHandlerTest {
 protected:
  // Installs a PendingPairing under the decision lock, whose sender feeds an unbounded channel.
  // The receiver is returned so the test can read each decision. Dropping the receiver makes the
  // session look ended to decide_pairing.
  Receiver<PairingDecision> pend() {
    auto [tx, rx] = unbounded_channel<PairingDecision>();
    PendingPairing pending;
    pending.decisions = std::move(tx);
    std::lock_guard guard(fx.core->pairing->decision.lock);
    fx.core->pairing->decision.value = std::move(pending);
    return std::move(rx);
  }
};

// One pending session serves all six calls, so a decision does not consume it. With allow the name
// is trimmed and cut: 38 n's, two spaces and 20 m's cut at 40 leave the n's plus two spaces, which
// trim to 38 n's. An all-space, null or missing name sends none. A deny never carries the name.
TEST_F(DecidePairingTest, SendsTheTrimmedNameOnlyWithAllow) {
  auto decisions = pend();
  const std::string sixty = std::string(38, 'n') + "  " + std::string(20, 'm');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"allow":true,"name":"   "})", "1 -"},
      {R"({"allow":true,"name":")" + sixty + R"("})", "1 " + std::string(38, 'n')},
      {R"({"allow":true,"name":"  My desk "})", "1 My desk"},
      {R"({"allow":true,"name":null})", "1 -"},
      {R"({"allow":true})", "1 -"},
      {R"({"allow":false,"name":"My desk"})", "0 -"},
  };
  for (const auto& [args, expected] : cases) {
    ASSERT_EQ(call("decide_pairing", args), json::Value(nullptr)) << args;
    auto decision = decisions.try_recv();
    ASSERT_TRUE(decision) << args;
    EXPECT_EQ(std::string(decision->allow ? "1 " : "0 ") + decision->name.value_or("-"), expected)
        << args;
  }
}

// No pending session gives "no pairing in progress". A session whose receiving end was dropped
// gives "the pairing session has ended".
TEST_F(DecidePairingTest, AnswersItsTwoErrors) {
  auto none = call("decide_pairing", R"({"allow":true,"name":"x"})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no pairing in progress");
  { auto decisions = pend(); }  // the listener's end is gone
  auto ended = call("decide_pairing", R"({"allow":false})");
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "the pairing session has ended");
}

class FetchTimingsTest : public InvokeHandlerTest {
 protected:
  // Uses a real HTTP client against a local DevRelay and points the core's relay URL at it. relay
  // is a member, so it is already started when this body runs.
  FetchTimingsTest() {
    fx.core->http = make_http_client().value();
    fx.core->relay_url = relay->base_url();
  }
  // Queues one scripted answer for the relay's timings endpoint; requests with no script get the
  // relay's default.
  void reply(unsigned status, std::string body) {
    relay->timings().push_reply(devrelay::TimingsReply{.status = status, .body = std::move(body)});
  }
  std::unique_ptr<devrelay::DevRelay> relay = devrelay::DevRelay::start({}).value();
};

// Nine cases, one request each, which the final count confirms. An unscripted 404 becomes "relay
// debug off". Other statuses name their reason text, or "<unknown status code>" for 599. A 200
// body that lacks an array under "recent" gives an empty array. A body that is not JSON gives the
// parser's own error text.
TEST_F(FetchTimingsTest, AnswersTheLastTwentyEntriesOrTheRelaysRefusal) {
  json::Array entries;
  for (int i = 1; i <= 25; ++i) entries.push_back(json::Value::object({{"n", i}}));
  // Of 25 entries only the last 20 are kept, which are entries 6 through 25.
  json::Array last(entries.begin() + 5, entries.end());
  const std::string many = json::write(json::Value::object({{"recent", entries}}));

  struct Case {
    std::optional<std::pair<unsigned, std::string>> reply;  // none: unscripted (404)
    CommandResult expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::unexpected(std::string("relay debug off"))},
      {std::pair{503u, std::string("{}")},
       std::unexpected(std::string("relay answered 503 Service Unavailable"))},
      {std::pair{599u, std::string("{}")},
       std::unexpected(std::string("relay answered 599 <unknown status code>"))},
      {std::pair{200u, many}, json::Value(last)},
      {std::pair{200u, R"({"recent":[1,2]})"}, json::parse("[1,2]").value()},
      {std::pair{200u, "[]"}, json::Value::array()},
      {std::pair{200u, R"({"recent":null})"}, json::Value::array()},
      {std::pair{200u, R"({"other":[1]})"}, json::Value::array()},
      {std::pair{200u, "not json"},
       std::unexpected(
           HttpResponse{.status = 200, .headers = {}, .body = "not json"}.json().error().text)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply->second.substr(0, 40) : "unscripted");
    if (c.reply) reply(c.reply->first, c.reply->second);
    EXPECT_EQ(call("fetch_timings"), c.expected);
  }
  EXPECT_EQ(relay->timings().requests(), cases.size());
}

// A body one string longer than kTimingsMaxBytes fails with a non-empty read error, not with one
// of the "relay ..." status messages.
TEST_F(FetchTimingsTest, ReadsAtMostFourMebibytes) {
  reply(200, R"({"recent":[")" + std::string(kTimingsMaxBytes, 'x') + R"("]})");
  auto answer = call("fetch_timings");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), ::testing::Not(StartsWith("relay")));
  EXPECT_FALSE(answer.error().empty());
}

// Stopping the relay closes its port. A request to the same URL then fails with the "relay
// unreachable: " prefix.
TEST_F(FetchTimingsTest, AClosedPortIsUnreachable) {
  const std::string url = relay->base_url();
  relay.reset();
  fx.core->relay_url = url;
  auto answer = call("fetch_timings");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("relay unreachable: "));
}

// The services take the program's shell. show_paired and close_approval_code reach the tray and
// the away window. start_relay stores a link, whose first frame carries the stored device token.
TEST_F(InvokeHandlerTest, ThePairingServicesStartTheLinkShowThePhoneAndCloseTheCode) {
  auto relay = devrelay::DevRelay::start({}).value();
  fx.core->relay_url = relay->base_url();
  // A token must be present before start_relay, because the first frame sent is checked for it.
  fx.secrets->put("device_token", "tok");
  CoreLoopOptions loop;
  loop.runtime = &runtime;
  loop.refresh_improve = [] {};
  PairingServices services = program_pairing_services(shell, loop);
  EXPECT_EQ(services.shell, &shell);
  services.show_paired(std::string("Pixel"));
  services.close_approval_code();
  services.start_relay();
  EXPECT_TRUE(relay_link_stored(*fx.core));
  EXPECT_TRUE(relay->wait_for_frames(1, 10s));
  EXPECT_THAT(relay->frames()[0].text, HasSubstr(R"("device_token":"tok")"));
  EXPECT_THAT(fx.calls->calls(),
              ::testing::IsSupersetOf({"tray.status Paired", "away.close_approval_code"}));
  // As exit does: the link and the core loop it started end before the shell
  // they reach goes with the fixture (the loop may still be taking the
  // connection in).
  if (TaskHandle link = take_relay_link_for_exit(*fx.core); link.valid())
    fx.core->shell_tasks->add(link);
  EXPECT_TRUE(fx.core->shell_tasks->end_all(10s));
}

}  // namespace
}  // namespace zuli
