// Quitting while work that holds the shell is in flight: each holder finishes,
// is ended with the shell's tasks, or finds the shell's guard closed, so
// nothing reaches the shell once it has gone (the sanitizer build reports any
// use after free), and a waiting ask is answered as for a failure.
#include "lib.hpp"

#include "connection/relay_link.hpp"
#include "core/shell_guard.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "http/http_client.hpp"
#include "improve/improve.hpp"
#include "input_clock/input_clock.hpp"
#include "message_sink/app_sink.hpp"
#include "protocol/message.hpp"
#include "remote_access/access/away_access.hpp"
#include "remote_access/app_host/app_host.hpp"
#include "remote_access/host/away_host.hpp"
#include "remote_access/picture/away_picture.hpp"
#include "remote_access/pointer/away_pointer.hpp"
#include "remote_access/view/away_ui.hpp"
#include "remote_access/view_timing/view_timing.hpp"
#include "screen_grant/screen_consent.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "tray/tray.hpp"
#include "update/update.hpp"
#include "util/channel.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/task_set.hpp"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zuli {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::kWait;

// A latch a test opens from its own thread.
class Latch {
 public:
  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, kWait, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Every answer is held until release(); then it says the opt-in is on.
class HeldHttp final : public HttpClient {
 public:
  asio::awaitable<HttpResult> send(HttpRequest) override {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    bool hold = false;
    {
      std::lock_guard guard(lock_);
      hold = !released_;
      if (hold) timer_ = timer;
    }
    sent.open();
    if (hold) {
      boost::system::error_code ignored;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    HttpResponse answer;
    answer.status = 200;
    answer.body = R"({"on":true})";
    co_return answer;
  }
  void release() {
    std::lock_guard guard(lock_);
    released_ = true;
    if (timer_) asio::post(timer_->get_executor(), [timer = timer_] { timer->cancel(); });
  }
  Latch sent;

 private:
  std::mutex lock_;
  bool released_ = false;
  std::shared_ptr<asio::steady_timer> timer_;
};

// A store whose read of one entry waits until the test lets it go on.
class HeldBackend final : public SecretBackend {
 public:
  explicit HeldBackend(std::string held) : held_(std::move(held)) {}
  CredentialRead read_secret(std::string_view name) override {
    if (name == held_) {
      reading.open();
      go_on.wait();
    }
    return memory.read_secret(name);
  }
  CredentialWrite write_secret(std::string_view name, std::string_view value) override {
    return memory.write_secret(name, value);
  }
  std::expected<bool, std::string> delete_secret(std::string_view name) override {
    return memory.delete_secret(name);
  }
  MemorySecretBackend memory;
  Latch reading;
  Latch go_on;

 private:
  std::string held_;
};

// An updater whose install waits until the test lets it go on.
class HeldInstall final : public Updater {
 public:
  asio::awaitable<std::expected<std::optional<UpdateRelease>, std::string>> check() override {
    co_return std::nullopt;
  }
  asio::awaitable<std::expected<std::string, std::string>> download(const UpdateRelease&) override {
    co_return std::string("package");
  }
  std::expected<void, std::string> verify(const UpdateRelease&, std::string_view) const override {
    return {};
  }
  bool installs() const override { return true; }
  std::expected<void, std::string> install(const UpdateRelease&, std::string_view) override {
    installing.open();
    go_on.wait();
    return {};
  }
  Latch installing;
  Latch go_on;
};

// The program's shell and Core on the test thread, which stands in for the UI
// thread; quit() takes exit's steps and lets the shell go.
class ExitHolders : public ::testing::Test {
 protected:
  // The process-wide records these tests reach through Core and the workers
  // start as they were made.
  ExitHolders() {
    input_clock_state()->reset_for_tests();
    view_timings().reset_for_tests();
    reset_improve_counters_for_tests();
  }
  void make(std::shared_ptr<HttpClient> http, std::shared_ptr<SecretBackend> backend) {
    HeadlessOptions options;
    options.dirs = AppDirs{root_.path() / "config", root_.path() / "data"};
    shell_ = std::make_unique<HeadlessShell>(options);
    CoreServices services;
    services.http = std::move(http);
    services.credentials = std::make_shared<CredentialStore>(std::move(backend));
    auto made = make_core("https://relay.test", std::move(services));
    ASSERT_TRUE(made);
    core_ = *made;
    shell_->manage(core_);
    (void)shell_guard(*shell_);
    manage_tray_items(
        *shell_, std::make_shared<TrayItems>(
                     PhoneStatus{}, std::map<std::string, bool, std::less<>>{{"improve", false}}));
  }
  void make() { make(nullptr, std::make_shared<MemorySecretBackend>()); }

  void quit() {
    on_run_event(*shell_, RunEvent{RunEventKind::Exit, 0});
    EXPECT_TRUE(leave_shell(*shell_, *core_, kWait));
    shell_.reset();
  }
  // A test that stopped before its quit still ends what it started.
  void TearDown() override {
    if (shell_) quit();
  }

  Shell& shell() { return *shell_; }

  test_support::TempDir root_{"zuli-exit"};
  std::unique_ptr<HeadlessShell> shell_;
  std::shared_ptr<Core> core_;
};

// A read of the improvement opt-in whose HTTP answer arrives after the shell went.
TEST_F(ExitHolders, AnImproveAnswerAfterExitLeavesTheShellAlone) {
  auto http = std::make_shared<HeldHttp>();
  auto backend = std::make_shared<MemorySecretBackend>();
  backend->put(kDeviceToken.name, "token");
  make(http, backend);
  ImproveEnv env = improve_env(core_, shell(), make_tray_hooks(shell())->improve_ui());
  TaskHandle read =
      default_runtime().spawn(read_improve_setting(env, "token", begin_improve_read()));
  http->sent.wait();

  quit();
  http->release();
  EXPECT_TRUE(read.wait_for(kWait));
  EXPECT_FALSE(env.language_is_korean());
  EXPECT_FALSE(env.ui->item_checked().has_value());
  EXPECT_FALSE(env.ui->show_window());
}

// A slide-picture ask that waits for the user's consent: exit answers it as
// for a request that could not stay open, saves nothing, and the delay thread
// that wakes later finds nothing to do.
TEST_F(ExitHolders, ExitAnswersAConsentWaitAndItsDelayThreadFindsNothing) {
  make();
  auto clock = std::make_shared<ManualClock>();
  auto consent = make_shell_screen_consent(shell());
  consent->clock = clock;
  std::optional<ConsentOutcome> outcome;
  wait_for_screen_consent(
      consent, [&](ConsentOutcome o) { outcome = o; }, std::nullopt);
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));

  quit();
  EXPECT_EQ(outcome, ConsentOutcome::unavailable);
  clock->advance(kScreenConsentWait);
  EXPECT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
  ASSERT_TRUE(consent->settings_file.has_value());
  EXPECT_FALSE(std::filesystem::exists(*consent->settings_file));
}

// The tray's unpair runs all of sign-out with the shell: it is one of the
// shell's tasks and ends with them.
TEST_F(ExitHolders, TheUnpairTaskEndsWithTheShellsTasks) {
  auto backend = std::make_shared<HeldBackend>(std::string(kDeviceId.name));
  backend->memory.put(kDeviceId.name, "device-1");
  make(nullptr, backend);
  auto [outbox, unread] = unbounded_channel<protocol::Message>();
  core_->outbox.value = std::make_shared<RelayLink>(RelayLink{outbox, OwnedTask{}});
  on_tray_menu_event(shell(), "unpair");
  backend->reading.wait();

  EXPECT_EQ(core_->shell_tasks->size(), 1u);
  backend->go_on.open();
  quit();
  EXPECT_EQ(core_->shell_tasks->size(), 0u);
}

// The install job waits for its installer past exit; its restart is dropped.
TEST_F(ExitHolders, AnUpdateInstalledAfterExitDoesNotRestartThroughTheShell) {
  make();
  auto updater = std::make_shared<HeldInstall>();
  auto pending = std::make_shared<Pending>();
  pending->update = PendingUpdate{updater, UpdateRelease{"2.0.0", "https://x", "sig"}, "package"};
  shell().manage(pending);
  std::weak_ptr<Pending> job_holds = pending;
  pending.reset();
  on_tray_menu_event(shell(), "update");
  updater->installing.wait();

  quit();
  updater->go_on.open();
  EXPECT_TRUE(eventually([&] { return job_holds.expired(); }));
}

// Counts what reaches the phone.
class CountingSink final : public MessageSink {
 public:
  void queue_message(protocol::Message) override { ++to_phone; }
  void forward_to_ui(const protocol::Message&) override {}
  std::atomic<int> to_phone{0};
};

// An open remote view when exit comes: a picture ask served afterwards is
// answered as a failure, an echo pass finds the view gone, and what the input
// worker and the badge hold reaches nothing.
TEST_F(ExitHolders, AnOpenRemoteViewsWorkersAnswerAsWithoutAShellAfterExit) {
  make();
  AwayAccess& away = core_->away_access_state;
  away.on.store(true);
  away.in_force.store(true);
  {
    AwayView view;
    view.view_id = "view-1";
    view.opened_at = view.last_activity = system_clock()->now();
    std::lock_guard guard(away.view_lock);
    away.view = std::move(view);
  }
  auto services = make_away_services(shell(), *core_, nullptr);
  auto echo = make_pointer_env(services->app_host, core_->input_clock, system_clock());
  ASSERT_TRUE(echo->view_open("view-1"));
  AppSink input_answers(shell(), core_);
  auto tray = make_tray_hooks(shell());
  auto badge = make_badge_host(shell());

  quit();
  auto phone = std::make_shared<CountingSink>();
  protocol::AwayPictureAsk ask;
  ask.seq = 1;
  ask.view_id = "view-1";
  serve_picture_ask(*services->pictures, *phone, ask);
  EXPECT_EQ(phone->to_phone.load(), 1);
  away_pointer_thread("view-1", echo, phone);
  EXPECT_EQ(phone->to_phone.load(), 1);
  EXPECT_TRUE(services->app_host->current_display_rects().empty());
  input_answers.forward_to_ui(protocol::Message(protocol::Decide{}));
  tray->set_phone_status(PhoneStatus{});
  // The guard refuses the badge's posts, and each lost one is logged.
  log::Capture capture;
  badge->show_away_badge("view-1", "phone");
  badge->hide_away_badge();
  EXPECT_EQ(capture.texts(log::Level::warn, log::kAwayTarget),
            std::vector<std::string>(2, "event=away_badge outcome=not_posted"));
}

}  // namespace
}  // namespace zuli
