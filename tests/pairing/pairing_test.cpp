/*
 * Drives the desktop pairing flow against a PairingRelay. Each test starts a session through
 * request_pairing_session on the runtime, waits for the desktop's wait socket, and plays the phone
 * by sending frames on it. It then checks the events the headless shell recorded, the credentials
 * written to a PickyBackend, the frames the desktop sent back, and the captured logs. The Pairing
 * fixture wires Core and PairingServices to counters and a ManualClock, so reuse age and expiry
 * depend only on how far a test advances the clock. PairingOverTls repeats the flow over TLS with
 * generated certificates, and the PairingText tests call the parsing and address helpers directly.
 */
#include "pairing/pairing.hpp"

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "http/http_client.hpp"
#include "json/json.hpp"
#include "pairing_relay.hpp"
#include "pairing_routes.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/hang_bound.hpp"
#include "support/test_certificate.hpp"
#include "util/log.hpp"
#include "util/task_set.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <thread>

namespace zuli {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::PairingRelay;

// Bounds a hang only.
using test_support::kWait;

// A memory store whose writes fail for one entry name.
class PickyBackend final : public SecretBackend {
 public:
  CredentialRead read_secret(std::string_view name) override { return memory.read_secret(name); }
  // Only writes to the name held in failing return an error. Every other write, and all reads and
  // deletes, reach memory, so tests can inspect what was actually stored.
  CredentialWrite write_secret(std::string_view name, std::string_view value) override {
    if (failing && name == *failing) return std::unexpected(std::string("store is locked"));
    return memory.write_secret(name, value);
  }
  std::expected<bool, std::string> delete_secret(std::string_view name) override {
    return memory.delete_secret(name);
  }
  // The storage behind the backend; tests read it through peek and calls, and seed it with put.
  MemorySecretBackend memory;
  // nullopt lets every write through.
  std::optional<std::string> failing;
};

// Braces are doubled because fmt reads single braces as fields. The qr string embeds sid as given,
// without encoding, which the full-pairing test relies on.
std::string start_body(std::string_view sid = "s-1", std::string_view secret = "k1") {
  return fmt::format(
      R"({{"session_id":"{}","secret":"{}","expires_at_epoch":1700000300,"qr":"zuli://pair?s={}"}})",
      sid, secret, sid);
}

class Pairing : public ::testing::Test {
 protected:
  // The relay's TLS files; plain HTTP when none.
  virtual std::optional<devrelay::TlsFiles> relay_tls() { return std::nullopt; }

  // The relay URL gets a trailing slash. The service hooks only count relay starts and
  // approval-code closes and record shown names, so tests can assert on them. open_pairing_window
  // creates main before any test body runs, which the window test depends on.
  void SetUp() override {
    relay = std::make_unique<PairingRelay>(relay_tls());
    auto http = make_http_client();
    ASSERT_TRUE(http);
    core->relay_url = relay->base_url() + "/";
    core->http = *http;
    core->credentials = std::make_shared<CredentialStore>(backend);
    services.shell = &shell;
    services.runtime = &runtime;
    services.start_relay = [this] { ++relay_starts; };
    services.show_paired = [this](const std::optional<std::string>& name) {
      std::lock_guard g(lock);
      shown_paired.push_back(name.value_or("<none>"));
    };
    services.close_approval_code = [this] { ++approval_closes; };
    services.clock = clock;
    // Expiry is shown this long after a session ends, measured on the manual clock.
    // SocketEndWithoutVerdictExpiresTheSession asserts that the clock moved at least this far.
    services.expired_delay_ms = 50ms;
    open_pairing_window(shell);
  }

  // Each call runs on a fresh strand. A request that does not finish within kWait becomes the
  // error "no answer" instead of blocking the test.
  std::expected<json::Value, std::string> start() {
    auto answer = asio::co_spawn(runtime.make_strand(), request_pairing_session(core, services),
                                 asio::use_future);
    if (answer.wait_for(kWait) != std::future_status::ready)
      return std::unexpected(std::string("no answer"));
    return answer.get();
  }

  // The events sent to `main` so far, by name.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    // Returns only the event names, in the order the shell recorded them.
    for (const auto& act : shell.acts_of("event")) out.push_back(act.find("event")->as_string());
    return out;
  }
  std::optional<json::Value> wait_event(std::string_view name,
                                        std::chrono::milliseconds t = kWait) {
    // Matches the first recorded act that is an event with this name. A nullopt result means none
    // arrived within t.
    return shell.wait_for_act(
        [&](const json::Value& act) {
          const auto* event = act.find("event");
          return act.find("act")->as_string() == "event" && event && event->as_string() == name;
        },
        t);
  }
  // Polls, since wait_for_act's predicate runs under the shell's record lock.
  bool wait_event_count(std::size_t n) {
    return test_support::eventually([&] { return events().size() >= n; });
  }
  // The expiry waits on the clock: moves it in 10 ms steps until `n` events
  // have come; answers how far it moved.
  std::chrono::milliseconds advance_until_event_count(std::size_t n) {
    std::chrono::milliseconds moved{0};
    EXPECT_TRUE(test_support::eventually([&] {
      if (events().size() >= n) return true;
      clock->advance(10ms);
      moved += 10ms;
      return false;
    }));
    return moved;
  }
  bool wait_main_closed() {
    // Runs queued shell work on every try, so a window close requested by the pairing code can
    // take effect before the check.
    return test_support::eventually([&] {
      shell.run_pending();
      return !shell.window_exists("main");
    });
  }
  std::expected<void, std::string> decide(bool allow, std::optional<std::string> name) {
    return decide_pairing(*core, allow, std::move(name));
  }
  // Each try calls decide(false, nullopt), and the loop stops once that call is refused, meaning
  // no session accepts decisions any more. The result of eventually is ignored, so a timeout here
  // does not fail the test by itself.
  void await_session_end() {
    (void)test_support::eventually([&] { return !decide(false, std::nullopt); });
  }

  // Captures log records for the checks on warnings and on secrets kept out of logs.
  log::Capture logs;
  std::unique_ptr<PairingRelay> relay;
  HeadlessShell shell;
  std::shared_ptr<PickyBackend> backend = std::make_shared<PickyBackend>();
  std::shared_ptr<Core> core = std::make_shared<Core>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  PairingServices services;
  std::atomic<int> relay_starts{0};
  std::atomic<int> approval_closes{0};
  std::mutex lock;
  std::vector<std::string> shown_paired;
  // Last, so that its tasks end before anything they use goes.
  Runtime runtime;
};

// The session id and secret contain reserved characters, so the wait target shows
// percent-encoding: "s/1 &x" becomes s%2F1%20%26x and "k+=?#" becomes k%2B%3D%3F%23. The answer
// passed to the caller drops session_id and secret and renames expires_at_epoch to expires_at.
TEST_F(Pairing, FullPairingStoresCredentialsStartsTheLinkAndClosesMain) {
  relay->push_start_answer(200, start_body("s/1 &x", "k+=?#"));
  auto answer = start();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::write(*answer), R"({"qr":"zuli://pair?s=s/1 &x","expires_at":1700000300.0})");
  EXPECT_EQ(approval_closes, 1);
  ASSERT_TRUE(relay->wait_for_sockets(1, kWait));
  EXPECT_EQ(relay->wait_targets()[0], "/pair/wait/s%2F1%20%26x?k=k%2B%3D%3F%23");

  ASSERT_TRUE(relay->send(0, devrelay::pair_request_text("a@example.com", "Pixel")));
  auto request = wait_event("pair-request");
  ASSERT_TRUE(request);
  EXPECT_EQ(json::write(*request->find("payload")),
            R"({"email":"a@example.com","phone_name":"Pixel"})");

  // With allow false the name is not sent. The third decision shows that an empty name with allow
  // true is left out of the frame as well.
  ASSERT_TRUE(decide(false, "ignored"));
  EXPECT_EQ(relay->next_received(0, kWait), R"({"type":"decide","allow":false})");
  ASSERT_TRUE(decide(true, "Desk"));
  EXPECT_EQ(relay->next_received(0, kWait), R"({"type":"decide","allow":true,"name":"Desk"})");
  ASSERT_TRUE(decide(true, ""));
  EXPECT_EQ(relay->next_received(0, kWait), R"({"type":"decide","allow":true})");

  ASSERT_TRUE(relay->send(
      0, R"({"type":"pair_result","allowed":true,"device_id":"d-9","device_token":"tok-secret"})"));
  ASSERT_TRUE(wait_event("paired"));
  EXPECT_TRUE(wait_main_closed());
  EXPECT_EQ(backend->memory.peek("device_token"), "tok-secret");
  EXPECT_EQ(backend->memory.peek("device_id"), "d-9");
  EXPECT_EQ(backend->memory.peek("phone_name"), "Pixel");
  EXPECT_EQ(relay_starts, 1);
  {
    std::lock_guard g(lock);
    EXPECT_EQ(shown_paired, std::vector<std::string>{"Pixel"});
  }
  // The session is cleared from core once paired, but its listener may still be ending;
  // await_session_end waits for that before the "ended" message is checked.
  EXPECT_FALSE(core->pairing_session.value.has_value());
  EXPECT_EQ(events(), (std::vector<std::string>{"pair-request", "paired"}));

  await_session_end();
  EXPECT_EQ(decide(true, "Desk"), std::unexpected(std::string("the pairing session has ended")));

  EXPECT_TRUE(logs.contains("pairing session s/1 &x started"));
  // Neither the device token nor the session secret may appear in any captured record.
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.text.find("tok-secret"), std::string::npos) << record.text;
    EXPECT_EQ(record.text.find("k+=?#"), std::string::npos) << record.text;
  }
}

// Quitting while the pairing window waits for a phone: the session's listener
// is one of the shell's tasks, so exit ends it (and closes its wait socket)
// before the shell goes.
TEST_F(Pairing, ExitEndsAWaitingSessionWithTheShellsTasks) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(relay->wait_for_sockets(1, kWait));
  // At this point the session's listener is the only task the shell holds.
  EXPECT_EQ(core->shell_tasks->size(), 1u);
  EXPECT_TRUE(core->shell_tasks->end_all(kWait));
  EXPECT_TRUE(relay->wait_closed(0, kWait));
  EXPECT_EQ(decide(true, std::nullopt).error(), "the pairing session has ended");
}

// A denied result writes nothing, even when it carries a device_token, and leaves main open.
TEST_F(Pairing, DeniedPairingStoresNothing) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(relay->wait_for_sockets(1, kWait));
  ASSERT_TRUE(
      relay->send(0, R"({"type":"pair_request","email":"a@example.com","phone_name":"Pixel"})"));
  ASSERT_TRUE(wait_event("pair-request"));
  ASSERT_TRUE(relay->send(0, R"({"type":"pair_result","allowed":false,"device_token":"t"})"));
  ASSERT_TRUE(wait_event("pair-denied"));
  EXPECT_FALSE(core->pairing_session.value.has_value());
  EXPECT_EQ(backend->memory.calls().writes, 0);
  EXPECT_EQ(relay_starts, 0);
  EXPECT_TRUE(shell.window_exists("main"));
}

TEST_F(Pairing, SocketEndWithoutVerdictExpiresTheSession) {
  // close and drop end an opened socket from the relay side. refuse makes the relay reject the
  // upgrade with 403, and only that case logs a warning, as the check after the loop asserts.
  for (std::string how : {"close", "drop", "refuse"}) {
    SCOPED_TRACE(how);
    // Runs pending shell work first, so events from the previous round are counted in before.
    shell.run_pending();
    const auto before = events().size();
    if (how == "refuse") relay->refuse_next_wait(403);
    clock->advance(60s);  // the previous session may not be reused
    // Sockets from earlier rounds keep their indices, so this round's socket is number sockets.
    const auto sockets = relay->wait_targets().size();
    ASSERT_TRUE(start());
    ASSERT_TRUE(relay->wait_for_sockets(sockets + 1, kWait));
    if (how == "close") {
      ASSERT_TRUE(relay->close(sockets));
    } else if (how == "drop") {
      ASSERT_TRUE(relay->drop(sockets));
    }
    // The clock must pass the whole delay after the end before the expiry shows.
    EXPECT_GE(advance_until_event_count(before + 1), 50ms);
    EXPECT_EQ(events().back(), "pair-expired");
    await_session_end();
  }
  // Exactly one warning across all three rounds, from the refused handshake.
  EXPECT_EQ(logs.texts(log::Level::warn, "zuli_desktop_lib::pairing"),
            std::vector<std::string>{"pair wait handshake failed: HTTP 403 Forbidden"});
}

// A session is reused while it is under 50 s old and no phone has touched it. At 49 s the same
// answer returns without a second /pair/start; one more second makes it too old.
TEST_F(Pairing, ReusesAnUntouchedSessionAndReplacesOthers) {
  auto first = start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(relay->wait_for_sockets(1, kWait));
  clock->advance(49s);
  auto again = start();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(relay->start_count(), 1);

  // A stored token does not matter while the session can be reused...
  backend->memory.put("device_token", "old");
  core->credentials = std::make_shared<CredentialStore>(backend);  // caches that see it
  EXPECT_TRUE(start());
  EXPECT_EQ(relay->start_count(), 1);
  // ...but once it is too old, the session is dropped and the desktop is paired.
  clock->advance(1s);
  // Once reuse is impossible, the stored token stops a new session. The old session is dropped:
  // its socket closes and decide finds no pairing.
  EXPECT_EQ(start(), std::unexpected(std::string("already paired")));
  EXPECT_EQ(relay->start_count(), 1);
  ASSERT_TRUE(relay->wait_closed(0, kWait));
  EXPECT_EQ(decide(true, "x"), std::unexpected(std::string("no pairing in progress")));
  (void)backend->memory.delete_secret("device_token");

  // A phone's request makes the session unusable for reuse at once.
  core->credentials = std::make_shared<CredentialStore>(backend);
  // The relay's default answers are numbered by request, so this is s-2 on socket index 1.
  ASSERT_TRUE(start());
  ASSERT_TRUE(relay->wait_for_sockets(2, kWait));
  ASSERT_TRUE(
      relay->send(1, R"({"type":"pair_request","email":"a@example.com","phone_name":"Pixel"})"));
  ASSERT_TRUE(wait_event("pair-request"));
  auto third = start();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->find("qr")->as_string(), "zuli://pair?s=s-3");
  EXPECT_EQ(relay->start_count(), 3);
  ASSERT_TRUE(relay->wait_closed(1, kWait));  // the older socket is closed by the desktop
  // The replaced sessions say nothing: once their listeners have ended (only
  // the third one is left), no word of theirs can come any more.
  ASSERT_TRUE(test_support::eventually([&] { return core->shell_tasks->size() == 1; }));
  // The only event is the pair-request from the replaced session; the third session has sent
  // nothing.
  EXPECT_EQ(events(), std::vector<std::string>{"pair-request"});
  // The decision goes to the third session, whose socket has index 2.
  EXPECT_TRUE(decide(true, "Desk"));
  ASSERT_TRUE(relay->wait_for_sockets(3, kWait));
  EXPECT_EQ(relay->next_received(2, kWait), R"({"type":"decide","allow":true,"name":"Desk"})");
}

// The 100 ms delay keeps the first /pair/start in flight while the second request arrives. Both
// must get the same answer from a single request.
TEST_F(Pairing, ConcurrentStartsMakeOneSession) {
  relay->push_start_answer(200, start_body("s-slow"), 100ms);
  auto spawn = [&] {
    return asio::co_spawn(runtime.make_strand(), request_pairing_session(core, services),
                          asio::use_future);
  };
  auto first = spawn();
  auto second = spawn();
  ASSERT_EQ(first.wait_for(kWait), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kWait), std::future_status::ready);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(relay->start_count(), 1u);
}

// Each case advances 60 s, so no earlier session is reused and a fresh /pair/start is sent. Errors
// are matched as prefixes, so the case ending in "error decoding response body: " accepts any
// parser detail. The accepted cases show that extra fields, a fractional expiry and a four-element
// array in field order are all allowed.
TEST_F(Pairing, StartAnswersThatAreRefusedOrMalformed) {
  struct Case {
    unsigned status;
    std::string body;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {404, "{}", "/pair/start answered 404 Not Found"},
      {503, "", "/pair/start answered 503 Service Unavailable"},
      {200, R"({"session_id":"s","secret":"k","expires_at_epoch":1})",
       "bad /pair/start response: error decoding response body: missing field `qr`"},
      {200, R"({"session_id":"s","secret":"k","expires_at_epoch":"1","qr":"q"})",
       "bad /pair/start response: error decoding response body: invalid type: string \"1\", "
       "expected f64"},
      {200, R"({"session_id":"s","session_id":"s","secret":"k","expires_at_epoch":1,"qr":"q"})",
       "bad /pair/start response: error decoding response body: duplicate field `session_id`"},
      {200, "not json", "bad /pair/start response: error decoding response body: "},
      {200, R"({"extra":[1],"session_id":"s","secret":"k","expires_at_epoch":1.5,"qr":"q"})", ""},
      {200, R"(["s","k",2,"q"])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    clock->advance(60s);
    relay->push_start_answer(c.status, c.body);
    auto answer = start();
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->find("qr")->as_string(), "q");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    }
  }
  // A connection that cannot be made is reported with the "relay unreachable: " prefix.
  core->relay_url = "http://127.0.0.1:1";
  clock->advance(60s);
  auto unreachable = start();
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("relay unreachable: ")) << unreachable.error();
}

// A missing or empty token, a missing id, or a failing device_id write each expires the session
// instead of pairing. Each logs one warning under commands and leaves none of the three entries
// stored, not even those that could be written.
TEST_F(Pairing, AllowedResultThatCannotBeStoredExpiresAndRollsBack) {
  struct Case {
    std::string result;
    std::optional<std::string> failing;
    std::string warning;
  };
  const Case cases[] = {
      {R"({"type":"pair_result","allowed":true,"device_id":"d"})", std::nullopt,
       "could not save the pairing: allowed pair_result carried no device token"},
      {R"({"type":"pair_result","allowed":true,"device_id":"d","device_token":""})", std::nullopt,
       "could not save the pairing: allowed pair_result carried no device token"},
      {R"({"type":"pair_result","allowed":true,"device_token":"t"})", std::nullopt,
       "could not save the pairing: allowed pair_result carried no device id"},
      {R"({"type":"pair_result","allowed":true,"device_id":"d","device_token":"t"})", "device_id",
       "could not save the pairing: store is locked"},
  };
  // Each case opens one more wait socket, so its index equals the number of cases already run.
  std::size_t socket = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    logs.clear();
    backend->failing = c.failing;
    // Moves past the reuse window, so the case's start makes a new session.
    clock->advance(60s);
    shell.run_pending();
    const auto before = events().size();
    ASSERT_TRUE(start());
    ASSERT_TRUE(relay->wait_for_sockets(socket + 1, kWait));
    ASSERT_TRUE(relay->send(
        socket, R"({"type":"pair_request","email":"a@example.com","phone_name":"Pixel"})"));
    ASSERT_TRUE(relay->send(socket, c.result));
    // The first new event is the pair-request; after the failed result, the expiry only appears
    // once the clock moves.
    ASSERT_TRUE(wait_event_count(before + 1));
    advance_until_event_count(before + 2);
    EXPECT_EQ(events().back(), "pair-expired");
    EXPECT_EQ(logs.texts(log::Level::warn, "zuli_desktop_lib::commands"),
              std::vector<std::string>{c.warning});
    EXPECT_FALSE(backend->memory.peek("device_token"));
    EXPECT_FALSE(backend->memory.peek("device_id"));
    EXPECT_FALSE(backend->memory.peek("phone_name"));
    EXPECT_FALSE(core->pairing_session.value.has_value());
    EXPECT_EQ(relay_starts, 0);
    EXPECT_TRUE(shell.window_exists("main"));
    ++socket;
  }
}

TEST_F(Pairing, DecisionWithoutSession) {
  EXPECT_EQ(decide(true, "x"), std::unexpected(std::string("no pairing in progress")));
}

// SetUp already created main once. Reopening it while hidden and minimized creates nothing new,
// and only unminimizes, shows and focuses it, in that order.
TEST_F(Pairing, OpenPairingWindowCreatesMainOnceThenShowsIt) {
  const auto created = shell.acts_of("window_created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(
      json::write(created[0]),
      R"({"act":"window_created","label":"main","title":"Zuli","url":"index.html","width":440.0,"height":640.0,"visible":true})");
  ASSERT_TRUE(shell.hide_window("main"));
  shell.set_window_minimized("main", true);
  const auto before = shell.act_kinds().size();
  open_pairing_window(shell);
  EXPECT_EQ(shell.acts_of("window_created").size(), 1u);
  EXPECT_TRUE(shell.window_visible("main"));
  EXPECT_FALSE(shell.window_minimized("main"));
  auto kinds = shell.act_kinds();
  // Drops the acts recorded before the reopen, so only the reopen's own acts are compared.
  kinds.erase(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"window_unminimized", "window_shown", "window_focused"}));
}

// The same flow over https and wss, the relay's certificate checked.
class PairingOverTls : public Pairing {
 protected:
  static void SetUpTestSuite() {
    dir_ =
        std::filesystem::temp_directory_path() / ("zuli-pairing-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    relay_cert_ = test::make_test_certificate(dir_, "relay", "IP:127.0.0.1,DNS:localhost");
    other_cert_ = test::make_test_certificate(dir_, "other", "IP:127.0.0.1,DNS:localhost");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  std::optional<devrelay::TlsFiles> relay_tls() override {
    return devrelay::TlsFiles{relay_cert_.cert_pem.string(), relay_cert_.key_pem.string()};
  }
  // SSL_CERT_FILE is set before Pairing::SetUp builds the HTTP client, so that client trusts the
  // relay's certificate.
  void SetUp() override {
    ::setenv("SSL_CERT_FILE", relay_cert_.cert_pem.c_str(), 1);
    Pairing::SetUp();
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  static inline std::filesystem::path dir_;
  static inline test::TestCertificate relay_cert_, other_cert_;
};

TEST_F(PairingOverTls, PairsWithATrustedRelayOnly) {
  ASSERT_TRUE(relay->base_url().starts_with("https://"));
  ASSERT_TRUE(start());
  ASSERT_TRUE(relay->wait_for_sockets(1, kWait));
  ASSERT_TRUE(relay->send(0, devrelay::pair_request_text("a@example.com", "Pixel")));
  ASSERT_TRUE(wait_event("pair-request"));
  ASSERT_TRUE(decide(true, "Desk"));
  EXPECT_EQ(relay->next_received(0, kWait), R"({"type":"decide","allow":true,"name":"Desk"})");
  ASSERT_TRUE(relay->send(0, devrelay::pair_result_text(true, "d-1", "t-1")));
  ASSERT_TRUE(wait_event("paired"));
  EXPECT_EQ(backend->memory.peek("device_token"), "t-1");

  ::setenv("SSL_CERT_FILE", other_cert_.cert_pem.c_str(), 1);
  auto untrusting = make_http_client();
  ASSERT_TRUE(untrusting);
  core->http = *untrusting;
  core->credentials = std::make_shared<CredentialStore>(std::make_shared<MemorySecretBackend>());
  clock->advance(60s);
  auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "relay unreachable: tls handshake failed: certificate verify failed"))
      << refused.error();
}

// Object fields may come in any order, with extra fields and a negative expiry allowed. The array
// form must have exactly four elements, ordered session_id, secret, expires_at_epoch, qr.
TEST(PairingText, StartResponseForms) {
  auto read = [](std::string_view text) { return read_start_response(*json::parse(text)); };
  auto ok = read(R"({"qr":"q","expires_at_epoch":-5,"secret":"k","session_id":"s","x":null})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->session_id, "s");
  EXPECT_EQ(ok->secret, "k");
  EXPECT_EQ(ok->expires_at_epoch, -5.0);
  EXPECT_EQ(ok->qr, "q");
  EXPECT_EQ(read(R"(["s","k",1])").error(),
            "invalid length 3, expected struct StartResponse with 4 elements");
  EXPECT_EQ(read(R"(["s",1,1,"q"])").error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read(R"({"session_id":null,"secret":"k","expires_at_epoch":1,"qr":"q"})").error(),
            "invalid type: null, expected a string");
  EXPECT_EQ(read("true").error(), "invalid type: boolean `true`, expected struct StartResponse");
}

// relay_ws_base maps http and https to ws and wss and strips trailing slashes, but leaves other
// schemes, including upper-case ones, unchanged. percent_encode keeps letters, digits and -._~ and
// encodes every other byte, so é becomes its two UTF-8 bytes.
TEST(PairingText, Addresses) {
  EXPECT_EQ(relay_ws_base("https://relay->example//"), "wss://relay->example");
  EXPECT_EQ(relay_ws_base("http://127.0.0.1:9"), "ws://127.0.0.1:9");
  EXPECT_EQ(relay_ws_base("HTTPS://relay->example"), "HTTPS://relay->example");
  EXPECT_EQ(percent_encode("aZ09-._~ /?&=#%+é"), "aZ09-._~%20%2F%3F%26%3D%23%25%2B%C3%A9");
  EXPECT_EQ(pairing_wait_address("wss://r", "s 1", "k&x=1"), "wss://r/pair/wait/s%201?k=k%26x%3D1");
}

}  // namespace
}  // namespace zuli
