#include "tray/tray.hpp"

#include "tray/mouse_control.hpp"

#include "commands/core_hooks.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "input_clock/input_clock.hpp"
#include "language/language.hpp"
#include "protocol/message.hpp"
#include "settings/settings.hpp"
#include "shell/tray_menu.hpp"
#include "support/hang_bound.hpp"
#include "support/headless_fixture.hpp"
#include "tray/remote_control_saver.hpp"
#include "tray/tray_texts.hpp"
#include "update/update.hpp"
#include "util/channel.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/task_set.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zuli {
namespace {

using test_support::HeadlessFixture;

// Stands in for a relay link's connection task: waits until it is aborted. The
// channel's sender stays in the frame, so no value and no close ever comes.
Task<void> idle_until_aborted() {
  auto [never, wait] = unbounded_channel<char>();
  (void)co_await wait.recv_async();
}

// One line of the menu: kind, id, text, enabled, checked; submenus indent.
void flatten(const std::vector<MenuItem>& items, const std::string& indent,
             std::vector<std::string>& out) {
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case MenuItemKind::Separator:
        out.push_back(indent + "---");
        break;
      case MenuItemKind::Submenu:
        out.push_back(indent + "[" + item.text + "]");
        flatten(item.items, indent + "  ", out);
        break;
      default:
        out.push_back(indent + item.id + " \"" + item.text + "\"" + (item.enabled ? "" : " off") +
                      (item.kind == MenuItemKind::Check ? (item.checked ? " [x]" : " [ ]") : ""));
    }
  }
}

std::vector<std::string> menu_lines(const HeadlessShell& shell) {
  std::vector<std::string> out;
  auto menu = shell.tray_menu();
  if (menu) flatten(*menu, "", out);
  return out;
}

const MenuItem* item(const HeadlessShell& shell, std::string_view id, TrayMenu& holder) {
  holder = TrayMenu(shell.tray_menu().value_or(std::vector<MenuItem>{}));
  return holder.find(id);
}

std::string text_of(const HeadlessShell& shell, std::string_view id) {
  TrayMenu holder;
  const MenuItem* found = item(shell, id, holder);
  return found ? found->text : "<missing " + std::string(id) + ">";
}

bool checked(const HeadlessShell& shell, std::string_view id) {
  TrayMenu holder;
  const MenuItem* found = item(shell, id, holder);
  return found != nullptr && found->checked;
}

LaunchTray launch(bool korean, LanguageChoice choice, PhoneStatus status = {}) {
  return LaunchTray{.korean = korean,
                    .choice = choice,
                    .mouse_control = false,
                    .status = std::move(status),
                    .version = "1.2.3"};
}

TEST(TrayTexts, BothTablesHaveEveryTextAndStatusLinesFollowTheTable) {
  for (bool korean : {false, true})
    for (std::string_view text : tray_texts(korean)) EXPECT_FALSE(text.empty());
  const TrayTexts& en = english_tray_texts();
  const TrayTexts& ko = korean_tray_texts();
  EXPECT_EQ(tray_status_text({}, en), "Not paired (click to pair)");
  EXPECT_EQ(tray_status_text({PhoneStatus::Kind::Paired, "Pixel"}, en), "Paired: Pixel");
  // An empty name counts as none.
  for (const auto& none : {std::optional<std::string>{}, std::optional<std::string>{""}})
    EXPECT_EQ(tray_status_text({PhoneStatus::Kind::Paired, none}, en), "Paired: Paired phone");
  EXPECT_EQ(tray_status_text({PhoneStatus::Kind::Paired, std::nullopt}, ko),
            "연결됨: 연결된 휴대폰");
  EXPECT_EQ(tray_status_text({PhoneStatus::Kind::NeedsAccessibility, {}}, en),
            "Allow Zuli in Accessibility settings");
  EXPECT_EQ(tray_status_text({PhoneStatus::Kind::Rejected, {}}, ko),
            "릴레이가 이 컴퓨터를 거부했습니다: 연결을 끊고 다시 연결하세요");
  // The name is put in as it stands, even when it holds the placeholder.
  EXPECT_EQ(tray_viewed_from_text("{phone}", en), "Viewed from {phone}: Stop");
  EXPECT_EQ(tray_viewed_from_text("S", ko), "S에서 보는 중: 중지");
}

TEST(LaunchTray, EnglishMenuHasTheItemsInOrderWithTheirStates) {
  HeadlessFixture fx;
  ASSERT_TRUE(build_launch_tray(
      fx.shell(), launch(false, LanguageChoice::en, {PhoneStatus::Kind::Paired, std::nullopt})));
  const std::vector<std::string> expected = {
      "version \"Zuli 1.2.3\" off",
      "---",
      "phone \"Paired: Paired phone\"",
      "---",
      "pause \"Pause\"",
      "---",
      "[Control]",
      "  remote-control \"Mouse control\" [ ]",
      "  screen-view \"Presentation\" [ ]",
      "[Last dictation]",
      "  undo \"Undo last\" off",
      "  fix-last \"Fix last dictation…\" off",
      "  timings \"Recent timings\"",
      "[Settings]",
      "  [Language]",
      "    lang-system \"Follow computer\" [ ]",
      "    lang-en \"English\" [x]",
      "    lang-ko \"한국어\" [ ]",
      "  improve \"Help improve Zuli\" off [ ]",
      "---",
      "unpair \"Unpair\"",
      "update \"Zuli is up to date\" off",
      "quit \"Quit\"",
  };
  EXPECT_EQ(menu_lines(fx.shell()), expected);
  auto created = fx.shell().acts_of("tray_created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].find("id")->as_string(), "main");
  EXPECT_EQ(created[0].find("tooltip")->as_string(), "Zuli");
  EXPECT_GT(created[0].find("image_bytes")->as_u64(), 0u);
  EXPECT_NE(fx.shell().state<TrayItems>(), nullptr);
}

TEST(LaunchTray, KoreanMenuKeepsTheOneLanguageTexts) {
  HeadlessFixture fx;
  ASSERT_TRUE(zuli::create_directories(fx.config_dir()));
  ASSERT_TRUE(write_file(fx.config_dir() / "settings.json", R"({"screen_view":true})"));
  auto l = launch(true, LanguageChoice::system, {PhoneStatus::Kind::Paired, "Pixel"});
  l.mouse_control = true;
  ASSERT_TRUE(build_launch_tray(fx.shell(), l));
  const std::vector<std::string> expected = {
      "version \"Zuli 1.2.3\" off",
      "---",
      "phone \"연결됨: Pixel\"",
      "---",
      "pause \"일시중지\"",
      "---",
      "[제어]",
      "  remote-control \"마우스 제어\" [x]",
      "  screen-view \"발표\" [x]",
      "[마지막 받아쓰기]",
      "  undo \"마지막 입력 취소\" off",
      "  fix-last \"마지막 받아쓰기 고치기…\" off",
      "  timings \"최근 처리 시간\"",
      "[설정]",
      "  [언어]",
      "    lang-system \"컴퓨터 설정 따르기\" [x]",
      "    lang-en \"English\" [ ]",
      "    lang-ko \"한국어\" [ ]",
      "  improve \"Zuli 개선에 참여하기\" off [ ]",
      "---",
      "unpair \"연결 끊기\"",
      "update \"Zuli is up to date\" off",
      "quit \"종료\"",
  };
  EXPECT_EQ(menu_lines(fx.shell()), expected);
}

TEST(LaunchTray, ScreenViewCheckFollowsTheSavedSetting) {
  struct Case {
    const char* file;  // nullptr: no file
    bool checked;
  };
  for (const Case& c :
       {Case{R"({"screen_view":true})", true}, Case{R"({"screen_view":false})", false},
        Case{R"({"screen_view":"yes"})", false}, Case{"[true]", false}, Case{nullptr, false}}) {
    HeadlessFixture fx;
    if (c.file) {
      ASSERT_TRUE(zuli::create_directories(fx.config_dir()));
      ASSERT_TRUE(write_file(fx.config_dir() / "settings.json", c.file));
    }
    ASSERT_TRUE(build_launch_tray(fx.shell(), launch(false, LanguageChoice::en)));
    EXPECT_EQ(checked(fx.shell(), "screen-view"), c.checked) << (c.file ? c.file : "none");
  }
}

TEST(LaunchTray, AShellErrorEndsTheBuildAndRegistersNothing) {
  HeadlessFixture fx;
  fx.shell().fail_operation("create_tray", "no tray host");
  auto built = build_launch_tray(fx.shell(), launch(false, LanguageChoice::en));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no tray host");
  EXPECT_EQ(fx.shell().state<TrayItems>(), nullptr);
}

// A headless program with a tray, a language state that retitles it and the
// tray's hooks, as set-up leaves them.
struct TrayFixture : HeadlessFixture {
  explicit TrayFixture(LanguageChoice choice = LanguageChoice::en,
                       std::shared_ptr<AwayHooks> away = {}) {
    shell().manage(std::make_shared<LanguageState>(
        choice, [] { return std::vector<std::string>{"en-US"}; }, apply_tray_language));
    shell().manage(std::make_shared<CoreHooks>(
        CoreHooks{.presenter = {}, .away = std::move(away), .tray = make_tray_hooks(shell())}));
    shell().set_tray_event_handler(on_tray_menu_event);
    for (const char* label : {"controller", "timings"}) {
      WindowRecord record;
      record.label = label;
      record.visible = false;
      EXPECT_TRUE(shell().create_window(record));
    }
    EXPECT_TRUE(build_launch_tray(shell(), launch(false, choice)));
  }
  void click(std::string id) {
    shell().request_tray_click(std::move(id));
    shell().run_pending();
  }
  std::vector<json::Value> events_to(std::string_view window, std::string_view event) {
    std::vector<json::Value> out;
    for (auto& act : shell().acts_of("event"))
      if (act.find("window")->as_string() == window && act.find("event")->as_string() == event)
        out.push_back(act);
    return out;
  }
  // The saved key, once the phone's writes of the switch are done.
  bool setting(std::string_view key) {
    wait_remote_control_saved(shell());
    return read_bool_setting(config_dir() / "settings.json", key);
  }
  // A relay link whose outbox the test reads; drop_relay_link ends it.
  Receiver<protocol::Message> open_link(Runtime& runtime) {
    auto [tx, rx] = unbounded_channel<protocol::Message>();
    TaskHandle idle = runtime.spawn(idle_until_aborted());
    std::lock_guard guard(core()->outbox.lock);
    core()->outbox.value = std::make_shared<RelayLink>(RelayLink{std::move(tx), OwnedTask(idle)});
    return std::move(rx);
  }
};

// The remote_state {allowed} flags sent so far.
std::vector<bool> remote_states_sent(Receiver<protocol::Message>& rx) {
  std::vector<bool> allowed;
  for (auto m = rx.try_recv(); m; m = rx.try_recv())
    if (auto* state = m->get_if<protocol::RemoteState>()) allowed.push_back(state->allowed);
  return allowed;
}

// Remote access switched on and in force before any state was published.
struct SwitchedOnAway final : AwayHooks {
  protocol::AwayState away_state_flags() override { return {}; }
  bool in_force() override { return true; }
  bool switch_on() override { return true; }
  void link_lost() override {}
  void switch_off_and_ready() override {}
  void refresh_keep_awake(MessageSink*) override {}
  void open_view(std::shared_ptr<MessageSink>, const protocol::AwayOpen&) override {}
  void close_view(MessageSink&, std::string_view) override {}
  bool picture_ask(std::shared_ptr<MessageSink>, const protocol::AwayPictureAsk&) override {
    return false;
  }
  InputQueued queue_input(const protocol::Message&, Clock::Mono) override { return {}; }
  Approval approve_phone(std::string_view, const protocol::PhoneApprove&, std::uint64_t) override {
    return {};
  }
  void close_approval_code() override {}
  void sign_out_reset() override {}
};

TEST(TrayClicks, LanguageItemsRetitleTheTrayAndSaveTheChoice) {
  TrayFixture fx;
  fx.click("lang-ko");
  EXPECT_EQ(text_of(fx.shell(), "pause"), "일시중지");
  EXPECT_EQ(text_of(fx.shell(), "phone"), "연결 안 됨 (눌러서 연결)");
  EXPECT_EQ(text_of(fx.shell(), "menu-settings"), "설정");
  EXPECT_EQ(text_of(fx.shell(), "menu-language"), "언어");
  EXPECT_EQ(text_of(fx.shell(), "lang-en"), "English");
  EXPECT_EQ(text_of(fx.shell(), "update"), "Zuli is up to date");
  EXPECT_EQ(text_of(fx.shell(), "version"), "Zuli 1.2.3");
  EXPECT_TRUE(checked(fx.shell(), "lang-ko"));
  EXPECT_FALSE(checked(fx.shell(), "lang-en"));
  EXPECT_FALSE(checked(fx.shell(), "lang-system"));
  EXPECT_EQ(fx.shell().acts_of("event_all").size(), 1u);  // language-changed

  // "Follow computer" with an English system language goes back to English.
  fx.click("lang-system");
  EXPECT_EQ(text_of(fx.shell(), "pause"), "Pause");
  EXPECT_EQ(text_of(fx.shell(), "menu-control"), "Control");
  EXPECT_TRUE(checked(fx.shell(), "lang-system"));
  EXPECT_FALSE(checked(fx.shell(), "lang-ko"));
}

TEST(TrayClicks, AFailedLanguageChangePutsTheChecksBack) {
  TrayFixture fx;
  // A directory where the settings file should be: the save fails.
  ASSERT_TRUE(zuli::create_directories(fx.config_dir() / "settings.json"));
  fx.click("lang-ko");
  EXPECT_TRUE(checked(fx.shell(), "lang-en"));
  EXPECT_FALSE(checked(fx.shell(), "lang-ko"));
  EXPECT_EQ(text_of(fx.shell(), "pause"), "Pause");
}

TEST(TrayClicks, PauseStopsTheLinkAndResumeRestoresTheText) {
  TrayFixture fx;
  fx.click("pause");
  EXPECT_TRUE(fx.core()->relay_paused.load());
  EXPECT_EQ(text_of(fx.shell(), "pause"), "Resume");
  auto status = fx.events_to("controller", "relay-status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].find("payload")->find("state")->as_string(), "paused");

  fx.click("pause");
  EXPECT_EQ(text_of(fx.shell(), "pause"), "Pause");
}

TEST(TrayClicks, PresentationSwitchSavesAndTurnsMouseControlOn) {
  TrayFixture fx;
  fx.click("screen-view");
  EXPECT_TRUE(fx.setting("screen_view"));
  EXPECT_TRUE(fx.core()->remote_control_on.load());
  EXPECT_TRUE(fx.setting("remote_control"));
  EXPECT_TRUE(checked(fx.shell(), "remote-control"));

  // Turning presentation off leaves mouse control on.
  fx.click("screen-view");
  EXPECT_FALSE(fx.setting("screen_view"));
  EXPECT_TRUE(fx.core()->remote_control_on.load());

  // Turning mouse control off clears presentation and its saved grant.
  fx.click("screen-view");
  fx.click("remote-control");
  EXPECT_FALSE(fx.core()->remote_control_on.load());
  EXPECT_FALSE(fx.setting("remote_control"));
  EXPECT_FALSE(fx.setting("screen_view"));
  EXPECT_FALSE(checked(fx.shell(), "screen-view"));
  EXPECT_FALSE(checked(fx.shell(), "remote-control"));
}

TEST(TrayClicks, AFailedSaveOfMouseControlLeavesItOff) {
  TrayFixture fx;
  ASSERT_TRUE(zuli::create_directories(fx.config_dir() / "settings.json"));
  fx.click("remote-control");
  EXPECT_FALSE(fx.core()->remote_control_on.load());
  EXPECT_FALSE(checked(fx.shell(), "remote-control"));
}

TEST(TrayClicks, WindowsQuitAndPairing) {
  TrayFixture fx;
  fx.click("timings");
  EXPECT_TRUE(fx.shell().window_visible("timings"));
  EXPECT_EQ(fx.events_to("timings", "timings-refresh").size(), 1u);
  fx.click("fix-last");
  EXPECT_EQ(fx.events_to("controller", "fix-last").size(), 1u);

  // Not paired: the status line opens the pairing window, unless the
  // accessibility permission is what is missing.
  set_phone_status(fx.shell(), {PhoneStatus::Kind::NeedsAccessibility, {}});
  fx.click("phone");
  EXPECT_FALSE(fx.shell().window_exists("main"));
  set_phone_status(fx.shell(), {});
  fx.click("phone");
  EXPECT_TRUE(fx.shell().window_exists("main"));

  const auto before = fx.shell().acts().size();
  for (const char* id : {"version", "undo", "nonsense"}) fx.click(id);
  EXPECT_EQ(fx.shell().acts().size(), before + 3);  // the three clicks, nothing else

  fx.click("quit");
  auto exits = fx.shell().acts_of("exit_requested");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].find("code")->as_u64(), 0u);
}

// The phone's set_remote while a link runs: its outbox is read by the test.
TEST(TrayPhone, MouseControlFromThePhoneSavesChecksAndTellsThePhone) {
  TrayFixture fx;
  fx.shell().add_plugin(ShellPlugin::Notification);
  remote_control_from_phone(fx.shell(), true);  // no link: signed out, nothing changes
  EXPECT_FALSE(fx.core()->remote_control_on.load());

  Runtime runtime;
  auto rx = fx.open_link(runtime);
  auto sent = [&rx] { return remote_states_sent(rx); };

  remote_control_from_phone(fx.shell(), true);
  remote_control_from_phone(fx.shell(), true);
  EXPECT_TRUE(fx.core()->remote_control_on.load());
  EXPECT_TRUE(fx.setting("remote_control"));
  EXPECT_TRUE(checked(fx.shell(), "remote-control"));
  EXPECT_EQ(sent(), (std::vector<bool>{true, true}));
  auto notes = fx.shell().acts_of("notification");
  ASSERT_EQ(notes.size(), 1u);  // only when it was off before
  EXPECT_EQ(notes[0].find("body")->as_string(), "Mouse control is on: turned on from your phone.");

  remote_control_from_phone(fx.shell(), false);
  EXPECT_FALSE(fx.core()->remote_control_on.load());
  EXPECT_FALSE(fx.setting("remote_control"));
  EXPECT_FALSE(checked(fx.shell(), "remote-control"));
  EXPECT_EQ(sent(), (std::vector<bool>{false}));
  drop_relay_link(*fx.core());
}

// The user's remote-access switch, on and in force, keeps mouse control on
// against the phone even before any state was published; turning it on works.
TEST(TrayPhone, RemoteAccessInForceKeepsMouseControlOnAgainstThePhone) {
  TrayFixture fx(LanguageChoice::en, std::make_shared<SwitchedOnAway>());
  Runtime runtime;
  auto rx = fx.open_link(runtime);
  remote_control_from_phone(fx.shell(), true);
  log::Capture logs;
  remote_control_from_phone(fx.shell(), false);
  EXPECT_TRUE(fx.core()->remote_control_on.load());
  EXPECT_TRUE(fx.setting("remote_control"));
  EXPECT_EQ(
      logs.texts(log::Level::info, "zuli_desktop_lib::tray"),
      std::vector<std::string>{"event=remote_from_phone asked=false refused=remote_access_on"});
  EXPECT_EQ(remote_states_sent(rx), (std::vector<bool>{true, true}));
  drop_relay_link(*fx.core());
}

// A phone that repeats or flips the switch in a loop: a repeat leaves the
// settings file alone, and the "on from the phone" notification shows at most
// once in five seconds.
TEST(TrayPhone, RepeatedMouseControlAsksNeitherRewriteTheFileNorFloodNotifications) {
  TrayFixture fx;
  fx.shell().add_plugin(ShellPlugin::Notification);
  auto clock = std::make_shared<ManualClock>();
  fx.core()->input_clock = std::make_shared<InputClockState>(clock);
  Runtime runtime;
  auto rx = fx.open_link(runtime);
  const std::string file = (fx.config_dir() / "settings.json").string();
  auto inode = [&] {
    wait_remote_control_saved(fx.shell());
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : ino_t(0);
  };
  auto notes = [&] { return fx.shell().acts_of("notification").size(); };

  for (bool on : {true, false}) {
    remote_control_from_phone(fx.shell(), on);
    const ino_t written = inode();
    ASSERT_NE(written, ino_t(0));
    remote_control_from_phone(fx.shell(), on);
    EXPECT_EQ(inode(), written) << "asked " << on << " twice";
    EXPECT_EQ(fx.setting("remote_control"), on);
  }
  for (int i = 0; i < 10; ++i) {
    remote_control_from_phone(fx.shell(), true);
    EXPECT_TRUE(fx.core()->remote_control_on.load());
    remote_control_from_phone(fx.shell(), false);
  }
  EXPECT_EQ(notes(), 1u);
  clock->advance(std::chrono::seconds(5));
  remote_control_from_phone(fx.shell(), true);
  EXPECT_EQ(notes(), 2u);
  EXPECT_TRUE(fx.setting("remote_control"));
  EXPECT_EQ(remote_states_sent(rx).size(), 25u);  // every ask is answered
  drop_relay_link(*fx.core());
}

// Counts the renames onto settings.json in a folder: one per whole-file write.
class SettingsWrites {
 public:
  explicit SettingsWrites(const std::filesystem::path& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  }
  ~SettingsWrites() { ::close(fd_); }
  std::size_t count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string_view(event->name) == "settings.json") ++writes_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return writes_;
  }

 private:
  int fd_;
  std::size_t writes_ = 0;
};

// The shell's own saver port on a slow disk. A write of the saver's thread can
// be held before it takes the settings lock, or once it has decided to write
// (its value still wanted), under that lock, where a slow disk keeps it. The
// writes of the UI side (the phone's "off", on the threads that count as the
// UI thread) are never held, only counted. The port outlives this object (the
// shell keeps the saver); its destruction lets every write go on.
class SlowDisk {
 public:
  struct Seen {
    int ui_writes = 0;     // writes begun on the UI side
    int answers = 0;       // answered() calls
    bool holding = false;  // a write of the saver waits
  };

  explicit SlowDisk(Shell& shell) {
    count_as_ui_thread();
    auto port = remote_control_saver_port(shell);
    EXPECT_TRUE(port);
    if (!port) return;
    port->write = [state = state_, write = port->write](
                      bool on, const std::function<bool()>& still_wanted) -> IoResult<bool> {
      {
        std::unique_lock guard(state->lock);
        if (state->ui.contains(std::this_thread::get_id())) {
          ++state->seen.ui_writes;
          state->changed.notify_all();
          guard.unlock();
          return write(on, still_wanted);
        }
        if (std::exchange(state->hold_write, false)) state->hold(guard);
      }
      return write(on, [&state, &still_wanted] {
        const bool wanted = still_wanted();
        std::unique_lock guard(state->lock);
        if (wanted && std::exchange(state->hold_decision, false)) state->hold(guard);
        return wanted;
      });
    };
    EXPECT_TRUE(shell.manage(std::make_shared<RemoteControlSaver>(std::move(*port))));
  }
  ~SlowDisk() { open(); }
  SlowDisk(const SlowDisk&) = delete;
  SlowDisk& operator=(const SlowDisk&) = delete;

  // The saver's next write waits before it takes the settings lock.
  void hold_next_write() {
    set([](State& s) { s.hold_write = true; });
  }
  // The saver's next write that decides to write waits under the settings lock.
  void hold_next_decision() {
    set([](State& s) { s.hold_decision = true; });
  }
  // Until a write of the saver waits; false when the bound ran out.
  bool wait_held() {
    return wait_until([](const Seen& seen) { return seen.holding; });
  }
  // Lets the waiting write go on.
  void release() {
    set([](State& s) { s.seen.holding = false; });
  }
  // No more holds: every write goes on.
  void open() {
    set([](State& s) { s.opened = true; });
  }
  void count_as_ui_thread() {
    set([](State& s) { s.ui.insert(std::this_thread::get_id()); });
  }
  void answered() {
    set([](State& s) { ++s.seen.answers; });
  }
  Seen seen() {
    std::lock_guard guard(state_->lock);
    return state_->seen;
  }
  bool wait_until(const std::function<bool(const Seen&)>& done) {
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, test_support::kWait, [&] { return done(state_->seen); });
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    Seen seen;                     // under lock
    bool hold_write = false;       // under lock
    bool hold_decision = false;    // under lock
    bool opened = false;           // under lock
    std::set<std::thread::id> ui;  // under lock
    void hold(std::unique_lock<std::mutex>& guard) {
      if (opened) return;
      seen.holding = true;
      changed.notify_all();
      changed.wait(guard, [this] { return !seen.holding || opened; });
      seen.holding = false;
    }
  };
  void set(const std::function<void(State&)>& change) {
    {
      std::lock_guard guard(state_->lock);
      change(*state_);
    }
    state_->changed.notify_all();
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The phone's ask on a thread of its own, counted as the UI thread: the test's
// thread goes on to release the disk meanwhile. Ends with the disk opened.
class UiSideAsk {
 public:
  UiSideAsk(SlowDisk& disk, Shell& shell, bool on)
      : disk_(disk), thread_([&disk, &shell, on] {
          disk.count_as_ui_thread();
          remote_control_from_phone(shell, on);
          disk.answered();
        }) {}
  ~UiSideAsk() {
    disk_.open();
    thread_.join();
  }
  UiSideAsk(const UiSideAsk&) = delete;
  UiSideAsk& operator=(const UiSideAsk&) = delete;

 private:
  SlowDisk& disk_;
  std::thread thread_;
};

// The phone's "off", asked on the UI side while the saver's write is held:
// the held write goes on once the "off" is under way (answered, or waiting for
// the lock to be written), and once the answer is out, with the saver's next
// write stuck (as when a restart's exec runs), the file holds "off".
void expect_off_on_disk_at_its_answer(SlowDisk& disk, Shell& shell,
                                      const std::filesystem::path& file) {
  disk.hold_next_write();
  const int ui_writes = disk.seen().ui_writes;
  UiSideAsk off(disk, shell, false);
  ASSERT_TRUE(disk.wait_until(
      [&](const SlowDisk::Seen& seen) { return seen.answers > 0 || seen.ui_writes > ui_writes; }));
  disk.release();
  ASSERT_TRUE(disk.wait_until([](const SlowDisk::Seen& seen) {
    return seen.answers > 0 && seen.holding;
  })) << "the answer, and the saver's next write";
  EXPECT_FALSE(read_bool_setting(file, "remote_control"))
      << "the file holds \"on\" after the answer \"off\"";
}

// The phone turns mouse control off while the saver's "on" is taken but not
// yet written (its write waits before the settings lock): that "on" is never
// written after the "off", so the file holds "off" even while the saver's
// next write is stuck (as when a restart's exec runs).
TEST(TrayPhone, TheSaversOnTakenBeforeThePhonesOffIsNeverWrittenAfterIt) {
  TrayFixture fx;
  Runtime runtime;
  auto rx = fx.open_link(runtime);
  const auto file = fx.config_dir() / "settings.json";
  std::filesystem::create_directories(fx.config_dir());
  ASSERT_TRUE(write_file(file, R"({"language":"en","remote_control":false})"));
  SlowDisk disk(fx.shell());

  disk.hold_next_write();
  remote_control_from_phone(fx.shell(), true);
  ASSERT_TRUE(disk.wait_held());
  remote_control_from_phone(fx.shell(), false);
  EXPECT_FALSE(read_bool_setting(file, "remote_control"));
  disk.hold_next_write();
  disk.release();
  ASSERT_TRUE(disk.wait_held()) << "the saver's pass that keeps \"off\"";
  EXPECT_EQ(read_file(file).value_or(""), R"({"language":"en","remote_control":false})")
      << "the saver's \"on\" landed after the phone's \"off\"";
  disk.open();
  EXPECT_FALSE(fx.setting("remote_control"));
  EXPECT_EQ(remote_states_sent(rx), (std::vector<bool>{true, false}));
  drop_relay_link(*fx.core());
}

// The phone turns mouse control off while the saver's "on" is being written
// (decided under the settings lock while the switch was on, the disk slow):
// the "off" is decided under that lock too, after that write, so once the
// answer is out the file holds "off", even while the saver's next write is
// stuck. The held write goes on once the "off" is under way: answered, or
// waiting for the lock to be written.
TEST(TrayPhone, AnOffWhileTheSaversOnIsBeingWrittenIsOnDiskAtTheAnswer) {
  TrayFixture fx;
  Runtime runtime;
  auto rx = fx.open_link(runtime);
  const auto file = fx.config_dir() / "settings.json";
  std::filesystem::create_directories(fx.config_dir());
  ASSERT_TRUE(write_file(file, R"({"language":"en","remote_control":false})"));
  SlowDisk disk(fx.shell());

  disk.hold_next_decision();
  remote_control_from_phone(fx.shell(), true);
  ASSERT_TRUE(disk.wait_held());
  expect_off_on_disk_at_its_answer(disk, fx.shell(), file);
  EXPECT_FALSE(fx.setting("remote_control"));
  EXPECT_EQ(remote_states_sent(rx), (std::vector<bool>{true, false}));
  drop_relay_link(*fx.core());
}

// On, off, on, off while the saver's pass is slow: its write waits through the
// first "off" and the second "on", then decides to write the "on" (the switch
// is on again) and is slow to write it when the second "off" comes. That
// "off" is on disk at its answer all the same.
TEST(TrayPhone, OnOffOnOffWhileTheSaversPassIsSlowLeavesOffOnDiskAtTheAnswer) {
  TrayFixture fx;
  Runtime runtime;
  auto rx = fx.open_link(runtime);
  const auto file = fx.config_dir() / "settings.json";
  std::filesystem::create_directories(fx.config_dir());
  ASSERT_TRUE(write_file(file, R"({"language":"en","remote_control":false})"));
  SlowDisk disk(fx.shell());

  disk.hold_next_write();
  remote_control_from_phone(fx.shell(), true);
  ASSERT_TRUE(disk.wait_held());
  remote_control_from_phone(fx.shell(), false);
  remote_control_from_phone(fx.shell(), true);
  disk.hold_next_decision();
  disk.release();
  ASSERT_TRUE(disk.wait_held()) << "the saver decides to write \"on\"";
  expect_off_on_disk_at_its_answer(disk, fx.shell(), file);
  EXPECT_FALSE(fx.setting("remote_control"));
  EXPECT_EQ(remote_states_sent(rx), (std::vector<bool>{true, false, true, false}));
  drop_relay_link(*fx.core());
}

// A phone that flips the switch frame after frame while the saver's write of
// an "on" is held: each ask is answered at once, the UI thread writes only
// the "off" the file did not hold (an "off" never needs the saver, and the
// "on" in flight cannot land after it), the asks that come meanwhile share
// the saver's next write, and the file ends with the last state.
TEST(TrayPhone, AlternatingAsksShareFewWritesAndNoOffIsLeftToTheSaver) {
  TrayFixture fx;
  Runtime runtime;
  auto rx = fx.open_link(runtime);
  const auto file = fx.config_dir() / "settings.json";
  std::filesystem::create_directories(fx.config_dir());
  ASSERT_TRUE(write_file(file, R"({"language":"en","remote_control":true})"));
  fx.core()->remote_control_on.store(true);
  SlowDisk disk(fx.shell());
  SettingsWrites writes(fx.config_dir());

  std::vector<bool> asked{false, true};
  remote_control_from_phone(fx.shell(), false);
  EXPECT_EQ(writes.count(), 1u) << "the off is written at once while the file holds on";
  EXPECT_FALSE(read_bool_setting(file, "remote_control"));
  disk.hold_next_write();
  remote_control_from_phone(fx.shell(), true);
  ASSERT_TRUE(disk.wait_held());
  for (int i = 0; i < 98; ++i) {
    asked.push_back(i % 2 != 0);
    remote_control_from_phone(fx.shell(), asked.back());
  }
  EXPECT_EQ(writes.count(), 1u) << "the UI thread writes no off the file holds already";
  EXPECT_EQ(disk.seen().ui_writes, 50);
  disk.release();
  EXPECT_TRUE(fx.setting("remote_control"));
  EXPECT_LE(writes.count(), 5u);
  EXPECT_EQ(read_file(file).value_or(""), R"({"language":"en","remote_control":true})");
  EXPECT_EQ(remote_states_sent(rx), asked);
  drop_relay_link(*fx.core());
}

// A write that fails after the answer: the "on" is taken back, logged, and the
// phone told the state in force; an "off" whose write fails is written again
// by the saver and reported the same way.
TEST(TrayPhone, AFailedWriteTakesBackTheOnAndTellsThePhone) {
  TrayFixture fx;
  Runtime runtime;
  auto rx = fx.open_link(runtime);
  std::filesystem::create_directories(fx.config_dir() / "settings.json");  // unwritable
  log::Capture logs;
  remote_control_from_phone(fx.shell(), true);
  EXPECT_TRUE(fx.core()->remote_control_on.load());
  wait_remote_control_saved(fx.shell());
  fx.shell().run_pending();
  EXPECT_FALSE(fx.core()->remote_control_on.load());
  EXPECT_FALSE(checked(fx.shell(), "remote-control"));
  EXPECT_EQ(remote_states_sent(rx), (std::vector<bool>{true, false}));
  EXPECT_EQ(logs.texts(log::Level::warn, "zuli_desktop_lib::tray"),
            std::vector<std::string>{
                "remote control from the phone: save_failed (IsADirectory); in force: false"});

  // An "off" the UI thread could not write is left to the saver, which writes
  // it again and reports its failure in the same way.
  remote_control_from_phone(fx.shell(), false);
  wait_remote_control_saved(fx.shell());
  fx.shell().run_pending();
  EXPECT_FALSE(fx.core()->remote_control_on.load());
  EXPECT_EQ(remote_states_sent(rx), (std::vector<bool>{false, false}));
  EXPECT_EQ(logs.texts(log::Level::warn, "zuli_desktop_lib::tray"),
            std::vector<std::string>(
                2, "remote control from the phone: save_failed (IsADirectory); in force: false"));
  drop_relay_link(*fx.core());
}

TEST(TrayOperations, StatusAndPauseTextFollowTheLanguageInForce) {
  TrayFixture fx(LanguageChoice::ko);
  auto hooks = core_hooks(fx.shell());
  hooks.tray->set_phone_status({PhoneStatus::Kind::Rejected, {}});
  hooks.tray->set_pause_text(true);
  hooks.tray->set_fix_last_enabled(true);
  fx.shell().run_pending();
  EXPECT_EQ(text_of(fx.shell(), "phone"),
            "릴레이가 이 컴퓨터를 거부했습니다: 연결을 끊고 다시 연결하세요");
  EXPECT_EQ(text_of(fx.shell(), "pause"), "다시 시작");
  TrayMenu holder;
  EXPECT_TRUE(item(fx.shell(), "fix-last", holder)->enabled);

  // A language change keeps the stored status and the paused flag.
  ASSERT_TRUE(apply_language(fx.shell(), LanguageChoice::en));
  EXPECT_EQ(text_of(fx.shell(), "phone"), "Relay rejected this computer: Unpair and pair again");
  EXPECT_EQ(text_of(fx.shell(), "pause"), "Resume");
}

TEST(TrayOperations, AwayViewingLineIsInsertedOnceAndRemoved) {
  TrayFixture fx;
  set_away_viewing(fx.shell(), "Pixel");
  set_away_viewing(fx.shell(), "Galaxy");
  auto menu = fx.shell().tray_menu().value();
  ASSERT_GT(menu.size(), 3u);
  EXPECT_EQ(menu[3].id, "away-viewing");
  EXPECT_EQ(menu[3].text, "Viewed from Galaxy: Stop");
  EXPECT_EQ(fx.shell().acts_of("tray_item_inserted").size(), 1u);
  ASSERT_TRUE(apply_language(fx.shell(), LanguageChoice::ko));
  EXPECT_EQ(text_of(fx.shell(), "away-viewing"), "Galaxy에서 보는 중: 중지");

  set_away_viewing(fx.shell(), std::nullopt);
  TrayMenu holder;
  EXPECT_EQ(item(fx.shell(), "away-viewing", holder), nullptr);
}

TEST(TrayOperations, ScreenViewingLineIsADisabledItemAtPositionThree) {
  TrayFixture fx;
  set_screen_viewing(fx.shell(), true);
  set_screen_viewing(fx.shell(), true);
  auto menu = fx.shell().tray_menu().value();
  ASSERT_GT(menu.size(), 3u);
  EXPECT_EQ(menu[3].id, "screen-viewing");
  EXPECT_EQ(menu[3].text, "Phone is viewing the slide screen");
  EXPECT_FALSE(menu[3].enabled);
  EXPECT_EQ(fx.shell().acts_of("tray_item_inserted").size(), 1u);

  set_screen_viewing(fx.shell(), false);
  TrayMenu holder;
  EXPECT_EQ(item(fx.shell(), "screen-viewing", holder), nullptr);
  // A failed insertion leaves it out and tries again next time.
  fx.shell().fail_operation("tray_insert_item", "menu gone");
  set_screen_viewing(fx.shell(), true);
  fx.shell().fail_operation("tray_insert_item", std::nullopt);
  set_screen_viewing(fx.shell(), true);
  EXPECT_NE(item(fx.shell(), "screen-viewing", holder), nullptr);
}

TEST(TrayOperations, UpdateSinkSetsTheUpdateItem) {
  TrayFixture fx;
  make_update_tray_sink(fx.shell())->set_update_item("Update available — restart to update", true);
  fx.shell().run_pending();
  TrayMenu holder;
  const MenuItem* update = item(fx.shell(), "update", holder);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->text, "Update available — restart to update");
  EXPECT_TRUE(update->enabled);
}

// The click runs the update action off the UI thread; with nothing pending it
// only logs, and nothing restarts.
TEST(TrayClicks, UpdateWithNothingPendingOnlyLogs) {
  TrayFixture fx;
  fx.shell().manage(std::make_shared<Pending>());
  log::Capture capture;
  fx.click("update");
  ASSERT_TRUE(test_support::eventually(
      [&] { return !capture.texts(log::Level::warn, "zuli_desktop_lib::update").empty(); },
      std::chrono::seconds(20)));
  EXPECT_EQ(capture.texts(log::Level::warn, "zuli_desktop_lib::update"),
            std::vector<std::string>{"event=update_restart_no_pending"});
  fx.shell().run_pending();
  EXPECT_FALSE(fx.shell().restart_requested());
}

// Unpair tells the phone, then signs the desktop out: the device's credentials
// are gone, the relay link is dropped and the pairing window opens.
TEST(TrayClicks, UnpairSignsOutAndOpensThePairingWindow) {
  TrayFixture fx;
  auto secrets = std::make_shared<MemorySecretBackend>();
  for (const char* name : {"device_token", "device_id", "phone_name"}) secrets->put(name, "desk-1");
  fx.core()->credentials = std::make_shared<CredentialStore>(secrets);
  Runtime runtime;
  auto rx = fx.open_link(runtime);

  fx.click("unpair");
  // The sign-out runs as one of the shell's tasks and posts the pairing window
  // to this thread, which stands in for the UI thread.
  ASSERT_TRUE(test_support::eventually(
      [&] {
        fx.shell().run_pending();
        return fx.shell().window_visible("main");
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(test_support::eventually([&] { return fx.core()->shell_tasks->size() == 0; }));

  for (const char* name : {"device_token", "device_id", "phone_name"})
    EXPECT_EQ(secrets->peek(name), std::nullopt) << name;
  EXPECT_FALSE(relay_link_stored(*fx.core()));
  auto told = rx.try_recv();
  ASSERT_TRUE(told.has_value());
  ASSERT_NE(told->get_if<protocol::Unpair>(), nullptr);
  EXPECT_EQ(told->get_if<protocol::Unpair>()->device_id, "desk-1");
}

TEST(TrayOperations, NothingHappensWithoutATray) {
  HeadlessFixture fx;
  set_phone_status(fx.shell(), {});
  set_pause_text(fx.shell(), true);
  set_away_viewing(fx.shell(), "Pixel");
  apply_tray_language(fx.shell(), true, LanguageChoice::ko);
  EXPECT_TRUE(fx.shell().acts_of("tray_item_text").empty());
  EXPECT_TRUE(fx.shell().acts_of("tray_item_inserted").empty());
}

}  // namespace
}  // namespace zuli
