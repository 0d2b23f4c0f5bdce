// start_relay, send_to_relay and the stored link, over a Core and devrelay.
// A small consumer stands in for the core loop: it turns events into the
// "relay-status" states the windows get.
#include "connection/relay_link.hpp"

#include "core/core.hpp"
#include "devrelay.hpp"
#include "support/fake_platform.hpp"
#include "support/hang_bound.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace zuli {
namespace {

using namespace std::chrono_literals;
using devrelay::Script;
using devrelay::Step;

// Bounds a hang only: every wait below ends at an event well before it.
using test_support::kWait;

using test_support::eventually;

// The state of "relay-status" that an event gives, with its code.
std::string relay_status(const RelayEvent& event) {
  if (std::holds_alternative<RelayEvent::Connected>(event.value)) return "connected";
  if (const auto* gone = std::get_if<RelayEvent::Disconnected>(&event.value)) {
    const bool refused = gone->code && (*gone->code == 4401 || *gone->code == 4410);
    return std::string(refused ? "rejected " : "disconnected ") +
           detail::format_relay_code(gone->code);
  }
  return "message";
}

class RelayStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devrelay::DevRelay::start({});
    ASSERT_TRUE(started) << started.error();
    relay = std::move(*started);
    auto made = make_core(relay->base_url() + "/");
    ASSERT_TRUE(made) << made.error();
    core = *made;
  }
  void TearDown() override { drop_relay_link(*core); }

  RelayStartOptions options(std::optional<std::string> token = "tok-start") {
    RelayStartOptions o;
    o.runtime = &rt;
    // Deadlines that a slow machine never meets; a short back-off.
    o.timings.connect_timeout = 10s;
    o.timings.hello_timeout = 60s;
    o.timings.silence_limit = 60s;
    o.timings.backoff_first = 10ms;
    o.read_token = [token](Core&) { return token; };
    o.away_link_lost = [this](Core&) { ++away_link_lost_calls; };
    o.run_core_loop = [this](const std::shared_ptr<Core>&, Receiver<RelayEvent> queue) {
      std::lock_guard guard(lock);
      queues.push_back(std::move(queue));
    };
    return o;
  }

  Receiver<RelayEvent>& queue(std::size_t index) {
    std::lock_guard guard(lock);
    return queues.at(index);
  }

  // Events of a core queue until it closes or `count` came.
  std::vector<std::string> statuses(Receiver<RelayEvent>& q, std::size_t count) {
    std::vector<std::string> out;
    while (out.size() < count) {
      auto event = q.recv_for(kWait);
      if (!event) break;
      out.push_back(relay_status(*event));
    }
    return out;
  }

  log::Capture capture;
  Runtime rt{Runtime::Options{.worker_threads = 2, .blocking_threads = 1, .name = "start"}};
  std::unique_ptr<devrelay::DevRelay> relay;
  std::shared_ptr<Core> core;
  std::mutex lock;
  std::vector<Receiver<RelayEvent>> queues;
  std::atomic<int> away_link_lost_calls{0};
};

TEST_F(RelayStartTest, WithoutATokenNothingStartsAndSendsAreDropped) {
  core->signed_out.store(true);
  // An empty token is no token.
  for (const auto& token : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    start_relay(core, options(token));
    EXPECT_FALSE(relay_link_stored(*core));
  }
  send_to_relay(*core, protocol::UttEnd{"x"});
  send_to_relay(*core, protocol::UttEnd{"y"});
  EXPECT_TRUE(core->signed_out.load());
  EXPECT_EQ(away_link_lost_calls.load(), 0);
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(queues.empty());
  }
  EXPECT_TRUE(capture.records().empty());
  // A start with a token then makes the relay's first connection, and what was
  // sent before it never reaches the relay.
  start_relay(core, options());
  EXPECT_EQ(statuses(queue(0), 1), (std::vector<std::string>{"connected"}));
  send_to_relay(*core, protocol::UttEnd{"z"});
  ASSERT_TRUE(relay->wait_for_frames(2, kWait));
  EXPECT_EQ(relay->connections(), 1u);
  const auto frames = relay->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames[0].text.find("tok-start"), std::string::npos);
  EXPECT_EQ(frames[1].text, R"({"type":"utt_end","utt_id":"z"})");
}

TEST_F(RelayStartTest, StartClearsTheFlagsAndDeliversWhatIsSentAfterConnected) {
  core->signed_out.store(true);
  core->relay_paused.store(true);
  start_relay(core, options());
  EXPECT_FALSE(core->signed_out.load());
  EXPECT_FALSE(core->relay_paused.load());
  EXPECT_TRUE(relay_link_stored(*core));
  EXPECT_EQ(away_link_lost_calls.load(), 1);
  EXPECT_EQ(statuses(queue(0), 1), (std::vector<std::string>{"connected"}));
  send_to_relay(*core, protocol::UttEnd{"one"});
  send_to_relay(*core, protocol::UttEnd{"two"});
  ASSERT_TRUE(relay->wait_for_frames(3, kWait));
  auto frames = relay->frames();
  EXPECT_EQ(relay->handshakes().at(0).target, "/ws");
  EXPECT_EQ(frames[1].text, R"({"type":"utt_end","utt_id":"one"})");
  EXPECT_EQ(frames[2].text, R"({"type":"utt_end","utt_id":"two"})");
}

TEST_F(RelayStartTest, SecondStartAbortsTheFirstLinkWithoutADisconnected) {
  start_relay(core, options());
  EXPECT_EQ(statuses(queue(0), 1), (std::vector<std::string>{"connected"}));
  start_relay(core, options("tok-second"));
  // The first core queue closes behind what it had, with no Disconnected.
  EXPECT_EQ(statuses(queue(0), 5), (std::vector<std::string>{}));
  EXPECT_EQ(queue(0).try_recv().error(), RecvError::closed);
  EXPECT_EQ(statuses(queue(1), 1), (std::vector<std::string>{"connected"}));
  ASSERT_TRUE(relay->wait_for_frames(2, kWait));
  EXPECT_NE(relay->frames_of(2).at(0).text.find("tok-second"), std::string::npos);
  EXPECT_TRUE(relay->wait_for_connections(2, kWait));
  EXPECT_TRUE(eventually([&] { return relay->open_connections() == 1; }));
}

TEST_F(RelayStartTest, RefusalKeepsTheFinishedLinkStoredAndDropsSends) {
  relay->push_script(Script::of({Step::wait_frames(1), Step::welcome("u"), Step::close(4401)}));
  start_relay(core, options());
  EXPECT_EQ(statuses(queue(0), 3), (std::vector<std::string>{"connected", "rejected Some(4401)"}));
  EXPECT_TRUE(relay_link_stored(*core));
  send_to_relay(*core, protocol::UttEnd{"late"});
  // Once the link's task has ended and the relay has seen its socket close,
  // nothing more can reach the relay.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(core->outbox.lock);
    return core->outbox.value && core->outbox.value->task.is_finished();
  }));
  ASSERT_TRUE(relay->wait_for_no_open(kWait));
  EXPECT_EQ(relay->frames().size(), 1u);  // the hello only
  EXPECT_EQ(relay->connections(), 1u);
  EXPECT_TRUE(drop_relay_link(*core));
  EXPECT_FALSE(relay_link_stored(*core));
  EXPECT_FALSE(drop_relay_link(*core));
}

TEST_F(RelayStartTest, StalledCoreLoopHoldsTheForwarderNotTheSocket) {
  std::vector<Step> steps = {Step::wait_frames(1), Step::welcome("u")};
  for (int i = 0; i < 100; ++i) {
    steps.push_back(Step::send(R"({"type":"utt_started","utt_id":")" + std::to_string(i) + "\"}"));
  }
  steps.push_back(Step::wait_frames(2));  // the desktop still writes while its core loop stalls
  steps.push_back(Step::send(R"({"type":"utt_started","utt_id":"after"})"));
  relay->push_script(Script::of(steps));
  start_relay(core, options());
  // Nobody reads the core queue: 64 events wait there, the rest behind the forwarder.
  ASSERT_TRUE(eventually([&] { return queue(0).size() >= kCoreQueueBound; }));
  EXPECT_EQ(queue(0).size(), kCoreQueueBound);
  send_to_relay(*core, protocol::UttEnd{"while-stalled"});
  ASSERT_TRUE(relay->wait_for_frames(2, kWait));
  EXPECT_EQ(relay->frames()[1].text, R"({"type":"utt_end","utt_id":"while-stalled"})");
  // Everything then arrives in order.
  auto first = queue(0).recv_for(kWait);
  ASSERT_TRUE(first);
  EXPECT_EQ(relay_status(*first), "connected");
  for (int i = 0; i < 100; ++i) {
    auto event = queue(0).recv_for(kWait);
    ASSERT_TRUE(event);
    const auto* received = std::get_if<RelayEvent::Message>(&event->value);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->message, protocol::Message(protocol::UttStarted{std::to_string(i)}));
  }
  auto last = queue(0).recv_for(kWait);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->value.index(), 1u);
}

// A desktop that lacks the accessibility permission.
class NoAccessPlatform : public FakePlatform {
 public:
  bool accessibility_granted() override { return false; }
  void request_accessibility() override { ++requests; }
  std::atomic<int> requests{0};
};

TEST_F(RelayStartTest, MissingAccessibilityIsShownOnceAndAskedForOnce) {
  auto platform = std::make_shared<NoAccessPlatform>();
  core->platform = platform;
  int shown = 0;
  RelayStartOptions o = options();
  o.show_needs_accessibility = [&](Core&) { ++shown; };
  start_relay(core, o);
  start_relay(core, o);
  EXPECT_TRUE(core->accessibility_missing.load());
  EXPECT_TRUE(core->accessibility_asked.load());
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(platform->requests.load(), 1);
}

}  // namespace
}  // namespace zuli
