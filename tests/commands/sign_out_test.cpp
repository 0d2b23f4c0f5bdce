// Sign-out and unpair: what is forgotten, what is saved, who is told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

#include "commands/sign_out.hpp"
#include "commands_fixture.hpp"
#include "connection/relay_link.hpp"
#include "diagnostics/diag_store.hpp"
#include "json/json.hpp"
#include "settings/settings.hpp"
#include "shell/headless/headless_shell.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "utterance/current_utterance.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::CoreFixture;
using test_support::idle_until_aborted;
using ::testing::Contains;
using ::testing::ElementsAre;

// Each test gets fresh config and data directories, a "controller" window, and Core plus hooks
// managed on the shell. Four secrets are seeded so tests can check which of them sign-out removes.
class SignOutTest : public ::testing::Test, protected CoreFixture {
 protected:
  SignOutTest() {
    HeadlessOptions options;
    options.dirs = AppDirs{root_.path() / "config", root_.path() / "data"};
    shell = std::make_unique<HeadlessShell>(options);
    WindowRecord controller;
    controller.label = "controller";
    EXPECT_TRUE(shell->create_window(controller).has_value());
    shell->manage(core);
    shell->manage(std::make_shared<CoreHooks>(hooks()));
    for (const char* name : {"device_token", "device_id", "phone_name", "away_phones_v1"})
      secrets->put(name, "x");
  }
  // The shell goes first, in the destructor body, before every member and the CoreFixture base it
  // was given state from.
  ~SignOutTest() override { shell.reset(); }

  // Builds a relay link whose sender feeds outbox, so the test can read what unpair sends. The
  // link owns a task that idles until aborted, and it is stored under the outbox lock.
  void store_link() {
    auto [tx, rx] = unbounded_channel<protocol::Message>();
    outbox = std::move(rx);
    TaskHandle idle = runtime.spawn(idle_until_aborted());
    std::lock_guard guard(core->outbox.lock);
    core->outbox.value = std::make_shared<RelayLink>(RelayLink{std::move(tx), OwnedTask(idle)});
  }
  // An unpair that does not wait for the write.
  void unpair() {
    // Spawns on the fixture runtime and waits only up to kWait.
    auto done = runtime.spawn(unpair_and_sign_out(*shell, core, clock));
    ASSERT_TRUE(done.wait_for(test_support::kWait));
  }
  // Keeps the event names of the shell's "event" acts that are addressed to the given window
  // label, in order.
  std::vector<std::string> events_of(std::string_view window) {
    std::vector<std::string> out;
    for (const auto& act : shell->acts_of("event"))
      if (act.find("window")->as_string() == window) out.push_back(act.find("event")->as_string());
    return out;
  }

  test_support::TempDir root_{"zuli-signout"};
  Runtime runtime;
  std::unique_ptr<HeadlessShell> shell;
  Receiver<protocol::Message> outbox;
};

// remote_control is saved as off, screen_view keeps true, and away_access false is written. Flags,
// the current utterance and the diagnostic queue and user are cleared. Both windows hear
// "unpaired" and main is shown. The tray, presenter and away calls are made, and the tray's
// fix_last switch comes last.
TEST_F(SignOutTest, ForgetsTheAccountSavesTheSwitchesOffAndOpensThePairingWindow) {
  const auto settings = root_.path() / "config" / "settings.json";
  std::filesystem::create_directories(settings.parent_path());
  ASSERT_TRUE(write_file(settings, R"({"remote_control":true,"screen_view":true})").has_value());
  core->remote_control_on.store(true);
  core->presentation_on.store(true);
  hold_remote_button();
  {
    std::lock_guard guard(core->utterance.lock);
    core->utterance.value.utt_id = "u1";
    core->utterance.value.last_typing = FocusTarget{};
  }
  {
    auto lock = core->diag_store->state->lock();
    core->diag_store->state->value.user_id = "user";
    record_diag_event(core->diag_store->state->value, "app", "x");
  }

  sign_out(*shell, core);
  shell->run_pending();

  for (const char* name : {"device_token", "device_id", "phone_name", "away_phones_v1"})
    EXPECT_FALSE(secrets->peek(name).has_value()) << name;
  EXPECT_FALSE(read_bool_setting(settings, "remote_control"));
  EXPECT_TRUE(read_bool_setting(settings, "screen_view"));
  auto text = read_file(settings);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("away_access":false)"), std::string::npos);
  EXPECT_FALSE(core->remote_control_on.load());
  EXPECT_FALSE(core->presentation_on.load());
  {
    std::lock_guard guard(core->utterance.lock);
    EXPECT_FALSE(core->utterance.value.utt_id.has_value());
    EXPECT_FALSE(core->utterance.value.last_typing.has_value());
  }
  {
    auto lock = core->diag_store->state->lock();
    EXPECT_TRUE(core->diag_store->state->value.queue.empty());
    EXPECT_FALSE(core->diag_store->state->value.user_id.has_value());
  }
  EXPECT_THAT(events_of("controller"), ElementsAre("unpaired"));
  EXPECT_TRUE(shell->window_visible("main"));
  EXPECT_THAT(events_of("main"), ElementsAre("unpaired"));
  auto made = calls->calls();
  EXPECT_THAT(made, Contains("tray.status NotPaired"));
  EXPECT_THAT(made, Contains("presenter.sign_out_reset"));
  EXPECT_THAT(made, Contains("away.close_approval_code"));
  EXPECT_EQ(made.back(), "tray.fix_last off");
  // The button the phone held is let go once both switches are off.
  EXPECT_EQ(std::count(made.begin(), made.end(), "pointer.release up"), 1);
  EXPECT_FALSE(smoothing->button_held);
}

// The second sign_out finds nothing to do. It logs "already" and makes no further calls.
TEST_F(SignOutTest, ASecondSignOutOnlyLogs) {
  sign_out(*shell, core);
  const auto calls_before = calls->calls().size();
  log::Capture capture;
  sign_out(*shell, core);
  EXPECT_TRUE(capture.contains("event=sign_out outcome=already"));
  EXPECT_EQ(calls->calls().size(), calls_before);
}

// With no known directories, both switch saves log no_config_dir instead of failing the sign-out.
TEST_F(SignOutTest, NoConfigDirectoryIsLoggedForBothSwitches) {
  HeadlessShell bare;  // knows no directories
  bare.manage(core);
  log::Capture capture;
  sign_out(bare, core);
  EXPECT_TRUE(capture.contains("remote control: save_failed at sign-out (no_config_dir)"));
  EXPECT_TRUE(
      capture.contains("event=away_switch outcome=save_failed at=sign_out kind=no_config_dir"));
}

// Every deletion fails, yet sign-out goes on: three warnings come from the credentials target, and
// the away phone list logs its own failure.
TEST_F(SignOutTest, AFailedDeletionIsLoggedAndTheNextOneStillTried) {
  secrets->fail_deletes("store locked");
  log::Capture capture;
  sign_out(*shell, core);
  EXPECT_EQ(capture.texts(log::Level::warn, "zuli_desktop_lib::credentials").size(), 3u);
  EXPECT_TRUE(capture.contains("credential store clear failed: store locked"));
  EXPECT_TRUE(capture.contains("event=away_phones_clear outcome=failed error=store locked"));
}

// With a link and a device id, an unpair message goes out first. Sign-out then waits
// kUnpairWriteWait on the test clock: 1ms short, the token is still there, and the last 1ms lets
// it finish and drop the link.
TEST_F(SignOutTest, UnpairWhileConnectedTellsTheRelayAndSignsOutAfterTheWriteWait) {
  secrets->put("device_id", "desk-7");
  store_link();
  auto done = runtime.spawn(unpair_and_sign_out(*shell, core, clock));
  ASSERT_TRUE(test_support::eventually([&] { return clock->waiters() == 1; }));
  auto sent = outbox.try_recv();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(protocol::write_message(*sent).value(), R"({"type":"unpair","device_id":"desk-7"})");
  // The wait is the clock's: short of it, nothing is forgotten yet.
  clock->advance(kUnpairWriteWait - 1ms);
  EXPECT_TRUE(secrets->peek("device_token").has_value());
  clock->advance(1ms);
  ASSERT_TRUE(done.wait_for(test_support::kWait));
  EXPECT_FALSE(secrets->peek("device_token").has_value());
  EXPECT_FALSE(relay_link_stored(*core));
}

// Without a link, the account is still signed out and the token is deleted. With a link but no
// device id, nothing is sent and the token is still deleted.
TEST_F(SignOutTest, UnpairWithoutALinkOrWithoutADeviceIdSendsNothing) {
  unpair();  // no link
  EXPECT_TRUE(core->signed_out.load());
  EXPECT_FALSE(secrets->peek("device_token").has_value());

  core->signed_out.store(false);
  secrets->put("device_token", "t");
  ASSERT_TRUE(secrets->delete_secret("device_id").has_value());
  store_link();
  unpair();  // link, but no device id
  EXPECT_FALSE(outbox.try_recv().has_value());
  EXPECT_FALSE(secrets->peek("device_token").has_value());
}

// With Core managed, unpair_command replies null later from the runtime, so the test polls. With a
// bare shell the reply is an error that is read straight away, which shows it arrives before
// unpair_command returns.
TEST_F(SignOutTest, TheUnpairCommandAnswersNullOrTheMissingState) {
  CommandResult answer = std::unexpected(std::string("none"));
  std::atomic<bool> done{false};
  unpair_command(
      *shell,
      [&](CommandResult result) {
        answer = std::move(result);
        done = true;
      },
      runtime);
  ASSERT_TRUE(test_support::eventually([&] { return done.load(); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());

  HeadlessShell bare;
  unpair_command(
      bare, [&](CommandResult result) { answer = std::move(result); }, runtime);
  EXPECT_FALSE(answer.has_value());
}

}  // namespace
}  // namespace zuli
