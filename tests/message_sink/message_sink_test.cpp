// The two ways out of code that acts on relay messages: to the phone through
// the relay link, and to the window `controller` as "relay-message"; and the
// command send_message that carries the controller's own answers.
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "json/json.hpp"
#include "message_sink/app_sink.hpp"
#include "message_sink/relay_sink.hpp"
#include "message_sink/send_message.hpp"
#include "support/headless_fixture.hpp"
#include "util/channel.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuli {
namespace {

using namespace std::chrono_literals;
using protocol::Message;

// Stands in for a relay link's connection task: waits until it is aborted. The
// channel's sender stays in the frame, so no value and no close ever comes.
Task<void> idle_until_aborted() {
  auto [never, wait] = unbounded_channel<char>();
  (void)co_await wait.recv_async();
}

// A record with visible set to false, so tests can create windows that are never shown; its other
// fields keep their defaults.
WindowRecord hidden(std::string label) {
  WindowRecord record;
  record.label = std::move(label);
  record.visible = false;
  return record;
}

// A relay link stored in Core whose connection task only waits; what it was
// handed stays in `sent`.
class RunningLink {
 public:
  // The link's outbox gets the channel's sender and `sent` keeps the receiver, so anything a sink
  // hands the link can be drained by the test. The link replaces whatever Core's outbox slot held,
  // under that slot's lock.
  explicit RunningLink(Core& core) : core_(core) {
    auto [tx, rx] = unbounded_channel<Message>();
    sent = std::move(rx);
    auto link = std::make_shared<RelayLink>();
    link->outbox = std::move(tx);
    link->task = OwnedTask(runtime_.spawn(idle_until_aborted()));
    std::lock_guard guard(core_.outbox.lock);
    core_.outbox.value = std::move(link);
  }
  // Empties Core's slot so later sinks find no link; this body runs before runtime_ is destroyed.
  ~RunningLink() {
    std::lock_guard guard(core_.outbox.lock);
    core_.outbox.value.reset();
  }
  RunningLink(const RunningLink&) = delete;
  RunningLink& operator=(const RunningLink&) = delete;

  // Drain it to see, in order, the messages sinks handed the link.
  Receiver<Message> sent;

 private:
  Runtime runtime_{Runtime::Options{1, 1, "sinktest"}};
  Core& core_;
};

// The fixture supplies the headless shell and the Core the sinks are built on.
class MessageSinkTest : public ::testing::Test {
 protected:
  test_support::HeadlessFixture fixture;
  HeadlessShell& shell() { return fixture.shell(); }
  Core& core() { return *fixture.core(); }

  // The payloads of the "relay-message" events sent to `controller`, as text.
  std::vector<std::string> forwarded() {
    // Every "event" act must be addressed to `controller`, or an expectation fails; only payloads
    // of "relay-message" events are collected, written as JSON text in the order sent.
    std::vector<std::string> out;
    for (const auto& act : shell().acts_of("event")) {
      const json::Value* window = act.find("window");
      const json::Value* event = act.find("event");
      EXPECT_TRUE(window && window->is_string() && window->as_string() == "controller");
      if (event && event->is_string() && event->as_string() == "relay-message")
        out.push_back(json::write(*act.find("payload")));
    }
    return out;
  }
};

TEST_F(MessageSinkTest, ForwardsTheWindowValueToTheControllerOnly) {
  ASSERT_TRUE(shell().create_window(hidden("controller")));
  ASSERT_TRUE(shell().create_window(hidden("bubble")));
  auto sink = std::make_shared<AppSink>(shell(), fixture.core());
  sink->forward_to_ui(protocol::Status{protocol::StatusCode::NothingHeard, std::nullopt});
  sink->forward_to_ui(protocol::TermUnlearn{"w1", std::nullopt, true});
  // The expected texts show keys in sorted order; command_result and phone_timings leave some
  // absent fields out, while term_unlearn writes mishearing_id as null.
  sink->forward_to_ui(protocol::CommandResult{"u1", "t", std::nullopt, std::nullopt, std::nan("")});
  sink->forward_to_ui(protocol::PhoneTimings{"u1", std::nullopt, 0, std::nullopt, 7, std::nullopt});
  EXPECT_EQ(forwarded(),
            (std::vector<std::string>{
                R"({"code":"nothing_heard","type":"status"})",
                R"({"mishearing_id":null,"remove_word":true,"type":"term_unlearn","word_id":"w1"})",
                R"({"confidence":null,"text":"t","type":"command_result","utt_id":"u1"})",
                R"({"end_sent_ms":7,"first_words_ms":0,"type":"phone_timings","utt_id":"u1"})",
            }));
  // The trace names the window and the event; nothing went to `bubble` or to all.
  auto events = shell().acts_of("event");
  // Four calls gave exactly four events, so each forward sends once and `bubble` gets nothing; an
  // empty event_all shows nothing was broadcast.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(
      json::write(events[0]),
      R"({"act":"event","window":"controller","event":"relay-message","payload":{"code":"nothing_heard","type":"status"}})");
  EXPECT_TRUE(shell().acts_of("event_all").empty());
}

// With no `controller` window a forward sends nothing and logs nothing: the capture stays empty.
TEST_F(MessageSinkTest, ForwardWithoutAControllerWindowIsQuiet) {
  log::Capture capture;
  AppSink sink(shell(), fixture.core());
  sink.forward_to_ui(protocol::UttEnd{"u1"});
  EXPECT_TRUE(shell().acts_of("event").empty());
  EXPECT_TRUE(capture.records().empty());
}

// A RelaySink drops UI forwards even when a `controller` window exists.
TEST_F(MessageSinkTest, RelaySinkForwardsNothing) {
  ASSERT_TRUE(shell().create_window(hidden("controller")));
  RelaySink sink(core());
  sink.forward_to_ui(protocol::UttEnd{"u1"});
  EXPECT_TRUE(shell().acts_of("event").empty());
}

TEST_F(MessageSinkTest, QueueMessageGoesToTheRunningLinkOrNowhere) {
  AppSink app(shell(), fixture.core());
  RelaySink relay(core());
  // No link: dropped, and the callers go on.
  app.queue_message(protocol::TimingMark{"u1", protocol::TimingEvent::CardReady});
  relay.queue_message(protocol::TimingMark{"u1", protocol::TimingEvent::CardReady});

  RunningLink link(core());
  app.queue_message(protocol::Inserted{"u1", true, std::nullopt});
  relay.queue_message(protocol::Review{"u1", protocol::ReviewAction::Accept, std::nullopt});
  // The test drains without waiting, so queue_message must have put each message into the channel
  // before it returned; order follows the calls.
  auto sent = link.sent.drain();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], Message(protocol::Inserted{"u1", true, std::nullopt}));
  EXPECT_EQ(sent[1], Message(protocol::Review{"u1", protocol::ReviewAction::Accept, std::nullopt}));
}

// One AppSink serves the core loop, tasks and worker threads at once.
TEST_F(MessageSinkTest, OneSinkSharedByThreads) {
  ASSERT_TRUE(shell().create_window(hidden("controller")));
  RunningLink link(core());
  auto sink = std::make_shared<AppSink>(shell(), fixture.core());
  // Four threads times 200 gives 800 forwards and 800 queued messages; only the totals are
  // checked, since order across threads is not fixed.
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own copy of the shared_ptr, and every id such as "2-17" is unique
    // across threads.
    threads.emplace_back([sink, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        sink->forward_to_ui(protocol::Inserted{id, true, std::nullopt});
        sink->queue_message(protocol::TimingMark{id, protocol::TimingEvent::Inserted});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(forwarded().size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(link.sent.drain().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(MessageSinkTest, SendMessageHandsAcceptedMessagesToTheLink) {
  RunningLink link(core());
  // Wraps the parsed message under "msg"; text that fails to parse fails an expectation and sends
  // a null msg.
  auto args = [](const char* msg) {
    auto value = json::parse(msg);
    EXPECT_TRUE(value.has_value()) << msg;
    return json::Value::object({{"msg", value.value_or(json::Value())}});
  };
  auto accepted =
      send_message(shell(), args(R"({"type":"review","utt_id":"u1","action":"accept"})"));
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(*accepted, json::Value(nullptr));

  struct Refused {
    const char* msg;
    const char* error;
  };
  // Refused for three reasons: a type the UI may not send, an unknown field, and a value that is
  // not an object; each error text must match exactly.
  const Refused refused[] = {
      {R"({"type":"hello","role":"desktop","app_version":"1"})",
       "this message type cannot be sent from the UI"},
      {R"({"type":"review","utt_id":"u1","action":"accept","extra":true})",
       "not a protocol message: unknown field `extra`, expected one of `utt_id`, `action`, "
       "`text`"},
      {R"([1])", "not a protocol message: invalid type: integer `1`, expected variant identifier"},
  };
  log::Capture capture;
  for (const auto& r : refused) {
    auto answer = send_message(shell(), args(r.msg));
    ASSERT_FALSE(answer.has_value()) << r.msg;
    EXPECT_EQ(answer.error(), r.error);
  }
  // With no "msg" key at all, the argument check fails before any message is read.
  auto missing = send_message(shell(), json::Value::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `msg` for command `send_message`: command send_message missing "
            "required key msg");
  // A refusal sends nothing and logs nothing.
  EXPECT_TRUE(capture.records().empty());
  // The capture began before the refusals, so it covers only them; draining shows the accepted
  // review alone reached the link.
  auto sent = link.sent.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Message(protocol::Review{"u1", protocol::ReviewAction::Accept, std::nullopt}));
}

TEST_F(MessageSinkTest, SendMessageWithoutALinkStillAnswersNull) {
  // The handler claims only send_message; returning false leaves every other command name
  // unhandled.
  shell().set_command_handler(
      [](Shell& shell, std::string_view name, const json::Value& args, CommandReply& reply) {
        if (name != "send_message") return false;
        reply(send_message(shell, args));
        return true;
      });
  auto msg = json::parse(R"({"type":"timing_mark","utt_id":"u1","event":"segment_shown"})");
  ASSERT_TRUE(msg.has_value());
  // With no link stored, the command still answers null through the shell's invoke path, so a
  // dropped message is not an error to the caller.
  auto answer = shell().invoke("send_message", json::Value::object({{"msg", *msg}}));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, json::Value(nullptr));
}

TEST(SendMessage, NeedsCore) {
  HeadlessShell shell;
  // msg is null here, yet the error names the missing Core, so the Core lookup comes before the
  // message is looked at.
  auto answer = send_message(shell, json::Value::object({{"msg", nullptr}}));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "state not managed for field `core` on command `send_message`. You must call "
            "`.manage()` before using this command");
}

}  // namespace
}  // namespace zuli
