// The core loop over a HeadlessShell and a stand-in relay link: statuses for
// the controller, the welcome's messages to the phone, refusals, the tick's
// uploads and re-reads, and the arms that act through the hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/core_loop.hpp"
#include "commands_fixture.hpp"
#include "connection/relay_link.hpp"
#include "diagnostics/diag_store.hpp"
#include "shell/headless/headless_shell.hpp"
#include "util/log.hpp"
#include "util/task_set.hpp"

#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::CoreFixture;
using test_support::eventually;
using test_support::idle_until_aborted;
using test_support::read;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a headless shell with "controller" and "phones" windows, stores a relay link whose outbox
// the test drains, and starts the core loop only when a test calls start(), so each test can set
// up state first. Tests learn that the loop has caught up by sending a do_insert marker through
// settle() or phone() and waiting for its answer, because the loop handles events in its own task.
class CoreLoopTest : public ::testing::Test, protected CoreFixture {
 protected:
  CoreLoopTest() {
    HeadlessOptions options;
    options.dirs = AppDirs{root_.path() / "config", root_.path() / "data"};
    shell = std::make_unique<HeadlessShell>(options);
    // The tests below wait for events addressed to these two labels, so both windows are created
    // before the loop starts.
    for (const char* label : {"controller", "phones"}) {
      WindowRecord record;
      record.label = label;
      EXPECT_TRUE(shell->create_window(record).has_value());
    }
    // The diagnostics store runs on the fixture's test clock, so clock->advance in the tick test
    // moves the store's time as well as the ticks'.
    core->diag_store = make_diag_store(clock);
    shell->manage(core);
    shell->manage(std::make_shared<CoreHooks>(hooks()));
    // A link is stored from the start; tests that need none call drop_relay_link themselves.
    store_link();
  }
  // The loop was handed a reference to *shell, so it is stopped before the shell is destroyed.
  ~CoreLoopTest() override {
    stop();
    shell.reset();
  }

  // A relay link whose outbox the test reads.
  void store_link() {
    auto [tx, rx] = unbounded_channel<protocol::Message>();
    outbox = std::move(rx);
    // The link's task only idles until aborted; the tests use only the link's sender half, through
    // outbox.
    TaskHandle idle = runtime.spawn(idle_until_aborted());
    // The link is written with outbox.lock held, the lock that guards outbox.value.
    std::lock_guard guard(core->outbox.lock);
    core->outbox.value = std::make_shared<RelayLink>(RelayLink{std::move(tx), OwnedTask(idle)});
  }

  // The default tick of an hour keeps ticks out of the way of most tests; the upload test passes 1
  // ms. refresh_improve only counts its calls into improve_reads.
  void start(std::chrono::milliseconds tick = 1h) {
    auto [tx, rx] = bounded_channel<RelayEvent>(kCoreQueueBound);
    events = std::move(tx);
    CoreLoopOptions options{.tick_period = tick,
                            .clock = clock,
                            .runtime = &runtime,
                            .os_version = [] { return std::string("10.0.19045"); },
                            .refresh_improve = [this] { ++improve_reads; }};
    // The loop owns the receiver, so resetting events is what closes its queue.
    loop = runtime.spawn(core_loop(*shell, core, std::move(rx), options));
  }
  // Dropping the sender closes the core queue; the loop must then finish within 5 s, or the
  // expectation fails.
  void stop() {
    events.reset();
    if (loop.valid()) {
      EXPECT_TRUE(loop.wait_for(5s));
    }
  }

  // A failed ASSERT here returns only from this helper, not from the test, so callers keep running
  // after a refused send.
  void send(RelayEvent event) { ASSERT_TRUE(events.send(std::move(event))); }
  void send(std::string_view text) { send(RelayEvent{RelayEvent::Message{read(text)}}); }
  // Waits until the loop has handled every event sent so far: a marker sent
  // after them, a do_insert, is answered to the phone and then to the
  // controller. Returns the marker's answer to the phone.
  std::string settle() {
    // Each marker has its own id, so a second settle() waits for "marker-2" and cannot be
    // satisfied by the answer to "marker-1".
    const std::string id = "marker-" + std::to_string(++markers);
    // An empty do_insert works as a marker because the dispatcher answers every do_insert with
    // inserted ok, whatever utterance it names.
    const std::string marker = R"({"type":"do_insert","utt_id":")" + id + R"(","text":""})";
    send(std::string_view(marker));
    // The controller's copy lists its keys alphabetically ("ok", "type", "utt_id"), while the
    // phone's wire text puts "type" first, so the two expected strings differ.
    EXPECT_TRUE(wait_event("controller", "relay-message",
                           R"({"ok":true,"type":"inserted","utt_id":")" + id + R"("})"))
        << "the loop did not reach " << id;
    return R"({"type":"inserted","utt_id":")" + id + R"(","ok":true})";
  }
  // The messages sent to the phone since the last call, as wire text.
  std::vector<std::string> phone() {
    // Settling first queues the marker's answer behind the answers to every earlier message.
    const std::string marker = settle();
    std::vector<std::string> out;
    // Messages after the marker's answer stay in the outbox for the next call.
    for (auto m = outbox.try_recv(); m; m = outbox.try_recv()) {
      // A message that cannot be written still counts as one entry, shown as "<unwritable>".
      std::string text = protocol::write_message(*m).value_or("<unwritable>");
      if (text == marker) return out;
      out.push_back(std::move(text));
    }
    // Reached only when the outbox runs empty before the marker's answer.
    ADD_FAILURE() << "the marker's answer did not reach the phone";
    return out;
  }
  // Collects the payloads of the recorded "event" acts for one window and event name, as JSON
  // text, in the order they were recorded.
  std::vector<std::string> events_to(std::string_view window, std::string_view event) {
    std::vector<std::string> out;
    for (const auto& act : shell->acts_of("event"))
      if (act.find("window")->as_string() == window && act.find("event")->as_string() == event)
        out.push_back(json::write(*act.find("payload")));
    return out;
  }
  // Waits up to 10 s for a matching act; an empty payload_text accepts any payload. Tests check
  // the result's truth value to assert that the event came.
  std::optional<json::Value> wait_event(std::string_view window, std::string_view event,
                                        std::string_view payload_text = {}) {
    return shell->wait_for_act(
        [&](const json::Value& act) {
          const json::Value* w = act.find("window");
          const json::Value* e = act.find("event");
          return w && e && w->as_string() == window && e->as_string() == event &&
                 (payload_text.empty() || json::write(*act.find("payload")) == payload_text);
        },
        10s);
  }

  test_support::TempDir root_{"zuli-coreloop"};
  Runtime runtime;
  std::unique_ptr<HeadlessShell> shell;
  Sender<RelayEvent> events;
  Receiver<protocol::Message> outbox;
  TaskHandle loop;
  // Atomic because refresh_improve runs in the loop's task while the test thread reads the count.
  std::atomic<int> improve_reads{0};
  int markers = 0;
};

// A Connected event is the relay's welcome: the controller gets one connected status, and the
// phone gets remote, caps and away states in that order.
TEST_F(CoreLoopTest, AWelcomeTellsThePhoneTheStatesAndTheControllerConnected) {
  start();
  send(RelayEvent{RelayEvent::Connected{"user-1"}});
  ASSERT_TRUE(wait_event("controller", "relay-status"));
  EXPECT_THAT(events_to("controller", "relay-status"),
              ElementsAre(R"({"state":"connected","code":null})"));
  EXPECT_THAT(
      phone(),
      ElementsAre(
          R"({"type":"remote_state","allowed":false})", R"({"type":"caps","caps":[]})",
          R"({"type":"away_state","on":false,"power":"ac","locked":false,"screen_permission":false})"));
  // The welcome re-reads the improvement setting once.
  EXPECT_EQ(improve_reads.load(), 1);
  // The queue is read under the store's state lock; the welcome has queued exactly one "device"
  // event.
  auto lock = core->diag_store->state->lock();
  ASSERT_EQ(core->diag_store->state->value.queue.size(), 1u);
  EXPECT_EQ(core->diag_store->state->value.queue[0].event.find("kind")->as_string(), "device");
}

// The second field of Disconnected decides the status: {1006, true} reports disconnected 1006,
// {nullopt, true} reports disconnected with a null code, and {4401, false} reports rejected 4401.
TEST_F(CoreLoopTest, DisconnectsReportTheirCodeAndARefusalShowsRejected) {
  hold_remote_button();
  start();
  {
    std::lock_guard guard(core->present_phone.lock);
    core->present_phone.value = PresentPhone{"p1", "Phone"};
  }
  send(RelayEvent{RelayEvent::Disconnected{1006, true}});
  send(RelayEvent{RelayEvent::Disconnected{std::nullopt, true}});
  send(RelayEvent{RelayEvent::Disconnected{4401, false}});
  // The last status arriving implies the two before it were handled, since the loop takes events
  // in order.
  ASSERT_TRUE(wait_event("controller", "relay-status", R"({"state":"rejected","code":4401})"));
  EXPECT_THAT(events_to("controller", "relay-status"),
              ElementsAre(R"({"state":"disconnected","code":1006})",
                          R"({"state":"disconnected","code":null})",
                          R"({"state":"rejected","code":4401})"));
  // The tray hears of the refusal after the controller.
  auto rejected_shown = [&] {
    auto made = calls->calls();
    return !made.empty() && made.back() == "tray.status Rejected";
  };
  EXPECT_TRUE(eventually(rejected_shown));
  auto calls_made = calls->calls();
  EXPECT_THAT(calls_made, Contains("away.link_lost"));
  // The first disconnect released the button held for the phone, once.
  EXPECT_EQ(std::count(calls_made.begin(), calls_made.end(), "pointer.release up"), 1);
  EXPECT_FALSE(smoothing->button_held);
  EXPECT_EQ(calls_made.back(), "tray.status Rejected");
  std::lock_guard guard(core->present_phone.lock);
  // The present phone is forgotten; 4401 is a refusal but does not sign out, unlike 4410 below.
  EXPECT_FALSE(core->present_phone.value.has_value());
  EXPECT_FALSE(core->signed_out.load());
}

// Code 4410 reports rejected to the controller first and then unpaired, clears the device token
// and drops the stored link.
TEST_F(CoreLoopTest, CloseCode4410ReportsRejectedThenSignsOut) {
  secrets->put("device_token", "token");
  secrets->put("device_id", "desk-1");
  start();
  send(RelayEvent{RelayEvent::Disconnected{4410, false}});
  ASSERT_TRUE(wait_event("controller", "unpaired"));
  // Only the controller's event names are kept, to check the order of the two.
  std::vector<std::string> order;
  for (const auto& act : shell->acts_of("event"))
    if (act.find("window")->as_string() == "controller")
      order.push_back(act.find("event")->as_string());
  EXPECT_THAT(order, ElementsAre("relay-status", "unpaired"));
  EXPECT_EQ(events_to("controller", "relay-status")[0], R"({"state":"rejected","code":4410})");
  EXPECT_TRUE(core->signed_out.load());
  EXPECT_FALSE(secrets->peek("device_token"));
  EXPECT_FALSE(relay_link_stored(*core));
}

// With ticks 1 ms apart and diagnostics switched on, a tick uploads the queued event in a
// DiagEvents message carrying the store's install id.
TEST_F(CoreLoopTest, TheTickUploadsAgreedEventsAndRereadsTheImprovementSettingEverySixtyTicks) {
  start(1ms);
  send(RelayEvent{RelayEvent::Connected{"user-1"}});
  send(R"({"type":"diagnostics","on":true,"default":true,"asked":false})");
  ASSERT_TRUE(wait_event("controller", "relay-status"));
  (void)phone();
  // The ticks wait on the test clock, so they only pass time once it is advanced.
  clock->advance(3s);
  std::optional<protocol::Message> upload;
  // Polls the outbox in 50 ms steps for up to 10 s of real time, skipping messages other than
  // DiagEvents.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !upload && std::chrono::steady_clock::now() < until;) {
    auto m = outbox.recv_for(50ms);
    if (m && m->is<protocol::DiagEvents>()) upload = *m;
  }
  ASSERT_TRUE(upload);
  const auto& batch = *upload->get_if<protocol::DiagEvents>();
  EXPECT_EQ(batch.events.size(), 1u);
  {
    auto lock = core->diag_store->state->lock();
    EXPECT_EQ(batch.install, core->diag_store->state->value.install_id);
  }
  // Polled, because the re-reads come from ticks in the loop's own task.
  EXPECT_TRUE(eventually([&] { return improve_reads.load() >= 3; }));
}

// Exit ends the loop's own tasks with the loop, as it ends the shell's tasks:
// neither the ticks (which wait a whole period on the clock) nor the reader
// of the core queue outlives it.
TEST_F(CoreLoopTest, ExitEndsTheLoopsHelpersWithIt) {
  start();                       // ticks an hour apart
  // Registers the loop with the shell's task set, so end_all has to end it too.
  core->shell_tasks->add(loop);  // as core_loop_starter does
  // The ticks wait on the clock once they have sent the first one.
  ASSERT_TRUE(eventually([&] { return clock->waiters() >= 1; }));
  EXPECT_TRUE(core->shell_tasks->end_all(10s));
  EXPECT_TRUE(loop.is_finished());
  EXPECT_EQ(clock->waiters(), 0u) << "the ticks still wait on the clock";
  // A closed sender shows that the loop's receiver has been dropped.
  EXPECT_TRUE(events.is_closed()) << "the core queue is still read";
}

// away_tap has no seq and gets no answer; away_key (seq 7) and window_do (seq 8) are each answered
// failed with their own seq.
TEST_F(CoreLoopTest, RemoteInputThatCannotBeQueuedIsRefusedOnlyWhereItIsAnswered) {
  start();
  send(R"({"type":"away_tap","view_id":"v","display":0,"x":1,"y":1,"kind":"click"})");
  send(R"({"type":"away_key","seq":7,"view_id":"v","key":"enter"})");
  send(R"({"type":"window_do","seq":8,"action":"window.fill","view_id":"v","display":0})");
  EXPECT_THAT(phone(),
              ElementsAre(R"({"type":"away_result","seq":7,"ok":false,"reason":"failed"})",
                          R"({"type":"window_done","seq":8,"ok":false,"reason":"failed"})"));
}

// While a link is stored, features is answered with the away state, leads to the four hook calls,
// and phone_present stores the phone.
TEST_F(CoreLoopTest, FeaturesAndThePresentPhoneCountOnlyWhileALinkIsStored) {
  start();
  send(R"({"type":"features"})");
  send(R"({"type":"phone_present","phone_id":"p1","phone_name":"Pixel"})");
  EXPECT_THAT(
      phone(),
      ElementsAre(
          R"({"type":"away_state","on":false,"power":"ac","locked":false,"screen_permission":false})"));
  EXPECT_THAT(calls->calls(),
              ElementsAre("away.switch_off_and_ready", "tray.remove_away_phones_item",
                          "tray.remove_away_access_item off", "away.refresh_keep_awake sink"));
  {
    std::lock_guard guard(core->present_phone.lock);
    EXPECT_EQ(core->present_phone.value->phone_name, "Pixel");
    // Cleared so that the check below shows whether the later phone_present stored anything.
    core->present_phone.value.reset();
  }
  drop_relay_link(*core);
  send(R"({"type":"phone_present","phone_id":"p2","phone_name":"Other"})");
  send(R"({"type":"features","remote_access":true})");
  // settle() and not phone(): with the link dropped, the marker's phone answer has no outbox to
  // reach, while the controller's copy still comes.
  settle();
  std::lock_guard guard(core->present_phone.lock);
  EXPECT_FALSE(core->present_phone.value.has_value());
  EXPECT_FALSE(core->remote_access_offered.load());
}

// Each show_key is checked against permission, then against the foreground app, and only then
// pressed.
TEST_F(CoreLoopTest, ShowKeyChecksPermissionTypingAndTheAppBeforePressing) {
  start();
  // Each answer is awaited before the next state change.
  send(R"({"type":"show_key","action":"stop","seq":1})");
  EXPECT_THAT(phone(),
              ElementsAre(R"({"type":"show_result","seq":1,"ok":false,"reason":"not_allowed"})"));
  core->remote_control_on.store(true);
  send(R"({"type":"show_key","action":"stop","seq":2})");
  EXPECT_THAT(
      phone(),
      ElementsAre(R"({"type":"show_result","seq":2,"ok":false,"reason":"unsupported_app"})"));
  // Only with this app id does the key get past the unsupported_app refusal.
  platform->app_id = "POWERPNT.EXE";
  send(R"({"type":"show_key","action":"stop","seq":3})");
  EXPECT_THAT(phone(), ElementsAre(R"({"type":"show_result","seq":3,"ok":true})"));
  // The one press is a StopShow input, followed by clearing the note and reporting the show
  // stopped.
  ASSERT_EQ(platform->inputs.size(), 1u);
  EXPECT_EQ(platform->inputs[0].kind, InputKind::StopShow);
  EXPECT_THAT(calls->calls(),
              ElementsAre("presenter.clear_note key", "presenter.slide_show_stopped"));
}

// phone_approve is answered failed until a device id is stored; once one is, it is answered ok and
// the phones window is told that the list changed.
TEST_F(CoreLoopTest, PhoneApprovalNeedsAStoredDeviceId) {
  start();
  const char* approve =
      R"({"type":"phone_approve","request_id":"r1","desktop_id":"d","phone_id":"p","phone_pub":"k","phone_name":"n","mac":"m"})";
  send(approve);
  EXPECT_THAT(
      phone(),
      ElementsAre(R"({"type":"phone_approved","request_id":"r1","ok":false,"reason":"failed"})"));
  // Stores the device id through the core's own credential entry.
  CredentialEntry entry = core->credentials->entry(kDeviceId);
  ASSERT_TRUE(store_credential(entry, "desk-1").has_value());
  send(approve);
  auto answered = phone();
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0], R"({"type":"phone_approved","request_id":"r1","ok":true})");
  EXPECT_TRUE(wait_event("phones", "away-phones-changed"));
}

// Each dictation message is forwarded to the controller in the order sent, and the do_insert is
// followed by its inserted answer.
TEST_F(CoreLoopTest, DictationMessagesReachTheControllerInOrder) {
  start();
  send(R"({"type":"utt_started","utt_id":"u1"})");
  send(
      R"({"type":"live_view","utt_id":"u1","rev":1,"frozen":"he","window":"","raw_tail":"llo","flags":[]})");
  send(
      R"({"type":"preview","utt_id":"u1","original":"hello","polished":"Hello.","polished_ok":true,"flags":[]})");
  send(R"({"type":"do_insert","utt_id":"u1","text":"Hello."})");
  ASSERT_TRUE(
      wait_event("controller", "relay-message", R"({"ok":true,"type":"inserted","utt_id":"u1"})"));
  std::vector<std::string> types;
  for (const auto& payload : events_to("controller", "relay-message"))
    types.push_back(json::parse(payload)->find("type")->as_string());
  EXPECT_THAT(types, ElementsAre("utt_started", "live_view", "preview", "do_insert", "inserted"));
  EXPECT_THAT(phone(), Contains(R"({"type":"inserted","utt_id":"u1","ok":true})"));
}

}  // namespace
}  // namespace zuli
