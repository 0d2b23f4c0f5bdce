/*
 * Tests how the Windows platform turns input actions into injected events and pointer motion. Key,
 * click and wheel actions must reach the desk as one exact event list in one input call.
 * `send_input` answers false when the events went in and true when an action has no events or the
 * desk took only some of them. Pointer moves inject nothing: they build up in a smoothing record
 * that is created on the first move, and the fixture only counts the thread that record asks for.
 * `set_cursor_position` answers true on success and carries sub-pixel remainders between calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <functional>
#include <limits>

#include "desk_fixture.hpp"
#include "win32/constants.hpp"

namespace zuli::testing {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<InputEvent>;
using Kind = InputKind;

// Key-press event; `extended` adds the extended-key flag, as the expected chords need for some
// keys.
InputEvent down(std::uint16_t vk, std::uint16_t scan, bool extended = false) {
  return {.type = InputEvent::Type::keyboard,
          .vk = vk,
          .scan = scan,
          .flags = extended ? win32::keyeventf_extendedkey : 0u};
}
// Key-release event; the key-up and extended flags are OR'd, so an extended release carries both.
InputEvent up(std::uint16_t vk, std::uint16_t scan, bool extended = false) {
  return {.type = InputEvent::Type::keyboard,
          .vk = vk,
          .scan = scan,
          .flags = win32::keyeventf_keyup | (extended ? win32::keyeventf_extendedkey : 0u)};
}
// Mouse event with only flags and `mouse_data`, used for button and wheel expectations.
InputEvent mouse(std::uint32_t flags, std::int32_t data = 0) {
  return {.type = InputEvent::Type::mouse, .flags = flags, .mouse_data = data};
}
// Left down then left up; both Click and DoubleClick must produce exactly this pair.
const Events click = {mouse(win32::mouseeventf_leftdown), mouse(win32::mouseeventf_leftup)};

// Builds its own `WindowsPlatform` whose `PointerSmoothing` gets a launcher that counts starts and
// hands back a `Joiner` with an empty body. Tests can therefore inspect the record without a
// thread changing it.
class InputActionTest : public DeskTest {
 protected:
  InputActionTest() {
    // The record is fed but no thread steps it: these tests look at the record.
    platform_with_thread = std::make_unique<WindowsPlatform>(
        desk, clock, input_clock,
        std::make_shared<PointerSmoothing>(
            input_clock, clock,
            [this](std::function<void()>) -> std::expected<PointerSmoothing::Joiner, std::string> {
              // Lets tests check that only the first move asks for a thread, and that failed
              // button presses ask for none.
              ++threads_started;
              return PointerSmoothing::Joiner([] {});
            }));
  }
  WindowsPlatform& p() { return *platform_with_thread; }
  // Null until the first move creates the smoother; `StreamBeforeAnyMoveDoesNothing` relies on
  // that.
  std::shared_ptr<PointerSmoother> record() { return p().pointer_smoothing().get(); }

  // Shared with the platform and the smoother, so tests can read `latest_synthetic_input` after a
  // click or a button press.
  std::shared_ptr<InputClockState> input_clock = std::make_shared<InputClockState>(clock);
  int threads_started = 0;
  // `input_clock` is initialised before the constructor body runs, so the platform built there
  // receives a live clock state.
  std::unique_ptr<WindowsPlatform> platform_with_thread;
};

// ---- Key chords ----

struct KeyCase {
  const char* name;
  InputAction action;
  Events events;
};
// Prints only the case name, so failure output stays short instead of dumping event lists.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyChordTest : public InputActionTest, public ::testing::WithParamInterface<KeyCase> {};

// False means success here. The whole chord must arrive in a single input call and in order, so
// downs and ups cannot interleave with other input.
TEST_P(KeyChordTest, SendsTheKeysInOneCall) {
  const auto& c = GetParam();
  EXPECT_FALSE(p().send_input(c.action));
  ASSERT_EQ(desk->input_calls().size(), 1u);
  EXPECT_EQ(desk->input_calls()[0].events, c.events);
}

// Worked cases: `go_to_slide(109)` types '1', '0', '9' as down/up pairs and then the Enter pair. A
// wheel value maps to -120 per notch, so 1 gives -120 and -3 gives 360. The int32 extremes
// saturate instead of overflowing: max gives min, min gives max. `start_show` picks a different
// chord for each presentation app.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyChordTest,
    ::testing::Values(
        KeyCase{"enter", InputAction::of(Kind::Enter), {down(0x0D, 0x1C), up(0x0D, 0x1C)}},
        KeyCase{"back",
                InputAction::of(Kind::Back),
                {down(0xA4, 0x38), down(0x25, 0x4B, true), up(0x25, 0x4B, true), up(0xA4, 0x38)}},
        KeyCase{"forward",
                InputAction::of(Kind::Forward),
                {down(0xA4, 0x38), down(0x27, 0x4D, true), up(0x27, 0x4D, true), up(0xA4, 0x38)}},
        KeyCase{"copy",
                InputAction::of(Kind::Copy),
                {down(0xA2, 0x1D), down(0x2D, 0x52, true), up(0x2D, 0x52, true), up(0xA2, 0x1D)}},
        KeyCase{"paste",
                InputAction::of(Kind::Paste),
                {down(0xA2, 0x1D), down(0x56, 0x2F), up(0x56, 0x2F), up(0xA2, 0x1D)}},
        KeyCase{"next_slide",
                InputAction::of(Kind::NextSlide),
                {down(0x22, 0x51, true), up(0x22, 0x51, true)}},
        KeyCase{"previous_slide",
                InputAction::of(Kind::PreviousSlide),
                {down(0x21, 0x49, true), up(0x21, 0x49, true)}},
        KeyCase{"first_slide",
                InputAction::of(Kind::FirstSlide),
                {down(0x24, 0x47, true), up(0x24, 0x47, true)}},
        KeyCase{"last_slide",
                InputAction::of(Kind::LastSlide),
                {down(0x23, 0x4F, true), up(0x23, 0x4F, true)}},
        KeyCase{"go_to_slide_12",
                InputAction::go_to_slide(12),
                {down('1', 0x02), up('1', 0x02), down('2', 0x03), up('2', 0x03), down(0x0D, 0x1C),
                 up(0x0D, 0x1C)}},
        KeyCase{"go_to_slide_0",
                InputAction::go_to_slide(0),
                {down('0', 0x0B), up('0', 0x0B), down(0x0D, 0x1C), up(0x0D, 0x1C)}},
        KeyCase{"go_to_slide_109",
                InputAction::go_to_slide(109),
                {down('1', 0x02), up('1', 0x02), down('0', 0x0B), up('0', 0x0B), down('9', 0x0A),
                 up('9', 0x0A), down(0x0D, 0x1C), up(0x0D, 0x1C)}},
        KeyCase{"start_show_powerpoint",
                InputAction::start_show(PresentationApp::PowerPoint),
                {down(0xA0, 0x2A), down(0x74, 0x3F), up(0x74, 0x3F), up(0xA0, 0x2A)}},
        KeyCase{"start_show_google_slides",
                InputAction::start_show(PresentationApp::Chromium),
                {down(0xA2, 0x1D), down(0x0D, 0x1C), up(0x0D, 0x1C), up(0xA2, 0x1D)}},
        KeyCase{"stop_show", InputAction::of(Kind::StopShow), {down(0x1B, 0x01), up(0x1B, 0x01)}},
        KeyCase{"click", InputAction::of(Kind::Click), click},
        KeyCase{"double_click_is_one_click", InputAction::of(Kind::DoubleClick), click},
        KeyCase{"wheel_one_notch", InputAction::wheel(1), {mouse(win32::mouseeventf_wheel, -120)}},
        KeyCase{"wheel_back", InputAction::wheel(-3), {mouse(win32::mouseeventf_wheel, 360)}},
        KeyCase{"wheel_saturates_down",
                InputAction::wheel(std::numeric_limits<std::int32_t>::max()),
                {mouse(win32::mouseeventf_wheel, std::numeric_limits<std::int32_t>::min())}},
        KeyCase{"wheel_saturates_up",
                InputAction::wheel(std::numeric_limits<std::int32_t>::min()),
                {mouse(win32::mouseeventf_wheel, std::numeric_limits<std::int32_t>::max())}}),
    [](const auto& info) { return std::string(info.param.name); });

// The held key's release is injected before the paste chord, in the same stream, so the chord is
// not combined with it.
TEST_F(InputActionTest, HeldModifiersAreReleasedFirst) {
  desk->hold_key(win32::vk_rcontrol);
  EXPECT_FALSE(p().send_input(InputAction::of(Kind::Paste)));
  EXPECT_EQ(desk->injected_events(), (Events{up(0xA3, 0x1D, true), down(0xA2, 0x1D),
                                             down(0x56, 0x2F), up(0x56, 0x2F), up(0xA2, 0x1D)}));
}

// Keys are held in reverse order, yet releases follow one fixed table order, then the action's own
// keys. `input_action_events` builds the list without sending it.
TEST_F(InputActionTest, EveryHeldModifierIsReleasedInTableOrder) {
  for (std::uint16_t vk : {0x5C, 0x5B, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1, 0xA0}) desk->hold_key(vk);
  EXPECT_EQ(p().input_action_events(InputAction::of(Kind::StopShow)),
            (Events{up(0xA0, 0x2A), up(0xA1, 0x36), up(0xA2, 0x1D), up(0xA3, 0x1D, true),
                    up(0xA4, 0x38), up(0xA5, 0x38, true), up(0x5B, 0x5B, true),
                    up(0x5C, 0x5C, true), down(0x1B, 0x01), up(0x1B, 0x01)}));
  // Pointer actions leave held keys alone.
  EXPECT_EQ(p().input_action_events(InputAction::of(Kind::Click)), click);
}

// Each of these kinds, and `start_show` for Keynote, yields no events. `send_input` answers true
// and makes no input call, not even the release of the held shift.
TEST_F(InputActionTest, ActionsWithoutEventsAreNotCarriedOut) {
  desk->hold_key(win32::vk_lshift);
  for (auto kind : {Kind::Scroll, Kind::MoveTo, Kind::RightClick, Kind::DragPress, Kind::DragTo,
                    Kind::DragRelease, Kind::RemoteKey})
    EXPECT_TRUE(p().send_input(InputAction::of(kind))) << int(kind);
  EXPECT_TRUE(p().send_input(InputAction::start_show(PresentationApp::Keynote)));
  EXPECT_TRUE(desk->input_calls().empty());
}

// `accept_events` caps how many events the desk takes. With 1 of the click's 2 accepted, the
// answer is true; `nullopt` lifts the cap.
TEST_F(InputActionTest, AnswerIsTrueWhenNotAllEventsWentIn) {
  desk->accept_events = 1;
  EXPECT_TRUE(p().send_input(InputAction::of(Kind::Click)));
  desk->accept_events = std::nullopt;
  EXPECT_FALSE(p().send_input(InputAction::of(Kind::Click)));
}

// ---- Pointer smoothing record ----

TEST_F(InputActionTest, StreamBeforeAnyMoveDoesNothing) {
  // Toggling the stream before any move creates no record and starts no thread.
  EXPECT_FALSE(p().send_input(InputAction::stream(false)));
  EXPECT_FALSE(p().send_input(InputAction::stream(true)));
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(threads_started, 0);
}

// Moves add up in the target: (3,-4)+(2,1)=(5,-3). `last_input` is stamped with the clock after
// the 7 ms advance. Neither injection nor a pointer change happens on this thread.
TEST_F(InputActionTest, MovesGatherInTheTargetWithoutInjectingAnything) {
  clock->advance(7ms);
  EXPECT_FALSE(p().send_input(InputAction::move(3, -4)));
  EXPECT_FALSE(p().send_input(InputAction::move(2, 1)));
  EXPECT_EQ(threads_started, 1);
  auto r = record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->motion.target, (Vec2{5, -3}));
  EXPECT_EQ(r->last_input, clock->now());
  EXPECT_TRUE(desk->input_calls().empty());
  EXPECT_TRUE(desk->pointer_path().empty());
}

// While streaming, the test pushes the target to (6,6) with a (5,5) overshoot. Turning the stream
// off leaves (1,1), the target less the overshoot, and clears `history[2]`.
TEST_F(InputActionTest, StreamOffTakesTheLeadBack) {
  p().send_input(InputAction::move(1, 1));
  auto r = record();
  p().send_input(InputAction::stream(true));
  EXPECT_TRUE(r->motion.stream_on);
  r->motion.target = r->motion.target + Vec2{5, 5};
  r->motion.overshoot = {5, 5};
  p().send_input(InputAction::stream(false));
  EXPECT_FALSE(r->motion.stream_on);
  EXPECT_EQ(r->motion.target, (Vec2{1, 1}));
  EXPECT_FALSE(r->motion.history[2].has_value());
}

// From (100,100) a move of (30,-10) is partly applied as (10,0). The click first moves the
// remaining (20,-10) to (130,90), then clicks. It then resets the target, leaves the motion idle
// and stamps synthetic input time.
TEST_F(InputActionTest, ClickAfterAMoveFinishesTheGlideFirst) {
  desk->set_pointer({100, 100});
  p().send_input(InputAction::move(30, -10));
  auto r = record();
  r->motion.applied = r->motion.position = {10, 0};  // the thread moved part of the way
  desk->set_pointer({110, 100});
  clock->advance(5ms);
  EXPECT_FALSE(p().send_input(InputAction::of(Kind::Click)));
  EXPECT_EQ(desk->pointer().x, 130);
  EXPECT_EQ(desk->pointer().y, 90);
  EXPECT_EQ(desk->injected_events(), click);
  EXPECT_EQ(r->motion.target, (Vec2{0, 0}));
  EXPECT_TRUE(r->motion.idle());
  EXPECT_EQ(input_clock->latest_synthetic_input(), clock->now());
}

// An accepted press sets `button_held`, injects left-down and stores a release callback; calling
// it injects left-up. With `accept_events` at 0 the press answers true, the button is not held and
// no second thread is started.
TEST_F(InputActionTest, ButtonPressIsHeldOnlyWhenItWentIn) {
  EXPECT_FALSE(p().send_input(InputAction::button(true)));
  EXPECT_TRUE(p().pointer_smoothing().button_held);
  EXPECT_EQ(desk->injected_events(), Events{mouse(win32::mouseeventf_leftdown)});
  EXPECT_TRUE(record()->release.has_value());
  EXPECT_TRUE(input_clock->latest_synthetic_input().has_value());
  EXPECT_TRUE((*record()->release)(false));
  EXPECT_EQ(desk->injected_events().back(), mouse(win32::mouseeventf_leftup));

  desk->accept_events = 0;
  EXPECT_TRUE(p().send_input(InputAction::button(true)));
  EXPECT_FALSE(p().pointer_smoothing().button_held);
  EXPECT_EQ(threads_started, 1);
}

// ---- set_cursor_position ----

TEST_F(InputActionTest, HalfPixelsAddUp) {
  // Trace: 0.5 rounds to 1 (x=51), leaving -0.5 carried. The next 0.5 cancels it to 0, so x stays
  // 51. Then -0.5 rounds to -1 on both axes, giving (50,49).
  desk->set_pointer({50, 50});
  EXPECT_TRUE(p().set_cursor_position(0.5, 0));
  EXPECT_EQ(desk->pointer().x, 51);
  EXPECT_TRUE(p().set_cursor_position(0.5, 0));
  EXPECT_EQ(desk->pointer().x, 51);
  EXPECT_TRUE(p().set_cursor_position(-0.5, -0.5));  // halves round away from zero
  EXPECT_EQ(desk->pointer().x, 50);
  EXPECT_EQ(desk->pointer().y, 49);
}

// The virtual screen spans x in [-1920,1919] and y in [0,1079]. -1900-100 clamps to -1920 and
// 10+5000 to 1079. Values of 1e12 first saturate the integer conversion, then clamp to the far
// edges.
TEST_F(InputActionTest, CursorStaysInsideTheVirtualScreen) {
  desk->set_virtual_screen(-1920, 0, 3840, 1080);
  desk->set_pointer({-1900, 10});
  EXPECT_TRUE(p().set_cursor_position(-100, 5000));
  EXPECT_EQ(desk->pointer().x, -1920);
  EXPECT_EQ(desk->pointer().y, 1079);
  EXPECT_TRUE(p().set_cursor_position(1e12, -1e12));  // saturates, then clamps
  EXPECT_EQ(desk->pointer().x, 1919);
  EXPECT_EQ(desk->pointer().y, 0);
}

TEST_F(InputActionTest, CursorFailuresAnswerFalseAndKeepTheFraction) {
  desk->set_pointer({0, 0});
  desk->fail_cursor_pos = true;
  EXPECT_FALSE(p().set_cursor_position(2.25, 0));
  desk->fail_cursor_pos = false;
  desk->fail_set_cursor = true;
  EXPECT_FALSE(p().set_cursor_position(2, 0));
  desk->fail_set_cursor = false;
  EXPECT_TRUE(p().set_cursor_position(0.5, 0));  // 0.25 carried + 0.5 rounds to 1
  EXPECT_EQ(desk->pointer().x, 1);
}

// NaN and infinity still answer true. The next move of 1 lands x on 11, so the bad values neither
// moved the pointer nor left a bad carried fraction.
TEST_F(InputActionTest, NotANumberDoesNotStopLaterMoves) {
  desk->set_pointer({10, 10});
  EXPECT_TRUE(p().set_cursor_position(std::nan(""), std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(p().set_cursor_position(1, 1));
  EXPECT_EQ(desk->pointer().x, 11);
}

}  // namespace
}  // namespace zuli::testing
