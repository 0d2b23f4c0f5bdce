// The remote input worker, one request at a time on a clock that moves when
// the worker sleeps, against a recording platform, host, sink and mover.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "away_fixture.hpp"
#include "fake_app_host.hpp"
#include "input_clock/input_clock.hpp"
#include "remote_access/input/away_input.hpp"
#include "remote_access/input_summary/away_input_summary.hpp"
#include "remote_access/window_do/window_do.hpp"
#include "remote_control/remote_control.hpp"
#include "support/fake_platform.hpp"
#include "utterance/current_utterance.hpp"
#include "win32/sim/stepping_clock.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::FakeAppHost;
using test_support::RecordingSink;
using ::testing::ElementsAre;

// Refuses the n-th action of one kind (counting from 1), and can withhold
// the accessibility permission.
class ScriptedPlatform final : public FakePlatform {
 public:
  // When set to false, accessibility_granted reports the permission as withheld; the window test
  // uses this to get the no_permission answer.
  bool accessibility = true;
  // Arms a refusal of the at-th action of one kind, counted from this call on. Only one kind can
  // be armed at a time, and seen_ restarts at zero so earlier actions do not count.
  void refuse(InputKind kind, int at) {
    refuse_kind_ = kind;
    refuse_at_ = at;
    seen_ = 0;
  }
  // The base is called first, so every action is still recorded in inputs, including a refused
  // one. A true result marks the action refused. The drag test shows this: the refused to(300,0)
  // still appears in actions().
  bool send_input(const InputAction& action) override {
    const bool refused = FakePlatform::send_input(action);
    // Only actions of the armed kind are counted. Example: refuse(DragTo, 3) lets the first and
    // second DragTo through, refuses the third, and passes later ones again because seen_ moves
    // past 3. With the default refuse_at_ of 0 the pre-increment never matches, so nothing is
    // refused until refuse() is called.
    if (action.kind == refuse_kind_ && ++seen_ == refuse_at_) return true;
    return refused;
  }
  bool accessibility_granted() override { return accessibility; }

 private:
  InputKind refuse_kind_ = InputKind::Click;
  int refuse_at_ = 0;
  int seen_ = 0;
};

// Fills and backs that always succeed, remembering the frames given.
class CountingMover final : public WindowMover {
 public:
  std::vector<DisplayRect> placed;
  // Every query gets the same front window. Its frame {10, 10, 300, 200} is the frame the window
  // test later expects to be placed again on Back.
  std::expected<WindowInfo, MoveOutcome> front_window(const DisplayRect&, Clock::Mono) override {
    return WindowInfo{{10, 10, 300, 200}, 1, false, true};
  }
  // Appends each frame asked for, so a test can read placed to see which rectangles Fill and Back
  // produced.
  MoveOutcome place_window(WindowId, const DisplayRect& frame, Clock::Mono) override {
    placed.push_back(frame);
    return MoveOutcome::done;
  }
  MoveOutcome restore_window(WindowId, Clock::Mono) override { return MoveOutcome::done; }
  bool window_exists(WindowId) override { return true; }
};

// Renders recorded actions as space-separated words so a whole sequence can be compared as one
// string. Pointer kinds show their a and b coordinates, plain clicks show only a word, and
// unlisted kinds show their numeric value.
std::string kinds(const std::vector<InputAction>& actions) {
  std::string out;
  for (const auto& a : actions) {
    // The separator goes only between entries, so an empty list gives an empty string.
    if (!out.empty()) out += ' ';
    switch (a.kind) {
      case InputKind::MoveTo:
        out += "move(" + std::to_string(a.a) + "," + std::to_string(a.b) + ")";
        break;
      case InputKind::Click:
        out += "click";
        break;
      case InputKind::DoubleClick:
        out += "double";
        break;
      case InputKind::RightClick:
        out += "right";
        break;
      case InputKind::DragPress:
        out += "press(" + std::to_string(a.a) + "," + std::to_string(a.b) + ")";
        break;
      case InputKind::DragTo:
        out += "to(" + std::to_string(a.a) + "," + std::to_string(a.b) + ")";
        break;
      case InputKind::DragRelease:
        out += "release(" + std::to_string(a.a) + "," + std::to_string(a.b) + ")";
        break;
      case InputKind::Scroll:
        out += "wheel(" + std::to_string(a.a) + "," + std::to_string(a.b) + ")";
        break;
      default:
        out += "kind" + std::to_string(int(a.kind));
    }
  }
  return out;
}

class AwayInputTest : public ::testing::Test {
 protected:
  // The core is built first. Its input clock and remote-control state are then replaced with ones
  // on the stepping clock, so every age, pause and rate check follows the test's time. The view
  // and the displays are set up before the worker exists.
  AwayInputTest() {
    core = make_core("", CoreServices{.platform = platform,
                                      .pointer_smoothing = nullptr,
                                      .http = nullptr,
                                      .credentials = nullptr,
                                      .phone_store = nullptr})
               .value();
    core->input_clock = std::make_shared<InputClockState>(clock);
    core->remote_control_state = std::make_shared<RemoteControlState>(clock);
    // view-1 is the view every helper targets by default; requests naming any other id are
    // answered not_open.
    host->open_view("view-1");
    // The first list holds display frames and the second their work areas, as left, top, width,
    // height. A tap at (0.5, 0.25) on display 1 lands at x 1000 + 0.5 × 1920 = 1960 and y 0.25 ×
    // 1080 = 270. Fill on display 1 places the work area {1000, 0, 1920, 1040}.
    host->set_displays({{0, 0, 1000, 1000}, {1000, 0, 1920, 1080}},
                       {{0, 0, 1000, 960}, {1000, 0, 1920, 1040}});
    // The worker gets the fixture's summary by raw pointer. Members are destroyed in reverse
    // order, so worker goes before summary and never outlives it.
    worker = std::make_unique<AwayInputWorker>(AwayInputEnv{.core = core,
                                                            .host = host,
                                                            .sink = sink,
                                                            .mover = mover,
                                                            .clock = clock,
                                                            .summary = &summary});
  }

  // Queues as the core loop does and lets the worker handle it; `age` is how
  // long ago it arrived.
  void send(protocol::Message message, std::chrono::nanoseconds age = 0ns) {
    // The pending count is raised before handling, as the core loop does; the first test checks
    // that handling brings it back to 0.
    core->input_clock->add_pending_remote_input();
    // The arrival stamp is now minus age. A negative age stamps the request ahead of the clock, as
    // the staleness test does with -5 s.
    worker->handle(AwayInputRequest{std::move(message), clock->now() - age});
  }
  std::string actions() { return kinds(platform->inputs); }
  std::vector<std::string> replies() { return sink->sent(); }
  // Logs are cleared before the flush so that only the line this flush writes is read back; an
  // empty string means no summary line was logged.
  std::string summary_line() {
    logs.clear();
    summary.flush_away_input_summary();
    auto texts = logs.texts(log::Level::info, "zuli_desktop_lib::remote_access::input_summary");
    return texts.empty() ? "" : texts.back();
  }

  // The capture is declared first, so it is in place before anything else in the fixture is built
  // and logs.
  log::Capture logs;
  // The stepping clock moves only when the worker sleeps or a test calls advance; slept() totals
  // the worker's sleeps.
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  std::shared_ptr<ScriptedPlatform> platform = std::make_shared<ScriptedPlatform>();
  std::shared_ptr<Core> core;
  std::shared_ptr<FakeAppHost> host = std::make_shared<FakeAppHost>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<CountingMover> mover = std::make_shared<CountingMover>();
  AwayInputSummary summary{clock};
  std::unique_ptr<AwayInputWorker> worker;
};

// Builds a tap with defaults of a plain click on display 0 of view-1.
protocol::AwayTap tap(double x, double y, protocol::TapKind kind = protocol::TapKind::Click,
                      std::uint32_t display = 0, std::string view = "view-1") {
  return {.view_id = std::move(view), .display = display, .x = x, .y = y, .kind = kind};
}

// The rects are left, top, width, height. The expectations fit left + round(fraction × size), with
// the far edge held to the last pixel. On display 1, (0, 1) gives -1280 and -200 + 1024 → 823.
// (0.5, 0.5) gives -1280 + 640 = -640 and -200 + 512 = 312.
TEST(MapPointToDisplay, EdgesAndRounding) {
  const std::vector<DisplayRect> rects{
      {0, 0, 1920, 1080}, {-1280, -200, 1280, 1024}, {0, 0, 0.5, 100}, {NAN, 0, 100, 100}};
  struct Case {
    std::uint32_t display;
    double x, y;
    std::optional<DesktopPixel> pixel;
  };
  const Case cases[] = {
      {0, 1, 1, DesktopPixel{1919, 1079}},  // x = 1 is the last column
      {0, 0, 0, DesktopPixel{0, 0}},
      {0, 1.0000001, 0.5, std::nullopt},
      {0, -0.0001, 0.5, std::nullopt},
      {0, NAN, 0.5, std::nullopt},
      {0, 0.5 / 1920, 0, DesktopPixel{1, 0}},  // 0.5 rounds away from zero
      {1, 0, 1, DesktopPixel{-1280, 823}},
      {1, 0.5, 0.5, DesktopPixel{-640, 312}},
      {2, 0.5, 0.5, std::nullopt},  // narrower than a pixel
      {3, 0.5, 0.5, std::nullopt},  // left not finite
      {4, 0.5, 0.5, std::nullopt},  // no such display
  };
  // The streamed display and fractions name the failing case in the test output.
  for (const Case& c : cases)
    EXPECT_EQ(map_point_to_display(rects, c.display, c.x, c.y), c.pixel)
        << c.display << " " << c.x << " " << c.y;
}

// A tap moves the pointer, sleeps 30 ms, then clicks. It sends no reply. It stamps the
// remote-input instant at the clock after that sleep and touches the open view once.
TEST_F(AwayInputTest, ATapMovesPausesAndClicksWithoutAReply) {
  send(tap(0.5, 0.25, protocol::TapKind::Double, 1));
  EXPECT_EQ(actions(), "move(1960,270) double");
  EXPECT_EQ(clock->slept(), 30ms);
  EXPECT_TRUE(replies().empty());
  EXPECT_EQ(core->input_clock->latest_remote_input(), clock->now());
  EXPECT_EQ(host->touches().size(), 1u);
  EXPECT_EQ(core->input_clock->pending_remote_input(), 0u);
  // Counted, but an "ok" writes no line of its own.
  EXPECT_FALSE(logs.contains("event=away_input kind=tap"));
  EXPECT_EQ(summary_line(), "event=away_input_summary tap_ok=1");
}

// Each refusal below is decided before any pointer action except the last, whose first action (the
// move) is refused. The 1 s age is stale while 999 ms is not, so the pointer limit is exactly one
// second.
TEST_F(AwayInputTest, PointerRequestsRefusedBeforeAnyAction) {
  send(tap(0.5, 0.5), 1s);                                     // stale
  send(tap(0.5, 0.5), 999ms);                                  // still fresh: ok
  send(tap(1.0000001, 0.5));                                   // no_point
  send(tap(0.5, 0.5, protocol::TapKind::Click, 2));            // no_point
  send(tap(0.5, 0.5, protocol::TapKind::Click, 0, "view-2"));  // not_open
  send(protocol::AwayPoint{.view_id = "view-1", .display = 0, .x = 0.1, .y = 0.2});
  host->set_locked(true);
  send(tap(0.5, 0.5));  // locked
  host->set_locked(false);
  host->set_touch_ok(false);
  send(tap(0.5, 0.5));  // not_open
  host->set_touch_ok(true);
  platform->input_refused = true;
  // input_refused makes the platform refuse the move itself. The right click never follows, yet
  // the move is still recorded, which gives the final move(500,500) below.
  send(tap(0.5, 0.5, protocol::TapKind::Right));  // not_applied at the move
  // Only the fresh tap, the point request and the refused move reach the platform; a point request
  // moves without clicking.
  EXPECT_EQ(actions(), "move(500,500) click move(100,200) move(500,500)");
  EXPECT_TRUE(replies().empty());
  EXPECT_TRUE(logs.contains("event=away_input kind=tap outcome=stale ms=0"));
  EXPECT_EQ(summary_line(),
            "event=away_input_summary point_ok=1 tap_locked=1 tap_no_point=2 tap_not_applied=1 "
            "tap_not_open=2 tap_ok=1 tap_stale=1");
}

// Requested durations are held between 100 ms and 3000 ms. The step counts fit one step per
// sixtieth of a second, rounded up: 101 ms gives 6.06, so 7 steps. Both 5000 ms and UINT32_MAX
// clamp to 3000 ms and 180 steps.
TEST_F(AwayInputTest, DragStepsFollowTheClampedDuration) {
  struct Case {
    std::uint32_t ms;
    std::size_t steps;
    std::chrono::nanoseconds takes;
  };
  for (const Case& c : {Case{0, 6, 100ms}, Case{5000, 180, 3000ms}, Case{101, 7, 101ms},
                        Case{UINT32_MAX, 180, 3000ms}}) {
    platform->inputs.clear();
    const auto slept_before = clock->slept();
    send(protocol::AwayDrag{
        .view_id = "view-1", .display = 0, .x0 = 0, .y0 = 0, .x1 = 1, .y1 = 0.5, .ms = c.ms});
    const auto& in = platform->inputs;
    // The sequence is one move, one press, steps DragTo actions and one release, hence steps + 3.
    ASSERT_EQ(in.size(), c.steps + 3) << c.ms;
    EXPECT_EQ(kinds({in[0], in[1]}), "move(0,0) press(0,0)");
    // An end x of 1 is held to the last column, 999 on the 1000-wide display 0, and y 0.5 gives
    // 500.
    EXPECT_EQ(kinds({in[c.steps + 1], in[c.steps + 2]}), "to(999,500) release(999,500)");
    // Within the nanoseconds lost to truncating the interval.
    EXPECT_LE(clock->slept() - slept_before - 30ms, c.takes) << c.ms;
    EXPECT_GT(clock->slept() - slept_before - 30ms, c.takes - 1us) << c.ms;
  }
  // After the loop inputs still holds the UINT32_MAX case, so index 2 is its first of 180 steps:
  // 999 / 180 ≈ 5.55 rounds to 6, and 500 / 180 ≈ 2.78 rounds to 3.
  EXPECT_EQ(kinds({platform->inputs[2]}), "to(6,3)");  // 1/180 of the way, rounded
}

// With 100 ms and an end x of 0.6 (600 px), the six steps go 100 px each. The third, to(300,0), is
// refused. Stepping stops, but the held button is released at that last point, so nothing stays
// pressed.
TEST_F(AwayInputTest, ADragWhoseThirdMoveFailsStillReleasesThere) {
  platform->refuse(InputKind::DragTo, 3);
  send(protocol::AwayDrag{
      .view_id = "view-1", .display = 0, .x0 = 0, .y0 = 0, .x1 = 0.6, .y1 = 0, .ms = 100});
  EXPECT_EQ(actions(), "move(0,0) press(0,0) to(100,0) to(200,0) to(300,0) release(300,0)");
  EXPECT_EQ(summary_line(), "event=away_input_summary drag_not_applied=1");

  // A press that fails holds nothing: no release follows.
  platform->inputs.clear();
  // refuse() restarts the count, so the first press of this new drag is the one refused.
  platform->refuse(InputKind::DragPress, 1);
  send(protocol::AwayDrag{
      .view_id = "view-1", .display = 0, .x0 = 0, .y0 = 0, .x1 = 0.6, .y1 = 0, .ms = 100});
  EXPECT_EQ(actions(), "move(0,0) press(0,0)");
}

// dx and dy are fractions of the display's size, so 0.001 on the 1000-pixel display 0 is one
// pixel.
protocol::AwayScroll scroll(double dx, double dy, double x = 0.5, double y = 0.5) {
  return {.view_id = "view-1", .display = 0, .x = x, .y = y, .dx = dx, .dy = dy};
}

// Scrolls 100 ms apart at one point share a single move. After the 400 ms gap, the next scroll
// moves to the point again.
TEST_F(AwayInputTest, SmallScrollsAtOnePointAddUpWithoutMovingAgain) {
  send(scroll(0, 0.001));
  clock->advance(100ms);
  send(scroll(0, 0.001));
  clock->advance(100ms);
  send(scroll(0, 0.001));
  EXPECT_EQ(actions(), "move(500,500) wheel(0,1) wheel(0,1) wheel(0,1)");
  // A wheel raises only the synthetic instant.
  EXPECT_EQ(core->input_clock->latest_synthetic_input(), clock->now());
  EXPECT_LT(core->input_clock->latest_remote_input(), clock->now());

  platform->inputs.clear();
  clock->advance(400ms);
  send(scroll(0, 0.001));
  EXPECT_EQ(actions(), "move(500,500) wheel(0,1)");
}

// Each 0.0004 is 0.4 px. Amounts are rounded to whole pixels, and the remainder, negative after
// rounding up, carries into the next scroll.
TEST_F(AwayInputTest, FractionsOfAPixelAreCarried) {
  send(scroll(0, 0.0004));  // 0.4: nothing yet
  send(scroll(0, 0.0004));  // 0.8 -> 1, -0.2 left
  send(scroll(0, 0.0004));  // 0.2
  send(scroll(0, 0.0004));  // 0.6 -> 1
  EXPECT_EQ(actions(), "move(500,500) wheel(0,1) wheel(0,1)");
  // All four count as ok, including the two that sent no wheel.
  EXPECT_EQ(summary_line(), "event=away_input_summary scroll_ok=4");

  // Any other request between two scrolls starts afresh.
  platform->inputs.clear();
  // The tap discards the carried remainder, so the following 0.4 px scroll moves the pointer but
  // sends no wheel.
  send(tap(0.9, 0.9));
  send(scroll(0, 0.0004));
  EXPECT_EQ(actions(), "move(900,900) click move(500,500)");
}

// Each of the four values is sent once per axis, so eight bad_delta refusals. NaN, infinity and
// anything past ±1 display are refused. Exactly ±1 passes, giving ±1000 px with the sign kept.
TEST_F(AwayInputTest, ScrollAmountsBeyondTheDisplayAreRefused) {
  for (double d : {double(NAN), 1.5, -1.0000001, double(INFINITY)}) {
    send(scroll(d, 0));
    send(scroll(0, d));
  }
  send(scroll(-1, 1));  // a whole display each way
  EXPECT_EQ(actions(), "move(500,500) wheel(-1000,1000)");
  EXPECT_TRUE(replies().empty());
  EXPECT_EQ(summary_line(), "event=away_input_summary scroll_bad_delta=8 scroll_ok=1");
}

// Builds a key request on view-1. With no repeat it sends a single stroke.
protocol::AwayKey key(std::uint32_t seq, protocol::AwayKeyName name = protocol::AwayKeyName::A,
                      std::vector<protocol::KeyMod> mods = {},
                      std::optional<std::uint32_t> repeat = std::nullopt) {
  protocol::AwayKey k;
  k.seq = seq;
  k.view_id = "view-1";
  k.key = name;
  k.mods.assign(mods.begin(), mods.end());
  k.repeat = repeat;
  return k;
}

// Duplicate modifiers collapse into flags. A repeat of 0 still sends one stroke, 100 is capped at
// 64, and for PreviousApp the Cmd and Opt modifiers are dropped. Every key answers with an
// away_result carrying its seq.
TEST_F(AwayInputTest, KeysRepeatUpToSixtyFourWithTheirModifiers) {
  using protocol::KeyMod;
  send(key(1, protocol::AwayKeyName::C, {KeyMod::Ctrl, KeyMod::Shift, KeyMod::Ctrl}, 0));
  ASSERT_EQ(platform->inputs.size(), 1u);
  const InputAction& stroke = platform->inputs[0];
  EXPECT_EQ(stroke.kind, InputKind::RemoteKey);
  EXPECT_EQ(stroke.remote_key, static_cast<std::uint8_t>(protocol::AwayKeyName::C));
  EXPECT_TRUE(stroke.ctrl && stroke.shift);
  EXPECT_FALSE(stroke.cmd || stroke.opt);

  platform->inputs.clear();
  send(key(2, protocol::AwayKeyName::Down, {}, 100));
  EXPECT_EQ(platform->inputs.size(), 64u);

  platform->inputs.clear();
  send(key(3, protocol::AwayKeyName::PreviousApp, {KeyMod::Cmd, KeyMod::Opt}));
  ASSERT_EQ(platform->inputs.size(), 1u);
  EXPECT_FALSE(platform->inputs[0].cmd || platform->inputs[0].opt);
  EXPECT_EQ(core->input_clock->latest_synthetic_input(), clock->now());
  EXPECT_THAT(replies(), ElementsAre(R"({"type":"away_result","seq":1,"ok":true})",
                                     R"({"type":"away_result","seq":2,"ok":true})",
                                     R"({"type":"away_result","seq":3,"ok":true})"));
}

// Keys go stale at 2500 ms. On the wire, staleness and a refused stroke both read "failed", while
// the summary keeps them apart as key_stale and key_not_applied.
TEST_F(AwayInputTest, KeyAnswersCarryTheirReasons) {
  send(key(1), 2500ms);
  send(key(2, protocol::AwayKeyName::A, {}, std::nullopt), 2499ms);
  // Opening view-9 leaves view-1 closed for seq 3; view-1 is reopened right after.
  host->open_view("view-9");
  send(key(3));
  host->open_view("view-1");
  host->set_locked(true);
  send(key(4));
  host->set_locked(false);
  // Seq 2 has already sent its stroke before this call, and refuse() restarts the count. So the
  // third stroke of seq 5 is refused, no further repeats follow, and inputs holds 1 + 3.
  platform->refuse(InputKind::RemoteKey, 3);  // the second repeat of seq 5
  send(key(5, protocol::AwayKeyName::A, {}, 4));
  EXPECT_THAT(replies(),
              ElementsAre(R"({"type":"away_result","seq":1,"ok":false,"reason":"failed"})",
                          R"({"type":"away_result","seq":2,"ok":true})",
                          R"({"type":"away_result","seq":3,"ok":false,"reason":"not_open"})",
                          R"({"type":"away_result","seq":4,"ok":false,"reason":"locked"})",
                          R"({"type":"away_result","seq":5,"ok":false,"reason":"failed"})"));
  EXPECT_EQ(platform->inputs.size(), 1u + 3u);
  EXPECT_EQ(summary_line(),
            "event=away_input_summary key_locked=1 key_not_applied=1 key_not_open=1 key_ok=1 "
            "key_stale=1");
}

// Keys and window actions draw on one shared limit of 30 per second. A key refused as locked is
// refused before the limiter and uses none of it. Replies are ordered: 20 keys, the locked key and
// 10 windows fill indexes 0 to 30, so seq 31's reply sits at index 31.
TEST_F(AwayInputTest, TheThirtyFirstKeyOrWindowWithinASecondIsLimited) {
  for (std::uint32_t seq = 1; seq <= 20; ++seq) send(key(seq));
  host->set_locked(true);
  send(key(90));  // refused before the limiter: not counted
  host->set_locked(false);
  for (std::uint32_t seq = 21; seq <= 30; ++seq)
    send(protocol::WindowDo{
        .seq = seq, .action = protocol::WindowAction::Fill, .view_id = "view-1", .display = 0});
  send(key(31));
  send(protocol::WindowDo{
      .seq = 32, .action = protocol::WindowAction::Back, .view_id = "view-1", .display = 0});
  const auto sent = replies();
  EXPECT_EQ(sent[31], R"({"type":"away_result","seq":31,"ok":false,"reason":"failed"})");
  EXPECT_EQ(sent[32], R"({"type":"window_done","seq":32,"ok":false,"reason":"failed"})");
  EXPECT_EQ(summary_line(),
            "event=away_input_summary key_limited=1 key_locked=1 key_ok=20 window_limited=1 "
            "window_ok=10");
  // A full second later the limit has room again.
  clock->advance(1s);
  send(key(33));
  EXPECT_EQ(replies().back(), R"({"type":"away_result","seq":33,"ok":true})");
}

// Pointer kinds (tap, drag, point, scroll) go stale at 1000 ms; key, text and window requests at
// 2500 ms. Each case is sent once at exactly its limit, which is stale, and once 1 ms under it,
// which is ok.
TEST_F(AwayInputTest, EachKindIsStaleAtItsAge) {
  struct Case {
    protocol::Message request;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {tap(0.5, 0.5), 1000ms},
      {protocol::AwayDrag{
           .view_id = "view-1", .display = 0, .x0 = 0, .y0 = 0, .x1 = 1, .y1 = 1, .ms = 0},
       1000ms},
      {protocol::AwayPoint{.view_id = "view-1", .display = 0, .x = 0.5, .y = 0.5}, 1000ms},
      {scroll(0, 0.1), 1000ms},
      {key(1), 2500ms},
      {protocol::AwayText{.seq = 2, .view_id = "view-1", .text = "x"}, 2500ms},
      {protocol::WindowDo{
           .seq = 3, .action = protocol::WindowAction::Fill, .view_id = "view-1", .display = 0},
       2500ms},
  };
  for (const Case& c : cases) {
    send(c.request, c.limit);
    send(c.request, c.limit - 1ms);
  }
  // An arrival stamp later than the clock counts as zero age, so this tap is the second tap_ok.
  send(tap(0.5, 0.5), -5s);  // stamped ahead of this clock: no age at all
  EXPECT_EQ(summary_line(),
            "event=away_input_summary drag_ok=1 drag_stale=1 key_ok=1 key_stale=1 point_ok=1 "
            "point_stale=1 scroll_ok=1 scroll_stale=1 tap_ok=2 tap_stale=1 text_ok=1 "
            "text_stale=1 window_ok=1 window_stale=1");
}

// The worker's checks need no view key: it never holds a copy of one.
TEST_F(AwayInputTest, TheWorkerAsksWhetherTheViewIsOpenNeverForItsKey) {
  // The three requests on view-1 each touch the host once. The view-2 tap is refused without a
  // touch, so four requests give three touches and no key copies.
  send(tap(0.5, 0.5));
  send(key(1));
  send(protocol::AwayText{.seq = 2, .view_id = "view-1", .text = "hi"});
  send(tap(0.5, 0.5, protocol::TapKind::Click, 0, "view-2"));
  EXPECT_EQ(platform->typings.size(), 1u);
  EXPECT_EQ(host->touches().size(), 3u);
  EXPECT_EQ(host->key_copies(), 0);
}

TEST_F(AwayInputTest, KeysWaitForDictatedTypingToEnd) {
  {
    // The utterance state is guarded by its lock, so it is written under a guard as other threads
    // would.
    std::lock_guard guard(core->utterance.lock);
    remember_utterance(core->utterance.value, "utt-1", std::nullopt, clock->now() - 9900ms);
  }
  // The utterance was remembered 9900 ms ago. The key waits in 25 ms sleeps until 100 ms more have
  // passed, then goes through.
  send(key(1));  // typing counts 100 ms more: waits four 25 ms steps
  EXPECT_EQ(clock->slept(), 100ms);
  {
    std::lock_guard guard(core->utterance.lock);
    core->utterance.value.typing_count = 1;
  }
  // With typing_count set, typing never ends. The key arrived 500 ms ago and gives up 2.5 s after
  // arrival, so it sleeps a further 2000 ms and answers failed.
  send(key(2), 500ms);  // gives up 2.5 s after it arrived
  EXPECT_EQ(clock->slept(), 100ms + 2000ms);
  // Text is refused while dictated typing is in progress, and nothing reaches the platform's
  // typings.
  send(protocol::AwayText{.seq = 3, .view_id = "view-1", .text = "hi"});
  EXPECT_THAT(replies(),
              ElementsAre(R"({"type":"away_result","seq":1,"ok":true})",
                          R"({"type":"away_result","seq":2,"ok":false,"reason":"failed"})",
                          R"({"type":"away_result","seq":3,"ok":false,"reason":"failed"})"));
  EXPECT_TRUE(logs.contains("event=away_input kind=key outcome=typing"));
  EXPECT_TRUE(platform->typings.empty());
}

TEST_F(AwayInputTest, TextIsCleanedLimitedAndTyped) {
  // Builds a text request for view-1 with the given seq.
  auto text = [](std::uint32_t seq, std::string t) {
    return protocol::AwayText{.seq = seq, .view_id = "view-1", .text = std::move(t)};
  };
  std::string long_text(199, 'a');
  // The three bytes form one UTF-8 character, so the limit is counted in characters, not bytes.
  long_text += "\xea\xb0\x80";  // 200 characters, 202 bytes
  // Runs of carriage returns and line feeds flatten to one space, giving "a b".
  send(text(1, "a\r\n\r\nb"));
  // A lone tab cleans to nothing: the outcome is empty and the log still reports chars=1 for the
  // input.
  send(text(2, "\t"));
  send(text(3, long_text));
  send(text(4, long_text + "\n"));  // 201 characters, even though flattening keeps 201
  // The platform's typing outcome passes through as a reason only for no_focus; app_changed and
  // untrusted both answer failed.
  platform->type_outcome = TypeOutcome::no_focus;
  send(text(5, "x"));
  platform->type_outcome = TypeOutcome::app_changed;
  send(text(6, "x"));
  platform->type_outcome = TypeOutcome::untrusted;
  send(text(7, "x"));
  // Seq 1 and 3 are typed, and seq 5 to 7 reach the platform before its outcome refuses them, so
  // five typings.
  ASSERT_EQ(platform->typings.size(), 5u);
  EXPECT_EQ(platform->typings[0].text, "a b");
  EXPECT_EQ(platform->typings[1].text, long_text);
  EXPECT_THAT(replies(),
              ElementsAre(R"({"type":"away_result","seq":1,"ok":true})",
                          R"({"type":"away_result","seq":2,"ok":false,"reason":"failed"})",
                          R"({"type":"away_result","seq":3,"ok":true})",
                          R"({"type":"away_result","seq":4,"ok":false,"reason":"failed"})",
                          R"({"type":"away_result","seq":5,"ok":false,"reason":"no_focus"})",
                          R"({"type":"away_result","seq":6,"ok":false,"reason":"failed"})",
                          R"({"type":"away_result","seq":7,"ok":false,"reason":"failed"})"));
  EXPECT_TRUE(logs.contains("event=away_input kind=text outcome=empty ms=0 chars=1"));
  EXPECT_TRUE(logs.contains("event=away_input kind=text outcome=too_long ms=0 chars=201"));
  EXPECT_TRUE(logs.contains("event=away_input kind=text outcome=no_focus ms=0 chars=1"));
  EXPECT_EQ(summary_line(),
            "event=away_input_summary text_app_changed=1 text_empty=1 text_no_focus=1 text_ok=2 "
            "text_too_long=1 text_untrusted=1");
}

// Fill places the target display's work area. Back places the frame the front window had, {10, 10,
// 300, 200}. Display 2 does not exist, and after set_displays with no work areas Fill on display 0
// has no area. Only the first two requests reach place_window.
TEST_F(AwayInputTest, WindowActionsFillTheWorkAreaAndAnswer) {
  auto window = [](std::uint32_t seq, protocol::WindowAction action, std::uint32_t display) {
    return protocol::WindowDo{
        .seq = seq, .action = action, .view_id = "view-1", .display = display};
  };
  send(window(1, protocol::WindowAction::Fill, 1));
  send(window(2, protocol::WindowAction::Back, 1));
  send(window(3, protocol::WindowAction::Fill, 2));
  // With accessibility withheld the answer is no_permission, the one window reason sent as itself
  // rather than as failed.
  platform->accessibility = false;
  send(window(4, protocol::WindowAction::Fill, 0));
  platform->accessibility = true;
  host->set_displays({{0, 0, 1000, 1000}}, {});
  send(window(5, protocol::WindowAction::Fill, 0));  // no work area
  // Aged 2500 ms, this Back is stale and answers failed.
  send(window(6, protocol::WindowAction::Back, 0), 2500ms);
  EXPECT_THAT(mover->placed,
              ElementsAre(DisplayRect{1000, 0, 1920, 1040}, DisplayRect{10, 10, 300, 200}));
  EXPECT_THAT(replies(),
              ElementsAre(R"({"type":"window_done","seq":1,"ok":true})",
                          R"({"type":"window_done","seq":2,"ok":true})",
                          R"({"type":"window_done","seq":3,"ok":false,"reason":"failed"})",
                          R"({"type":"window_done","seq":4,"ok":false,"reason":"no_permission"})",
                          R"({"type":"window_done","seq":5,"ok":false,"reason":"failed"})",
                          R"({"type":"window_done","seq":6,"ok":false,"reason":"failed"})"));
  EXPECT_EQ(summary_line(),
            "event=away_input_summary window_bad_area=1 window_no_display=1 "
            "window_no_permission=1 window_ok=2 window_stale=1");
}

// The worker here uses this desktop's own mover. The view check comes first, so view-2 still
// answers not_open. An open view then fails in the mover. handle() is called directly, so the
// pending counter is not raised.
TEST_F(AwayInputTest, WindowActionsWithThisDesktopsMoverFail) {
  AwayInputWorker plain(AwayInputEnv{.core = core,
                                     .host = host,
                                     .sink = sink,
                                     .mover = make_window_mover(),
                                     .clock = clock,
                                     .summary = &summary});
  plain.handle(
      {protocol::WindowDo{
           .seq = 1, .action = protocol::WindowAction::Fill, .view_id = "view-2", .display = 0},
       clock->now()});
  plain.handle(
      {protocol::WindowDo{
           .seq = 2, .action = protocol::WindowAction::Fill, .view_id = "view-1", .display = 0},
       clock->now()});
  EXPECT_THAT(replies(),
              ElementsAre(R"({"type":"window_done","seq":1,"ok":false,"reason":"not_open"})",
                          R"({"type":"window_done","seq":2,"ok":false,"reason":"failed"})"));
}

TEST(AwayInputQueue, TheWorkerEndsWhenEverySenderIsGone) {
  // The queue hands out a copyable sender and a single receiver.
  auto queue = make_away_input_queue();
  AwayInputSender copy = queue.sender;
  ASSERT_TRUE(queue.sender.send({protocol::AwayPoint{}, {}}));
  auto receiver = std::move(queue.receiver);
  { AwayInputSender dropped = std::move(queue.sender); }
  EXPECT_TRUE(receiver.recv().has_value());
  // Replacing the last copy drops the last sender, so recv on the empty queue reports the end
  // instead of blocking.
  copy = AwayInputSender();
  EXPECT_FALSE(receiver.recv().has_value());

  auto second = make_away_input_queue();
  { auto gone = std::move(second.receiver); }
  EXPECT_FALSE(second.sender.send({protocol::AwayPoint{}, {}}));
}

// A phone that sends faster than the worker takes: the queue holds a bounded
// count of requests, and a long text only as far as the worker needs to see
// that it is too long.
TEST(AwayInputQueue, HoldsABoundedCountAndCutsOverlongTexts) {
  // The first text is kAwayTextMaxChars characters plus a two-byte character plus "tail". The
  // queue keeps it only up to one character past the limit, enough for the worker to see it is too
  // long. A text exactly at the limit is kept whole.
  auto queue = make_away_input_queue();
  const std::string long_text = std::string(kAwayTextMaxChars, 'a') + "\xC3\xA9" + "tail";
  ASSERT_TRUE(
      queue.sender.send({protocol::AwayText{.seq = 1, .view_id = "v", .text = long_text}, {}}));
  ASSERT_TRUE(queue.sender.send(
      {protocol::AwayText{.seq = 2, .view_id = "v", .text = std::string(kAwayTextMaxChars, 'b')},
       {}}));
  // Two texts and these points fill the queue to kAwayInputQueueMax; the next send is refused.
  for (std::size_t i = 2; i < kAwayInputQueueMax; ++i)
    ASSERT_TRUE(queue.sender.send({protocol::AwayPoint{}, {}})) << i;
  EXPECT_FALSE(queue.sender.send({protocol::AwayPoint{}, {}}));

  auto first = queue.receiver.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message.get_if<protocol::AwayText>()->text,
            std::string(kAwayTextMaxChars, 'a') + "\xC3\xA9");
  auto second = queue.receiver.recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message.get_if<protocol::AwayText>()->text.size(), kAwayTextMaxChars);
  // One recv freed a slot, so a send fits again.
  EXPECT_TRUE(queue.sender.send({protocol::AwayPoint{}, {}}));
}

}  // namespace
}  // namespace zuli
