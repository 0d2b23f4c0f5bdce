// The dictation road in one process: start_relay with the core loop against
// devrelay on loopback, the desktop of a simulated Windows session behind the
// platform, and a HeadlessShell standing in for the windows. The relay plays
// the phone; assertions read the relay's frames and the shell's record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/core_loop.hpp"
#include "commands/sign_out.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "devrelay.hpp"
#include "diagnostics/diag_store.hpp"
#include "json/json.hpp"
#include "platform/windows/windows_platform.hpp"
#include "protocol/message.hpp"
#include "road_rig.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "support/writer_desk.hpp"
#include "utterance/current_utterance.hpp"
#include "win32/sim/sim_desktop.hpp"
#include "win32/sim/stepping_clock.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using devrelay::DevRelay;
using devrelay::Script;
using devrelay::Step;
using ::testing::Contains;
using ::testing::ElementsAre;

// Builds the whole road for each test: a DevRelay on loopback, a simulated desktop on a stepping
// clock, a Core with in-memory secrets, and a headless shell with one "controller" window that
// manages the Core. Each test calls start() and then plays the phone through the relay.
class DictationRoadTest : public ::testing::Test {
 protected:
  DictationRoadTest() {
    // The relay starts first because make_road_core is given its base_url.
    relay = DevRelay::start({}).value();

    // Writer.exe is in front with an edit field focused.
    test_support::focus_writer_field(*desk);

    // The seeded device_id is what the unpair test expects in the unpair frame and what the
    // sign-out test expects to see removed.
    secrets->put("device_id", "desk-1");
    core = test_support::make_road_core(relay->base_url(), secrets,
                                        std::make_shared<WindowsPlatform>(desk, desk_clock));
    // Diagnostics get a ManualClock of their own, so time passes for them only when a test
    // advances diag_clock.
    core->diag_store = make_diag_store(diag_clock);

    shell = test_support::make_road_shell(root_.path());
    WindowRecord controller;
    controller.label = "controller";
    // payloads("controller", ...) in the tests reads the events this window receives.
    EXPECT_TRUE(shell->create_window(controller).has_value());
    shell->manage(core);
  }
  // The core's relay link is dropped first, then the relay is stopped.
  ~DictationRoadTest() override {
    drop_relay_link(*core);
    relay.reset();
  }

  void start() { test_support::start_road_relay(*shell, core, runtime); }

  // Waits up to kProgramWait for a shell act whose event name equals `event` and whose payload,
  // written back to JSON text, equals `payload` exactly. The match is on text, so key order and
  // spacing must be those json::write produces; a null payload is matched as "null".
  std::optional<json::Value> wait_event(std::string_view event, std::string_view payload) {
    return shell->wait_for_act(
        [&](const json::Value& act) {
          const json::Value* e = act.find("event");
          const json::Value* p = act.find("payload");
          return e && p && e->as_string() == event && json::write(*p) == payload;
        },
        test_support::kProgramWait);
  }
  // Collects, in order, the written payloads of every "event" act sent to `window` under the name
  // `event`. The find results are dereferenced unchecked, so each event act must carry window,
  // event and payload members.
  std::vector<std::string> payloads(std::string_view window, std::string_view event) {
    std::vector<std::string> out;
    for (const auto& act : shell->acts_of("event"))
      if (act.find("window")->as_string() == window && act.find("event")->as_string() == event)
        out.push_back(json::write(*act.find("payload")));
    return out;
  }
  // The frames the desktop sent, as types.
  std::vector<std::string> frame_types() {
    std::vector<std::string> out;
    // Reads each frame's "type" in the order the relay received them; a frame without a type would
    // dereference null.
    for (const auto& frame : relay->frames())
      out.push_back(json::parse(frame.text)->find("type")->as_string());
    return out;
  }
  bool wait_frame(std::string_view type) {
    // Polls every 5 ms until any frame so far has the given type, or kProgramWait passes.
    return test_support::eventually(
        [&] {
          for (const auto& t : frame_types())
            if (t == type) return true;
          return false;
        },
        test_support::kProgramWait, 5ms);
  }
  bool diag_state(const std::function<bool(const DiagState&)>& holds) {
    return test_support::eventually(
        [&] {
          // The state lock is taken on each poll so the predicate reads a DiagState that no other
          // thread is changing.
          auto lock = core->diag_store->state->lock();
          return holds(core->diag_store->state->value);
        },
        test_support::kProgramWait);
  }

  // Members are destroyed in reverse order, so root_ outlives the shell built on its path.
  test_support::TempDir root_{"zuli-road"};
  std::unique_ptr<DevRelay> relay;
  // desk_clock is declared before desk because desk is constructed with it, and in-class
  // initializers run in declaration order.
  std::shared_ptr<SteppingClock> desk_clock = std::make_shared<SteppingClock>();
  std::shared_ptr<SimDesktop> desk = std::make_shared<SimDesktop>(desk_clock);
  std::shared_ptr<MemorySecretBackend> secrets = std::make_shared<MemorySecretBackend>();
  std::shared_ptr<ManualClock> diag_clock = std::make_shared<ManualClock>();
  std::shared_ptr<Core> core;
  std::unique_ptr<HeadlessShell> shell;
  Runtime runtime;
};

TEST_F(DictationRoadTest, AnUtteranceTravelsFromThePhoneToTheControllerAndIsAnswered) {
  start();
  ASSERT_TRUE(wait_event("relay-status", R"({"state":"connected","code":null})"));
  ASSERT_TRUE(relay->wait_for_frames(4, test_support::kProgramWait));
  // The desktop's four frames after connecting, in this exact order.
  EXPECT_THAT(frame_types(), ElementsAre("hello", "remote_state", "caps", "away_state"));

  relay->send(R"({"type":"utt_started","utt_id":"u1"})");
  relay->send(
      R"({"type":"live_view","utt_id":"u1","rev":1,"frozen":"hello","window":"","raw_tail":" wor","flags":[]})");
  relay->send(
      R"({"type":"preview","utt_id":"u1","original":"hello world","polished":"Hello world.","polished_ok":true,"flags":[]})");
  // utt_end must not show up in the controller's relay-message list checked below.
  relay->send(R"({"type":"utt_end","utt_id":"u1"})");  // a phone-side message: not for the desktop
  relay->send(R"({"type":"do_insert","utt_id":"u1","text":"Hello world."})");
  // The desktop's answer to do_insert also reaches the controller as a relay-message, with ok
  // true.
  ASSERT_TRUE(wait_event("relay-message", R"({"ok":true,"type":"inserted","utt_id":"u1"})"));

  std::vector<std::string> types;
  for (const auto& payload : payloads("controller", "relay-message"))
    types.push_back(json::parse(payload)->find("type")->as_string());
  // The controller saw every phone message except utt_end, in arrival order, followed by the
  // desktop's own inserted.
  EXPECT_THAT(types, ElementsAre("utt_started", "live_view", "preview", "do_insert", "inserted"));

  // The phone got the word hint for Writer.exe and the answer to do_insert.
  ASSERT_TRUE(wait_frame("inserted"));
  EXPECT_THAT(frame_types(), Contains("term_hint"));
  EXPECT_EQ(relay->frames().back().text, R"({"type":"inserted","utt_id":"u1","ok":true})");
  // The lock stays held for the rest of the test while the utterance is read; the target is the
  // focused Writer.exe field, and pending is cleared once the text is inserted.
  std::lock_guard guard(core->utterance.lock);
  ASSERT_TRUE(core->utterance.value.target.has_value());
  EXPECT_EQ(core->utterance.value.target->app, "Writer.exe");
  EXPECT_EQ(core->utterance.value.target->process_id, 40u);
  EXPECT_FALSE(core->utterance.value.pending);
}

TEST_F(DictationRoadTest, DiagnosticsGoUpInBatchesOnceAgreedAndLeaveWhenAcknowledged) {
  start();
  ASSERT_TRUE(wait_event("relay-status", R"({"state":"connected","code":null})"));
  relay->send(R"({"type":"diagnostics","on":true,"default":false,"asked":true})");
  // The "device" event was recorded before the answer: it is not uploaded.
  ASSERT_TRUE(
      diag_state([](const DiagState& state) { return state.consent == DiagConsent::given; }));
  // Recorded after consent, so this event is the only one in the batch.
  EXPECT_TRUE(record_diag(*core->diag_store, "app", "test_event"));
  // Only the diagnostics clock moves; the batch is then awaited as a frame.
  diag_clock->advance(3s);
  ASSERT_TRUE(wait_frame("diag_events"));
  json::Value batch;
  // If several diag_events frames came, the last one is kept.
  for (const auto& frame : relay->frames())
    if (frame.text.find("\"diag_events\"") != std::string::npos) batch = *json::parse(frame.text);
  ASSERT_EQ(batch.find("events")->as_array().size(), 1u);
  const auto& event = batch.find("events")->as_array()[0];
  EXPECT_EQ(event.find("kind")->as_string(), "test_event");

  // Acknowledges the batch by echoing its install id and the seq of its event as upto; afterwards
  // the queue empties and nothing is in flight.
  relay->send(R"({"type":"diag_events_saved","install":")" + batch.find("install")->as_string() +
              R"(","upto":)" + json::write(*event.find("seq")) + "}");
  ASSERT_TRUE(diag_state([](const DiagState& state) { return state.queue.empty(); }));
  auto lock = core->diag_store->state->lock();
  EXPECT_TRUE(core->diag_store->state->value.queue.empty());
  EXPECT_FALSE(core->diag_store->state->value.inflight_since.has_value());
}

TEST_F(DictationRoadTest, CloseCode4410SignsTheDesktopOut) {
  start();
  ASSERT_TRUE(wait_event("relay-status", R"({"state":"connected","code":null})"));
  // Closed once the desktop's own messages after the welcome are through.
  ASSERT_TRUE(relay->wait_for_frames(4, test_support::kProgramWait));
  // The relay closes the socket with code 4410.
  relay->act(Step::close(4410));
  ASSERT_TRUE(wait_event("unpaired", "null"))
      << ::testing::PrintToString(payloads("controller", "relay-status"));
  // The status runs straight from connected to rejected with code 4410: no disconnected report and
  // no reconnect.
  EXPECT_THAT(
      payloads("controller", "relay-status"),
      ElementsAre(R"({"state":"connected","code":null})", R"({"state":"rejected","code":4410})"));
  // Signing out removes both the token and the seeded device_id from the secret backend.
  EXPECT_FALSE(secrets->peek("device_token").has_value());
  EXPECT_FALSE(secrets->peek("device_id").has_value());
  EXPECT_TRUE(core->signed_out.load());
}

TEST_F(DictationRoadTest, ADroppedConnectionIsReportedAndTheLinkComesBack) {
  start();
  ASSERT_TRUE(wait_event("relay-status", R"({"state":"connected","code":null})"));
  relay->act(Step::drop());
  ASSERT_TRUE(wait_event("relay-status", R"({"state":"disconnected","code":null})"));
  // The relay counts a second connection once the desktop has reconnected.
  ASSERT_TRUE(relay->wait_for_connections(2, test_support::kProgramWait));
  // The second connected report can arrive after the relay sees the connection, so this waits for
  // three statuses.
  ASSERT_TRUE(
      test_support::eventually([&] { return payloads("controller", "relay-status").size() >= 3; },
                               test_support::kProgramWait));
  EXPECT_THAT(
      payloads("controller", "relay-status"),
      ElementsAre(R"({"state":"connected","code":null})", R"({"state":"disconnected","code":null})",
                  R"({"state":"connected","code":null})"));
}

TEST_F(DictationRoadTest, UnpairTellsTheRelayForgetsTheCredentialsAndNotifies) {
  start();
  ASSERT_TRUE(wait_event("relay-status", R"({"state":"connected","code":null})"));
  std::atomic<bool> answered{false};
  // The callback only records that the command answered; its result is not checked.
  unpair_command(
      *shell, [&](CommandResult) { answered = true; }, runtime);
  ASSERT_TRUE(test_support::eventually(
      [&] {
        // The command completes only while the shell's posted work is run, so each poll pumps it.
        shell->run_pending();
        return answered.load();
      },
      test_support::kProgramWait));
  // Runs once more for work posted together with the answer.
  shell->run_pending();
  ASSERT_TRUE(wait_frame("unpair"));
  // The last frame is the unpair, carrying the device_id seeded in the fixture.
  EXPECT_THAT(relay->frames().back().text, R"({"type":"unpair","device_id":"desk-1"})");
  EXPECT_FALSE(secrets->peek("device_token").has_value());
  EXPECT_TRUE(wait_event("unpaired", "null"));
  // The main window gets "unpaired" exactly once.
  EXPECT_THAT(payloads("main", "unpaired"), ElementsAre("null"));
}

}  // namespace
}  // namespace zuli
