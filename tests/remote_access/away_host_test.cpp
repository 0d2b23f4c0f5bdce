// Remote access in the application, on the headless shell: the badge and the
// tray's viewing line, the switch with its saved setting, the launch rule,
// the AppHost's view questions and the two window commands.
#include "remote_access/host/away_host.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "away_fixture.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "language/language.hpp"
#include "remote_access/app_host/app_host.hpp"
#include "remote_access/approved_phones/approved_phones.hpp"
#include "remote_access/commands/away_commands.hpp"
#include "remote_access/input/away_input.hpp"
#include "remote_access/view/away_state.hpp"
#include "settings/settings.hpp"
#include "shell/tray_menu.hpp"
#include "support/hang_bound.hpp"
#include "support/headless_fixture.hpp"
#include "tray/tray.hpp"
#include "util/runtime.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::take_summaries;

// Fixture that runs remote access on the headless shell. It combines a Core from the headless
// fixture, an in-memory secret backend, a manual clock for view timing, English tray language, the
// away and tray hooks, and hidden windows for the controller, badge, notice and phones list.
class AwayHostTest : public ::testing::Test {
 protected:
  AwayHostTest() {
    // The view timings, input summary and other remote-access records are process-wide. Each test
    // therefore starts from fresh records and an emptied summary queue.
    test_support::reset_away_records();
    (void)take_summaries();
    core = fx.core();
    core->diag_store = test_support::summary_store();
    core->credentials = std::make_shared<CredentialStore>(secrets);
    core->phone_store = core->credentials->secret_store(kAwayPhones);
    core->input_clock = std::make_shared<InputClockState>(clock);
    shell().manage(std::make_shared<LanguageState>(
        LanguageChoice::en, [] { return std::vector<std::string>{"en-US"}; }, apply_tray_language));
    AwayHooksOptions options;
    options.clock = clock;
    // The away hooks share the test's manual clock, so advancing it ages views as the hooks see
    // them.
    shell().manage(std::make_shared<CoreHooks>(CoreHooks{.presenter = {},
                                                         .away = make_away_hooks(shell(), options),
                                                         .tray = make_tray_hooks(shell())}));
    shell().set_tray_event_handler(on_tray_menu_event);
    // Windows start hidden, so a test can tell which ones a command shows.
    for (const char* label : {"controller", "away-badge", "away-notice", "phones"}) {
      WindowRecord record;
      record.label = label;
      record.visible = false;
      EXPECT_TRUE(shell().create_window(record));
    }
    EXPECT_TRUE(build_launch_tray(shell(), LaunchTray{.korean = false,
                                                      .choice = LanguageChoice::en,
                                                      .mouse_control = false,
                                                      .status = {},
                                                      .version = "1.0.0"}));
    // Remote access starts switched on and in force. Tests that need it off store false
    // themselves.
    AwayAccess& away = core->away_access_state;
    away.on.store(true);
    away.in_force.store(true);
  }

  HeadlessShell& shell() { return fx.shell(); }
  // Puts a view straight into the slot under view_lock and starts its timing record. The view
  // summaries need that record when the view ends.
  void open_view(std::string id, std::string phone_id = "phone-a") {
    AwayView view;
    view.view_id = std::move(id);
    view.phone_id = std::move(phone_id);
    view.phone_name = "Pixel";
    view.opened_at = clock->now();
    view.last_activity = clock->now();
    begin_view_timing(view.view_id);
    std::lock_guard guard(core->away_access_state.view_lock);
    core->away_access_state.view = std::move(view);
  }
  bool view_open() { return current_view_snapshot(core->away_access_state).has_value(); }
  std::string tray_text(std::string_view id) {
    TrayMenu menu(shell().tray_menu().value_or(std::vector<MenuItem>{}));
    const MenuItem* item = menu.find(id);
    return item ? item->text : "<none>";
  }
  // Answers nullopt while the settings file does not exist. This tells "nothing written" apart
  // from a saved false.
  std::optional<bool> saved(std::string_view key) {
    const auto path = fx.config_dir() / kSettingsFileName;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return read_bool_setting(path, key);
  }
  // Runs pending work so the click's handler has finished before the test checks anything.
  void click(std::string id) {
    shell().request_tray_click(std::move(id));
    shell().run_pending();
  }

  log::Capture logs;
  test_support::HeadlessFixture fx;
  std::shared_ptr<Core> core;
  std::shared_ptr<MemorySecretBackend> secrets = std::make_shared<MemorySecretBackend>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(AwayHostTest, TheBadgeGoesTopRightWithThePhoneNameAndTheTrayLineInBothLanguages) {
  Display display;
  // A 1920-wide work area at scale 1.5. The badge is expected at physical position 1482, 12, near
  // the top-right of that area.
  display.bounds = {{0, 0}, {1920, 1080}};
  display.work_area = {{0, 0}, {1920, 1040}};
  display.scale_factor = 1.5;
  shell().set_displays({HeadlessDisplay{display, true}});
  open_view("v1");

  auto badge = make_badge_host(shell());
  badge->show_away_badge("v1", "Pixel");
  shell().run_pending();
  const auto geometry = shell().window_geometry("away-badge").value();
  EXPECT_EQ(geometry.position, (PhysicalPosition{1482, 12}));
  EXPECT_TRUE(shell().window_visible("away-badge"));
  bool emitted = false;
  // The flag follows the last away-badge event, so a later event with another payload would fail
  // the check.
  for (const auto& act : shell().acts_of("event"))
    if (act.find("event")->as_string() == "away-badge")
      emitted = json::write(*act.find("payload")) == R"({"phone_name":"Pixel"})";
  EXPECT_TRUE(emitted);
  EXPECT_EQ(tray_text("away-viewing"), "Viewed from Pixel: Stop");
  // Switching the language rewrites the tray's viewing line.
  ASSERT_TRUE(apply_language(shell(), LanguageChoice::ko));
  EXPECT_EQ(tray_text("away-viewing"), "Pixel에서 보는 중: 중지");

  badge->hide_away_badge();
  shell().run_pending();
  EXPECT_FALSE(shell().window_visible("away-badge"));
  EXPECT_EQ(tray_text("away-viewing"), "<none>");
  EXPECT_TRUE(logs.contains("event=away_badge shown=true"));
  EXPECT_TRUE(logs.contains("event=away_badge shown=false"));
}

TEST_F(AwayHostTest, ABadgeForAViewThatAlreadyEndedIsSkipped) {
  open_view("v2");
  // v2 is the open view, so a badge for v1 is skipped and is neither shown nor put in the tray.
  place_away_badge(shell(), "v1", "Pixel");
  EXPECT_TRUE(logs.contains("event=away_badge outcome=skipped view_id=v1"));
  EXPECT_FALSE(shell().window_visible("away-badge"));
  EXPECT_EQ(tray_text("away-viewing"), "<none>");

  // With the badge window gone, placing the badge for the open view logs no_window but still adds
  // the tray line, so the view can be stopped.
  ASSERT_TRUE(shell().close_window("away-badge"));
  place_away_badge(shell(), "v2", "Pixel");
  EXPECT_TRUE(logs.contains("event=away_badge outcome=no_window"));
  EXPECT_EQ(tray_text("away-viewing"), "Viewed from Pixel: Stop") << "stoppable from the tray";
}

TEST_F(AwayHostTest, TheTrayViewingItemStopsTheView) {
  open_view("v1");
  click("away-viewing");
  EXPECT_FALSE(view_open());
  EXPECT_TRUE(logs.contains("event=away_closed reason=stopped view_id=v1"));
}

TEST_F(AwayHostTest, SwitchingOnSavesItShowsTheNoticeAndTurnsMouseControlOn) {
  core->away_access_state.on.store(false);
  // Switching on makes and stores the desktop key, saves the setting, shows the notice and turns
  // mouse control on.
  click("away-access");
  EXPECT_TRUE(core->away_access_state.on.load());
  EXPECT_EQ(saved("away_access"), true);
  EXPECT_TRUE(secrets->peek("away_mac_key_v1").has_value()) << "the desktop key was made";
  EXPECT_TRUE(shell().window_visible("away-notice"));
  EXPECT_TRUE(core->remote_control_on.load());
  EXPECT_TRUE(logs.contains("event=away_switch on=true in_force=true"));

  // Mouse control off takes remote access with it.
  open_view("v1");
  // Mouse control off switches remote access off too. It ends the open view with reason
  // switch_off, saves false and hides the notice.
  click("remote-control");
  EXPECT_FALSE(core->away_access_state.on.load());
  EXPECT_FALSE(view_open());
  EXPECT_EQ(saved("away_access"), false);
  EXPECT_FALSE(shell().window_visible("away-notice"));
  EXPECT_TRUE(logs.contains("event=away_closed reason=switch_off view_id=v1"));
  EXPECT_TRUE(logs.contains("event=away_switch on=false"));
  EXPECT_EQ(take_summaries(), std::vector<std::string>{"switch_off"});
}

TEST_F(AwayHostTest, AnUnreadableDesktopKeyKeepsTheSwitchOff) {
  core->away_access_state.on.store(false);
  // A stored value that is not a key makes switching on fail before anything is saved.
  secrets->put("away_mac_key_v1", "not a key");
  click("away-access");
  EXPECT_FALSE(core->away_access_state.on.load());
  EXPECT_TRUE(logs.contains("event=away_switch outcome=no_key"));
  EXPECT_EQ(saved("away_access"), std::nullopt) << "nothing written";
  // value_or(true) makes a missing tray item fail this check, just as a checked one would.
  EXPECT_FALSE(shell().state<TrayItems>()->checked("away-access").value_or(true));
}

TEST_F(AwayHostTest, TheLaunchRuleKeepsTheSwitchOnlyWithAStoredToken) {
  const auto path = fx.config_dir() / kSettingsFileName;
  // Each case gives the launch token, whether the switch ends on, and what the settings file then
  // holds. A failed token store turns the switch off but leaves the saved true.
  const std::tuple<LaunchToken, bool, std::optional<bool>> cases[] = {
      {LaunchToken::Stored, true, true},
      {LaunchToken::None, false, false},
      {LaunchToken::StoreFailed, false, true}};
  for (const auto& [token, on, still_saved] : cases) {
    // Each round starts from a saved true and the switch off, so the cases don't affect each
    // other.
    ASSERT_TRUE(save_setting(path, "away_access", json::Value(true)));
    core->away_access_state.on.store(false);
    restore_away_switch(shell(), *core, token);
    EXPECT_EQ(core->away_access_state.on.load(), on);
    EXPECT_EQ(saved("away_access"), still_saved);
  }
}

// What the core loop, the relay link and sign-out ask of the hooks.
TEST_F(AwayHostTest, LinkEventsAndSignOutEndTheViewAndStaleOpenings) {
  auto hooks = core_hooks(shell()).away;
  AwayAccess& away = core->away_access_state;
  // Ready marks the link live but leaves remote access out of force and off.
  hooks->switch_off_and_ready();
  EXPECT_TRUE(away.link_live.load());
  EXPECT_FALSE(away.in_force.load()) << "features never put remote access in force";
  EXPECT_FALSE(hooks->away_state_flags().on);

  away.in_force.store(true);
  open_view("v1");
  // Each reset bumps the generation, and the test only requires it to grow.
  auto generation = away.generation.load();
  // Losing the link ends the view with desktop_offline and marks the link down.
  hooks->link_lost();
  EXPECT_GT(away.generation.load(), generation);
  EXPECT_FALSE(away.link_live.load());
  EXPECT_FALSE(view_open());
  EXPECT_TRUE(logs.contains("event=away_closed reason=desktop_offline view_id=v1"));

  open_view("v2");
  generation = away.generation.load();
  // Sign-out clears both on and in_force and ends the view with reason switch_off.
  hooks->sign_out_reset();
  EXPECT_GT(away.generation.load(), generation);
  EXPECT_FALSE(away.on.load() || away.in_force.load());
  EXPECT_FALSE(view_open());
  EXPECT_TRUE(logs.contains("event=away_closed reason=switch_off view_id=v2"));
}

TEST_F(AwayHostTest, TheAppHostSeesTheOpenViewWhileInForce) {
  auto host = make_app_host(shell(), clock);
  open_view("v1");
  EXPECT_TRUE(host->remote_access_active());
  // At 599 s the view is still open, and touching it then records activity. Another 600 s later,
  // it is no longer reported. Both the copy and the bool answer false for an unknown id.
  clock->advance(599s);
  EXPECT_TRUE(host->open_view_copy("v1").has_value());
  EXPECT_TRUE(host->view_open("v1"));
  EXPECT_FALSE(host->open_view_copy("v2").has_value());
  EXPECT_FALSE(host->view_open("v2"));
  EXPECT_TRUE(host->touch_open_view("v1", clock->now()));
  clock->advance(600s);
  EXPECT_FALSE(host->open_view_copy("v1").has_value());
  EXPECT_FALSE(host->view_open("v1"));
  EXPECT_FALSE(host->touch_open_view("v1", clock->now()));
  // Out of force, the host reports remote access inactive even with a view in the slot.
  core->away_access_state.in_force.store(false);
  EXPECT_FALSE(host->remote_access_active());
}

TEST_F(AwayHostTest, RemovingAPhoneEndsItsViewAndStopAnswersWhetherOneEnded) {
  ApprovedPhone phone{.phone_id = "phone-a", .phone_pub = {}, .name = "Pixel", .approved_at = 1};
  // The phone is stored first, so the removal has an entry to drop.
  ASSERT_TRUE(store_approved_phone(*core->phone_store, core->phones_lock, phone));
  auto commands = make_away_commands();
  open_view("v1", "phone-a");
  const auto generation = core->away_access_state.generation.load();
  // Removal answers null, empties the store, ends the phone's view with reason removed and bumps
  // the generation. The view summary records "other".
  EXPECT_EQ(json::write(commands->away_phone_remove(shell(), *core, "phone-a").value()), "null");
  EXPECT_TRUE(phones_or_empty(*core->phone_store).empty());
  EXPECT_FALSE(view_open());
  EXPECT_GT(core->away_access_state.generation.load(), generation);
  EXPECT_TRUE(logs.contains("event=phone_remove phone_id=phone-a"));
  EXPECT_TRUE(logs.contains("event=away_closed reason=removed view_id=v1"));
  EXPECT_EQ(take_summaries(), std::vector<std::string>{"other"});
  bool told = false;
  // Looks for the away-phones-changed event among all events the shell emitted.
  for (const auto& act : shell().acts_of("event"))
    told = told || act.find("event")->as_string() == "away-phones-changed";
  EXPECT_TRUE(told);

  // Stop answers whether it ended a view: false with none open, true once v2 is open.
  EXPECT_EQ(json::write(commands->away_stop(shell(), *core).value()), "false");
  open_view("v2");
  EXPECT_EQ(json::write(commands->away_stop(shell(), *core).value()), "true");
}

TEST_F(AwayHostTest, InputRequestsAreQueuedForTheWorkerAndCountedAsPending) {
  auto hooks = core_hooks(shell()).away;
  using Outcome = AwayHooks::InputQueued::Outcome;
  const protocol::Message tap = protocol::AwayTap{};
  // Before set-up registers the queue there is none.
  EXPECT_EQ(hooks->queue_input(tap, clock->now()).outcome, Outcome::no_queue);

  auto queue = make_away_input_queue();
  shell().manage(std::make_shared<AwayInputSender>(queue.sender));
  EXPECT_EQ(hooks->queue_input(tap, clock->now()).outcome, Outcome::queued);
  // A queued request counts as pending remote input, and the queued item carries the time it was
  // received.
  EXPECT_EQ(core->input_clock->pending_remote_input(), 1u);
  auto taken = queue.receiver.recv();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->received, clock->now());

  // Without a worker the request is refused and not left pending.
  { auto gone = std::move(queue.receiver); }
  EXPECT_EQ(hooks->queue_input(tap, clock->now()).outcome, Outcome::closed);
  // The refused request adds nothing, so the count stays at the 1 left by the earlier request.
  EXPECT_EQ(core->input_clock->pending_remote_input(), 1u);
}

// A sink that holds the answers to the first `held` seqs until released, so
// that their away_open jobs stay on the blocking pool.
class HoldingSink final : public MessageSink {
 public:
  // Seqs up to held block in queue_message until release. The wait is bounded by kWait, so a stuck
  // release cannot hang the test.
  explicit HoldingSink(std::uint32_t held) : held_(held) {}
  void queue_message(protocol::Message message) override {
    std::unique_lock guard(lock_);
    const auto* opened = message.get_if<protocol::AwayOpened>();
    if (opened != nullptr && opened->seq <= held_)
      changed_.wait_for(guard, test_support::kWait, [&] { return released_; });
    // Each AwayOpened answer is recorded only after any wait, so answer() returns nothing for a
    // seq still held.
    if (opened != nullptr) answers_.push_back(*opened);
    changed_.notify_all();
  }
  void forward_to_ui(const protocol::Message&) override {}
  void release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  std::optional<protocol::AwayOpened> answer(std::uint32_t seq) {
    std::lock_guard guard(lock_);
    for (const auto& a : answers_)
      if (a.seq == seq) return a;
    return std::nullopt;
  }

 private:
  std::uint32_t held_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<protocol::AwayOpened> answers_;
};

// A phone that keeps asking to open a view while earlier asks still run gets
// a failure at once instead of more threads of the shared blocking pool.
TEST_F(AwayHostTest, OpenAsksBeyondTheRunningOnesFailAtOnce) {
  Runtime runtime;
  AwayHooksOptions options;
  options.clock = clock;
  options.runtime = &runtime;
  auto hooks = make_away_hooks(shell(), options);
  // Holding seqs 1 and 2 keeps two open jobs running when seq 3 arrives.
  auto sink = std::make_shared<HoldingSink>(2);
  for (std::uint32_t seq : {1u, 2u, 3u})
    hooks->open_view(sink,
                     protocol::AwayOpen{.seq = seq, .phone_id = "p", .nonce = "n", .sealed = "s"});
  // Seq 3 already has its answer right after open_view returns: a Failed refusal given without a
  // pool job.
  const auto third = sink->answer(3);
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->ok);
  EXPECT_EQ(third->reason, protocol::OpenReason::Failed);

  sink->release();
  // Once released, the held jobs send their answers.
  EXPECT_TRUE(test_support::eventually([&] { return sink->answer(1) && sink->answer(2); }));
  // The slots are given back once the jobs are done.
  std::uint32_t seq = 100;
  // Tries new seqs until one is not failed at once. A missing answer means the ask went to the
  // pool, which shows the slots were given back.
  EXPECT_TRUE(test_support::eventually([&] {
    ++seq;
    hooks->open_view(sink,
                     protocol::AwayOpen{.seq = seq, .phone_id = "p", .nonce = "n", .sealed = "s"});
    auto answer = sink->answer(seq);
    return !answer || answer->reason != protocol::OpenReason::Failed;
  }));
}

}  // namespace
}  // namespace zuli
