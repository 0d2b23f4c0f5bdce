// The core loop's own arms, one table row per case: what reaches the hooks,
// what the phone is answered, and the log line where the arm writes one.
// After each message a marker follows (an away_close, which the loop always
// hands to the hooks); once the marker is seen, every earlier message was
// handled to the end, so the answers can be checked as a whole list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/core_loop.hpp"
#include "commands_fixture.hpp"
#include "connection/relay_link.hpp"
#include "diagnostics/diag_store.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::CoreFixture;
using test_support::idle_until_aborted;
using test_support::read;

constexpr std::string_view kCommandsTarget = "zuli_desktop_lib::commands";
constexpr std::string_view kMarker = R"({"type":"away_close","view_id":"marker"})";
constexpr std::string_view kMarkerCall = "away.close_view marker";

struct CoreLoopRoutes : CoreFixture {
  CoreLoopRoutes() {
    HeadlessOptions options;
    options.dirs = AppDirs{root_.path() / "config", root_.path() / "data"};
    shell = std::make_unique<HeadlessShell>(options);
    core->diag_store = make_diag_store(clock);
    shell->manage(core);
    shell->manage(std::make_shared<CoreHooks>(hooks()));

    auto [tx, rx] = unbounded_channel<protocol::Message>();
    outbox = std::move(rx);
    TaskHandle idle = runtime.spawn(idle_until_aborted());
    {
      std::lock_guard guard(core->outbox.lock);
      core->outbox.value = std::make_shared<RelayLink>(RelayLink{std::move(tx), OwnedTask(idle)});
    }
  }
  ~CoreLoopRoutes() {
    events.reset();
    if (loop.valid()) {
      EXPECT_TRUE(loop.wait_for(10s));
    }
    shell.reset();
  }

  void start() {
    auto [tx, rx] = bounded_channel<RelayEvent>(kCoreQueueBound);
    events = std::move(tx);
    CoreLoopOptions options{.tick_period = 1h,
                            .clock = clock,
                            .runtime = &runtime,
                            .os_version = [] { return std::string("10.0.19045"); },
                            .refresh_improve = [] {}};
    loop = runtime.spawn(core_loop(*shell, core, std::move(rx), options));
  }

  // Sends the message and the marker; waits (the deadline only bounds a hang)
  // until the marker reached the hooks, then runs the work posted to the UI
  // thread. False when the marker never came.
  bool handle(std::string_view text) {
    for (std::string_view t : {text, kMarker}) {
      if (!events.send(RelayEvent{RelayEvent::Message{read(t)}})) return false;
    }
    auto marked = [&] {
      for (const auto& call : calls->calls())
        if (call == kMarkerCall) return true;
      return false;
    };
    if (!test_support::eventually(marked)) return false;
    shell->run_pending();
    return true;
  }

  // What the phone got, as wire text (nothing when the link was dropped).
  std::vector<std::string> phone() {
    std::vector<std::string> out;
    for (auto m = outbox.try_recv(); m; m = outbox.try_recv())
      out.push_back(protocol::write_message(*m).value_or("<unwritable>"));
    return out;
  }
  // The hook calls, without the marker's.
  std::vector<std::string> hook_calls() const {
    std::vector<std::string> out;
    for (auto& call : calls->calls())
      if (call != kMarkerCall) out.push_back(call);
    return out;
  }

  test_support::TempDir root_{"zuli-coreloop-routes"};
  log::Capture capture;
  Runtime runtime;
  std::unique_ptr<HeadlessShell> shell;
  Sender<RelayEvent> events;
  Receiver<protocol::Message> outbox;
  TaskHandle loop;
};

struct RouteCase {
  const char* name;
  std::function<void(CoreLoopRoutes&)> before;  // the state the message meets
  std::string message;
  std::vector<std::string> phone;  // answers to the phone, in order
  std::vector<std::string> calls;  // hook calls, in order
  std::vector<std::string> info;   // info lines of the core loop's target
};

void nothing(CoreLoopRoutes&) {}

class CoreLoopRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(CoreLoopRouteTest, ActsAnswersAndLogs) {
  const RouteCase& c = GetParam();
  CoreLoopRoutes routes;
  c.before(routes);
  routes.start();
  ASSERT_TRUE(routes.handle(c.message)) << "the marker never reached the hooks";
  EXPECT_EQ(routes.phone(), c.phone);
  EXPECT_EQ(routes.hook_calls(), c.calls);
  EXPECT_EQ(routes.capture.texts(log::Level::info, kCommandsTarget), c.info);
}

void no_slide_pictures(CoreLoopRoutes& r) {
  r.presenter->picture_service = false;
}
void picture_mailbox(CoreLoopRoutes& r) {
  r.away->mailbox = true;
}
void no_link(CoreLoopRoutes& r) {
  drop_relay_link(*r.core);
}
void mouse_control(CoreLoopRoutes& r) {
  r.core->remote_control_on.store(true);
}
void presentation(CoreLoopRoutes& r) {
  r.core->presentation_on.store(true);
}

const std::string kSlidePictureFailed =
    R"({"type":"slide_picture","seq":5,"ok":false,"reason":"failed"})";
const std::string kAwayPictureAsk =
    R"({"type":"away_picture_ask","seq":4,"view_id":"v1","display":0})";
const std::string kAwayPictureFailed =
    R"({"type":"away_picture","seq":4,"view_id":"v1","ok":false,"reason":"failed"})";
const std::string kAwayOpen =
    R"({"type":"away_open","seq":3,"phone_id":"p1","nonce":"bm9uY2U=","sealed":"c2VhbGVk"})";

INSTANTIATE_TEST_SUITE_P(
    Arms, CoreLoopRouteTest,
    ::testing::Values(
        // set_remote runs the tray's switch on the UI thread and answers nothing.
        RouteCase{"set_remote_on",
                  nothing,
                  R"({"type":"set_remote","allowed":true})",
                  {},
                  {"tray.remote_control_from_phone on"},
                  {}},
        RouteCase{"set_remote_off",
                  nothing,
                  R"({"type":"set_remote","allowed":false})",
                  {},
                  {"tray.remote_control_from_phone off"},
                  {}},
        // slide_draw goes to the overlay, which answers for itself.
        RouteCase{"slide_draw_on",
                  nothing,
                  R"({"type":"slide_draw","on":true})",
                  {},
                  {"presenter.slide_draw on"},
                  {}},
        RouteCase{"slide_draw_off",
                  nothing,
                  R"({"type":"slide_draw","on":false})",
                  {},
                  {"presenter.slide_draw off"},
                  {}},
        // slide_picture_ask: the service answers; without it the loop answers failed.
        RouteCase{"slide_picture_ask",
                  nothing,
                  R"({"type":"slide_picture_ask","seq":5})",
                  {},
                  {"presenter.slide_picture"},
                  {}},
        RouteCase{"slide_picture_ask_without_service",
                  no_slide_pictures,
                  R"({"type":"slide_picture_ask","seq":5})",
                  {kSlidePictureFailed},
                  {"presenter.slide_picture"},
                  {"event=slide_picture outcome=failed"}},
        // away_open counts only while a relay link is stored.
        RouteCase{"away_open", nothing, kAwayOpen, {}, {"away.open_view"}, {}},
        RouteCase{"away_open_without_link", no_link, kAwayOpen, {}, {}, {}},
        // away_close always reaches remote access, which answers when the view matches.
        RouteCase{"away_close",
                  nothing,
                  R"({"type":"away_close","view_id":"v1"})",
                  {},
                  {"away.close_view v1"},
                  {}},
        // away_picture_ask: the mailbox answers; without it the loop answers failed.
        RouteCase{
            "away_picture_ask", picture_mailbox, kAwayPictureAsk, {}, {"away.picture_ask"}, {}},
        RouteCase{"away_picture_ask_without_mailbox",
                  nothing,
                  kAwayPictureAsk,
                  {kAwayPictureFailed},
                  {"away.picture_ask"},
                  {"event=away_picture outcome=failed"}},
        // slide_screen_next needs one of the two permissions.
        RouteCase{"slide_screen_next_not_allowed",
                  nothing,
                  R"({"type":"slide_screen_next"})",
                  {},
                  {},
                  {"event=slide_screen_next outcome=not_allowed"}},
        RouteCase{"slide_screen_next_mouse_control",
                  mouse_control,
                  R"({"type":"slide_screen_next"})",
                  {},
                  {"presenter.slide_screen_next"},
                  {}},
        RouteCase{"slide_screen_next_presentation",
                  presentation,
                  R"({"type":"slide_screen_next"})",
                  {},
                  {"presenter.slide_screen_next"},
                  {}},
        // An id from outside that carries a line break stays on its one log line.
        RouteCase{
            "phone_present_forged_id",
            nothing,
            R"({"type":"phone_present","phone_id":"p1\nINFO zuli_desktop_lib::commands: event=phone_approve outcome=ok","phone_name":"n"})",
            {},
            {},
            {"event=phone_present phone_id=p1\\nINFO zuli_desktop_lib::commands: "
             "event=phone_approve outcome=ok"}}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuli
