// The relay link end to end against devrelay on loopback. Its deadlines are
// the program's own, measured on a manual clock that the tests move.
#include "connection/relay_link.hpp"

#include "devrelay.hpp"
#include "support/hang_bound.hpp"
#include "util/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace zuli {
namespace {

using namespace std::chrono_literals;
using devrelay::Script;
using devrelay::Step;

constexpr std::string_view kLinkTarget = "zuli_desktop_lib::connection";
// Bounds a hang only: every wait below ends at an event well before it.
using test_support::kWait;
constexpr auto kSlowWait = 120s;

std::string type_of(const RelayEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, RelayEvent::Connected>) {
          return "Connected(" + e.user_id + ")";
        } else if constexpr (std::is_same_v<E, RelayEvent::Message>) {
          return "Message(" + std::string(protocol::message_type_name(e.message)) + ")";
        } else {
          return "Disconnected(" + detail::format_relay_code(e.code) + "," +
                 (e.retrying ? "retrying" : "stop") + ")";
        }
      },
      event.value);
}

std::string utt_started(const std::string& id) {
  return R"({"type":"utt_started","utt_id":")" + id + R"("})";
}

// A loopback listener whose accept queue is full: a connect to it sends its
// SYN and waits for an answer that never comes.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), length), 0);
  }
  ~FullListener() {
    ::close(filler_);
    ::close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Whether a connection to this listener waits for its SYN's answer.
  bool connect_pending() const {
    std::ifstream table("/proc/net/tcp");
    const std::string remote = fmt::format("0100007F:{:04X}", port_);
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, peer, state;
      fields >> slot >> local >> peer >> state;
      if (peer == remote && state == "02") return true;  // SYN_SENT
    }
    return false;
  }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// Holds the link at its name lookup until released. Like the system's lookup
// it does not hear an abort: one that comes meanwhile ends the connect at its
// next step.
class LookupHold {
 public:
  LookupHold() {
    auto [entered_tx, entered_rx] = unbounded_channel<int>();
    auto [release_tx, release_rx] = unbounded_channel<int>();
    entered_tx_ = std::move(entered_tx);
    entered_rx_ = std::move(entered_rx);
    release_tx_ = std::move(release_tx);
    release_rx_ = std::make_shared<Receiver<int>>(std::move(release_rx));
  }

  RelayLookupHook hook() const {
    return [entered = entered_tx_, release = release_rx_]() -> Task<void> {
      entered.try_send(1);
      (void)co_await release->async_recv(boost::asio::bind_cancellation_slot(
          boost::asio::cancellation_slot(), boost::asio::use_awaitable));
    };
  }
  // Whether the link has reached its lookup (the bound only catches a hang).
  bool entered() { return entered_rx_.recv_for(test_support::kWait).has_value(); }
  void release() { release_tx_.try_send(1); }

 private:
  Sender<int> entered_tx_;
  Receiver<int> entered_rx_;
  Sender<int> release_tx_;
  std::shared_ptr<Receiver<int>> release_rx_;
};

class RelayLinkTest : public ::testing::Test {
 protected:
  struct Link {
    Sender<protocol::Message> outbox;
    Receiver<RelayEvent> events;
    OwnedTask task;
  };

  void SetUp() override {
    auto started = devrelay::DevRelay::start({});
    ASSERT_TRUE(started) << started.error();
    relay = std::move(*started);
  }

  // The program's own deadlines, on the test's clock.
  RelayTimings timings() const {
    RelayTimings t;
    t.clock = clock;
    return t;
  }

  Link start_link(const std::string& base) { return start_link(base, timings()); }
  Link start_link(const std::string& base, RelayTimings timings, std::string token = kToken,
                  RelayLookupHook lookup_hook = {}) {
    auto [out_tx, out_rx] = unbounded_channel<protocol::Message>();
    auto [ev_tx, ev_rx] = unbounded_channel<RelayEvent>();
    TaskHandle task = rt.spawn(relay_connection_loop(relay_ws_base(base) + "/ws", std::move(token),
                                                     timings, std::move(ev_tx), std::move(out_rx),
                                                     std::move(lookup_hook)));
    return Link{std::move(out_tx), std::move(ev_rx), OwnedTask(task)};
  }

  // The link's events have ended: its task finished and sent nothing more.
  static void expect_no_more_events(Link& link, std::chrono::seconds bound) {
    auto event = link.events.recv_for(bound);
    ASSERT_FALSE(event.has_value()) << "an event came: " << type_of(*event);
    EXPECT_EQ(event.error(), RecvError::closed);
  }

  // The next `count` events, as short texts; fewer when they do not come in time.
  static std::vector<std::string> next_events(Link& link, std::size_t count) {
    std::vector<std::string> out;
    while (out.size() < count) {
      auto event = link.events.recv_for(kWait);
      if (!event) break;
      out.push_back(type_of(*event));
    }
    return out;
  }

  bool wait_for_log(std::string_view text) {
    return test_support::eventually([&] { return capture.contains(text); });
  }

  // The loop announces each retry once its wait has begun: the clock then
  // moves by exactly the announced delay.
  // A line may repeat: each call waits for one more of it than the last call saw.
  void retry_after(const std::string& line, std::chrono::milliseconds delay) {
    const std::size_t seen = ++retries_seen[line];
    ASSERT_TRUE(test_support::eventually([&] {
      const auto info = lines(log::Level::info);
      return static_cast<std::size_t>(std::count(info.begin(), info.end(), line)) >= seen;
    })) << line;
    clock->advance(delay);
  }

  std::vector<std::string> lines(log::Level level) { return capture.texts(level, kLinkTarget); }

  void TearDown() override {
    for (const auto& record : capture.records()) {
      EXPECT_EQ(record.text.find(kToken), std::string::npos) << "token in a log line";
      EXPECT_NE(record.level, log::Level::error);
    }
  }

  static constexpr const char* kToken = "tok-4f9a-secret";
  log::Capture capture;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::map<std::string, std::size_t> retries_seen;
  Runtime rt{Runtime::Options{.worker_threads = 2, .blocking_threads = 1, .name = "link"}};
  std::unique_ptr<devrelay::DevRelay> relay;
};

TEST_F(RelayLinkTest, SaysHelloWithOnlyTheStandardHeadersThenConnects) {
  Link link = start_link(relay->base_url() + "/");
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Connected(user-1)"}));
  auto frames = relay->frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].text,
            std::string(R"({"type":"hello","role":"desktop","app_version":"0.3.43",)") +
                R"("device_token":")" + kToken + R"("})");
  auto handshakes = relay->handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].target, "/ws");
  std::vector<std::string> names;
  for (const auto& [name, value] : handshakes[0].headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key",
                                             "Sec-WebSocket-Version", "Upgrade"}));
  EXPECT_EQ(*handshakes[0].header("host"), "127.0.0.1:" + std::to_string(relay->port()));
}

TEST_F(RelayLinkTest, MessagesBeforeTheWelcomeComeAheadOfConnectedInOrder) {
  relay->push_script(
      Script::of({Step::wait_frames(1), Step::send(utt_started("a")),
                  Step::send(R"({"type":"user_cancel","utt_id":"a"})"), Step::welcome("u9"),
                  Step::send(utt_started("b")),
                  Step::send(R"({"type":"welcome","role":"desktop","user_id":"x"})")}));
  Link link = start_link(relay->base_url());
  EXPECT_EQ(
      next_events(link, 5),
      (std::vector<std::string>{"Message(utt_started)", "Message(user_cancel)", "Connected(u9)",
                                "Message(utt_started)", "Message(welcome)"}));
}

TEST_F(RelayLinkTest, BackOffDoublesToItsCapAndStartsAgainAfterAWelcome) {
  Script refuse = Script::refusing(503);
  for (int i = 0; i < 6; ++i) relay->push_script(refuse);
  relay->push_script(Script::of({Step::wait_frames(1), Step::welcome("u"), Step::close(1000)}));
  relay->push_script(refuse);
  relay->push_script(Script::hanging());
  Link link = start_link(relay->base_url());
  const std::pair<const char*, std::chrono::milliseconds> refused[] = {
      {"retry 1 in 500ms", 500ms}, {"retry 2 in 1s", 1s}, {"retry 3 in 2s", 2s},
      {"retry 4 in 4s", 4s},       {"retry 5 in 8s", 8s}, {"retry 6 in 8s", 8s}};
  std::size_t connections = 0;
  for (const auto& [retry, delay] : refused) {
    EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Disconnected(None,retrying)"}));
    EXPECT_EQ(relay->connections(), ++connections);
    retry_after(std::string("relay disconnected (code None); ") + retry, delay);
  }
  EXPECT_EQ(next_events(link, 2),
            (std::vector<std::string>{"Connected(u)", "Disconnected(Some(1000),retrying)"}));
  retry_after("relay disconnected (code Some(1000)); retry 1 in 500ms", 500ms);
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Disconnected(None,retrying)"}));
  retry_after("relay disconnected (code None); retry 2 in 1s", 1s);
  ASSERT_TRUE(relay->wait_for_connections(9, kWait));
  EXPECT_EQ(lines(log::Level::info).size(), 8u);
  auto warn = lines(log::Level::warn);
  ASSERT_GE(warn.size(), 7u);
  EXPECT_EQ(warn[0], "relay connect failed: http");
}

struct RefusalCase {
  std::uint16_t code;
  bool after_welcome;
};

class RelayRefusalTest : public RelayLinkTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RelayRefusalTest, RefusalCodeStopsTheLinkForGood) {
  const auto [code, after_welcome] = GetParam();
  Script script;
  script.steps = {Step::wait_frames(1)};
  if (after_welcome) script.steps.push_back(Step::welcome("u"));
  script.steps.push_back(Step::close(code));
  relay->push_script(script);
  Link link = start_link(relay->base_url());
  std::vector<std::string> expected;
  if (after_welcome) expected.push_back("Connected(u)");
  expected.push_back("Disconnected(Some(" + std::to_string(code) + "),stop)");
  EXPECT_EQ(next_events(link, expected.size()), expected);
  EXPECT_TRUE(link.task.handle().wait_for(kWait));
  expect_no_more_events(link, 1s);
  EXPECT_EQ(lines(log::Level::info),
            (std::vector<std::string>{"relay connection stopped (code Some(" +
                                      std::to_string(code) + "))"}));
  EXPECT_EQ(relay->connections(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Codes, RelayRefusalTest,
                         ::testing::Values(RefusalCase{4401, false}, RefusalCase{4401, true},
                                           RefusalCase{4410, false}, RefusalCase{4410, true}));

TEST_F(RelayLinkTest, SilenceAfterTheWelcomeEndsTheConnectionButPingsKeepItAlive) {
  relay->push_script(Script::of({Step::wait_frames(1), Step::welcome("u")}));
  relay->push_script(Script::hanging());
  Link link = start_link(relay->base_url());
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Connected(u)"}));
  clock->advance(30s);
  // The desktop answers the ping as it reads it, so its pong shows that the
  // ping has reached the link.
  ASSERT_TRUE(relay->act(Step::ping()));
  ASSERT_TRUE(test_support::eventually([&] { return relay->pongs() == 1; }));
  clock->advance(30s);  // a minute after the welcome, half a minute after the ping
  ASSERT_TRUE(relay->act(Step::send(utt_started("late"))));
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Message(utt_started)"}));
  EXPECT_TRUE(lines(log::Level::warn).empty());
  clock->advance(45s);
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Disconnected(None,retrying)"}));
  EXPECT_EQ(lines(log::Level::warn),
            (std::vector<std::string>{"relay silent for 45s; treating the connection as dead"}));
}

// The relay stops reading while a frame is on its way to it: the write never
// ends, yet the silence deadline still ends the connection, and the link
// connects again.
TEST_F(RelayLinkTest, SilenceEndsTheConnectionWhileAWriteIsStuck) {
  Script deaf_welcoming = Script::of({Step::welcome("u")});
  deaf_welcoming.deaf = true;
  relay->push_script(deaf_welcoming);
  Link link = start_link(relay->base_url());
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Connected(u)"}));
  // Far more than the loopback socket buffers hold. Once the outbox is empty
  // the link has taken the message: it is writing it.
  link.outbox.try_send(protocol::UttEnd{std::string(32 * 1024 * 1024, 'x')});
  ASSERT_TRUE(test_support::eventually([&] { return link.outbox.size() == 0; }, kSlowWait));
  clock->advance(45s);
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Disconnected(None,retrying)"}));
  EXPECT_EQ(lines(log::Level::warn),
            (std::vector<std::string>{"relay silent for 45s; treating the connection as dead"}));
  retry_after("relay disconnected (code None); retry 1 in 500ms", 500ms);
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Connected(user-1)"}));
}

TEST_F(RelayLinkTest, HelloDeadlineHoldsEvenWhileFramesArrive) {
  relay->push_script(Script::of({Step::wait_frames(1)}));
  relay->push_script(Script::hanging());
  Link link = start_link(relay->base_url());
  ASSERT_TRUE(relay->wait_for_frames(1, kWait));  // the hello
  // Frames before the welcome reach the queue but do not move the deadline.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(relay->act(Step::send(utt_started(std::to_string(i)))));
    EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Message(utt_started)"}));
    clock->advance(i < 3 ? 3s : 1s);
  }
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Disconnected(None,retrying)"}));
  EXPECT_EQ(lines(log::Level::warn),
            (std::vector<std::string>{"relay did not answer hello in time"}));
}

TEST_F(RelayLinkTest, UnparseableFramesAreLoggedByCategoryAndTheLinkStays) {
  relay->push_script(Script::of(
      {Step::wait_frames(1), Step::welcome("u"), Step::send("not json"),
       Step::send(R"({"type":"no_such"})"), Step::send(R"({"type":"utt_started")"),
       Step::send(R"({"type":"utt_started","utt_id":7})"), Step::send(utt_started("ok"))}));
  Link link = start_link(relay->base_url());
  EXPECT_EQ(next_events(link, 2),
            (std::vector<std::string>{"Connected(u)", "Message(utt_started)"}));
  EXPECT_EQ(lines(log::Level::warn),
            (std::vector<std::string>{"ignoring unparseable relay frame (8 bytes, Syntax)",
                                      "ignoring unparseable relay frame (18 bytes, Data)",
                                      "ignoring unparseable relay frame (21 bytes, Eof)",
                                      "ignoring unparseable relay frame (33 bytes, Data)"}));
  EXPECT_EQ(relay->open_connections(), 1u);
}

TEST_F(RelayLinkTest, OutboxSendsOnlyWhatIsQueuedAfterTheWelcomeInOrder) {
  // The relay welcomes only when told, after the test has queued "before".
  relay->push_script(Script::of({Step::wait_frames(1)}));
  Link link = start_link(relay->base_url());
  ASSERT_TRUE(relay->wait_for_frames(1, kWait));  // the hello
  link.outbox.try_send(protocol::UttEnd{"before"});
  ASSERT_TRUE(relay->act(Step::welcome("u")));
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Connected(u)"}));
  for (const char* id : {"a", "b", "c"}) link.outbox.try_send(protocol::UttEnd{id});
  ASSERT_TRUE(relay->wait_for_frames(4, kWait));
  auto frames = relay->frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1].text, R"({"type":"utt_end","utt_id":"a"})");
  EXPECT_EQ(frames[2].text, R"({"type":"utt_end","utt_id":"b"})");
  EXPECT_EQ(frames[3].text, R"({"type":"utt_end","utt_id":"c"})");
}

TEST_F(RelayLinkTest, OversizeMessageEndsTheConnectionAndTheLinkRetries) {
  std::string big =
      R"({"type":"utt_started","utt_id":")" + std::string(kRelayMaxMessageBytes, 'x') + R"("})";
  relay->push_script(Script::of({Step::wait_frames(1), Step::welcome("u1"), Step::send(big)}));
  Link link = start_link(relay->base_url());
  EXPECT_EQ(next_events(link, 2),
            (std::vector<std::string>{"Connected(u1)", "Disconnected(None,retrying)"}));
  retry_after("relay disconnected (code None); retry 1 in 500ms", 500ms);
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Connected(user-1)"}));
  EXPECT_EQ(lines(log::Level::warn), (std::vector<std::string>{"relay read failed: other"}));
}

TEST_F(RelayLinkTest, DroppedConnectionAndUnreachableRelayRetryWithoutAReadError) {
  relay->push_script(Script::of({Step::wait_frames(1), Step::welcome("u"), Step::drop()}));
  Link link = start_link(relay->base_url());
  EXPECT_EQ(next_events(link, 2),
            (std::vector<std::string>{"Connected(u)", "Disconnected(None,retrying)"}));
  retry_after("relay disconnected (code None); retry 1 in 500ms", 500ms);
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Connected(user-1)"}));
  EXPECT_TRUE(lines(log::Level::warn).empty());

  // Nothing listens on the port of a relay that is gone.
  const std::string gone = relay->base_url();
  relay.reset();
  Link unreachable = start_link(gone);
  EXPECT_EQ(next_events(unreachable, 1), (std::vector<std::string>{"Disconnected(None,retrying)"}));
  EXPECT_TRUE(wait_for_log("relay connect failed: io"));
}

TEST_F(RelayLinkTest, HangingHandshakeTimesOut) {
  relay->push_script(Script::hanging());
  Link link = start_link(relay->base_url());
  ASSERT_TRUE(relay->wait_for_connections(1, kWait));
  clock->advance(10s);
  EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Disconnected(None,retrying)"}));
  EXPECT_EQ(lines(log::Level::warn), (std::vector<std::string>{"relay connect timed out"}));
}

// The relay closes with 4410 right after its welcome while the desktop keeps
// writing: whether the reader or a failing write notices the end first, the
// close code decides and the link stops.
TEST_F(RelayLinkTest, CloseCodeWinsOverAWriteThatFailsAfterIt) {
  for (int round = 0; round < 10; ++round) {
    relay->push_script(Script::of({Step::wait_frames(1), Step::welcome("u"), Step::close(4410)}));
    Link link = start_link(relay->base_url());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int i = 0; !stop.load(); ++i) {
        link.outbox.try_send(protocol::UttEnd{"w" + std::to_string(i)});
        if (i % 16 == 0) std::this_thread::yield();
      }
    });
    auto events = next_events(link, 2);
    stop.store(true);
    writer.join();
    ASSERT_EQ(events, (std::vector<std::string>{"Connected(u)", "Disconnected(Some(4410),stop)"}))
        << "round " << round;
    EXPECT_TRUE(link.task.handle().wait_for(kWait));
    expect_no_more_events(link, kWait);
  }
  EXPECT_EQ(relay->handshakes().size(), 10u);
}

// The relay sends its close frame and then holds the TCP connection open
// without answering: the code is not lost to a closing handshake that never
// ends, and the connection ends at once (the deadlines are a minute away).
TEST_F(RelayLinkTest, CloseFrameEndsTheConnectionAtOnceWhileTheRelayHoldsTheSocket) {
  struct Case {
    bool after_welcome;
    std::uint16_t code;
    std::vector<std::string> events;
    std::string info;
  };
  const Case cases[] = {
      {true,
       4410,
       {"Connected(u)", "Disconnected(Some(4410),stop)"},
       "relay connection stopped (code Some(4410))"},
      {false,
       4401,
       {"Disconnected(Some(4401),stop)"},
       "relay connection stopped (code Some(4401))"},
      {true,
       1001,
       {"Connected(u)", "Disconnected(Some(1001),retrying)"},
       "relay disconnected (code Some(1001)); retry 1 in 500ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    capture.clear();
    Script script = Script::of({Step::wait_frames(1)});
    if (c.after_welcome) script.steps.push_back(Step::welcome("u"));
    script.steps.push_back(Step::close_and_hold(c.code));
    relay->push_script(script);
    Link link = start_link(relay->base_url());
    EXPECT_EQ(next_events(link, c.events.size()), c.events);
    ASSERT_TRUE(wait_for_log(c.info));
    EXPECT_EQ(lines(log::Level::info).at(0), c.info);
    EXPECT_TRUE(lines(log::Level::warn).empty());
    if (c.events.back().ends_with("retrying)")) {
      clock->advance(500ms);
      EXPECT_EQ(next_events(link, 1), (std::vector<std::string>{"Connected(user-1)"}));
    }
  }
}

// Dropping the link aborts the task wherever it waits: no Disconnected and no
// log line follow. The test holds the link at its lookup, and the relay stays
// silent or stops reading, so the abort meets a wait that is still pending.
TEST_F(RelayLinkTest, AbortIsSilentAtEveryWait) {
  // Far more than the loopback socket buffers hold, so that a write to a relay
  // that does not read stays pending.
  const std::string huge(32 * 1024 * 1024, 'x');
  Script deaf;
  deaf.deaf = true;
  Script deaf_welcoming = Script::of({Step::welcome("u")});
  deaf_welcoming.deaf = true;
  enum class Wait { Lookup, TcpConnect, TlsHandshake, Upgrade, Hello, Welcomed, MessageWrite };
  for (Wait wait : {Wait::Lookup, Wait::TcpConnect, Wait::TlsHandshake, Wait::Upgrade, Wait::Hello,
                    Wait::Welcomed, Wait::MessageWrite}) {
    SCOPED_TRACE(static_cast<int>(wait));
    capture.clear();
    const std::size_t handshakes = relay->handshakes().size();
    const std::size_t connections = relay->connections();
    std::optional<Link> link;
    std::optional<FullListener> full;
    LookupHold lookup;
    switch (wait) {
      case Wait::Lookup:  // the name is being looked up
        link = start_link("http://localhost:" + std::to_string(relay->port()), timings(), kToken,
                          lookup.hook());
        ASSERT_TRUE(lookup.entered());
        break;
      case Wait::TcpConnect:  // a SYN that is never answered
        full.emplace();
        link = start_link(full->base_url());
        ASSERT_TRUE(test_support::eventually([&] { return full->connect_pending(); }));
        break;
      case Wait::TlsHandshake:  // a TLS hello the relay never answers
        relay->push_script(Script::hanging());
        link = start_link("https://127.0.0.1:" + std::to_string(relay->port()));
        ASSERT_TRUE(relay->wait_for_connections(connections + 1, kWait));
        break;
      case Wait::Upgrade:  // the relay never answers the upgrade
        relay->push_script(Script::hanging());
        link = start_link(relay->base_url());
        ASSERT_TRUE(relay->wait_for_connections(connections + 1, kWait));
        break;
      case Wait::Hello:  // a hello the relay never reads
        relay->push_script(deaf);
        link = start_link(relay->base_url(), timings(), huge);
        ASSERT_TRUE(
            test_support::eventually([&] { return relay->handshakes().size() > handshakes; }));
        break;
      case Wait::Welcomed:  // waiting for frames, the outbox and the silence timer
        relay->push_script(Script::welcoming("u"));
        link = start_link(relay->base_url());
        EXPECT_EQ(next_events(*link, 1), (std::vector<std::string>{"Connected(u)"}));
        break;
      case Wait::MessageWrite:  // a message the relay never reads
        relay->push_script(deaf_welcoming);
        link = start_link(relay->base_url());
        EXPECT_EQ(next_events(*link, 1), (std::vector<std::string>{"Connected(u)"}));
        link->outbox.try_send(protocol::UttEnd{huge});
        break;
    }
    link->task.abort();
    // The lookup ends after the abort has reached the task: both come to the
    // task's strand, in this order.
    lookup.release();
    // The abort takes effect at the task's next wait; with a 32 MiB frame on
    // a busy sanitizer build that can be many seconds away. The bound only
    // catches a hang.
    EXPECT_TRUE(link->task.handle().wait_for(kSlowWait));
    expect_no_more_events(*link, kSlowWait);
    EXPECT_TRUE(lines(log::Level::info).empty());
    EXPECT_TRUE(lines(log::Level::warn).empty());
  }
}

}  // namespace
}  // namespace zuli
