// The "pointer-smooth" thread and the held button, on a simulated desktop. The
// thread runs for real on a stepping clock: each 4 ms wait moves the clock, so
// a glide takes no real time, and only the test moves the clock past a held
// button's 10 s. Waits on the real clock only bound a hang.
#include <gtest/gtest.h>

#include <thread>

#include "platform/windows/windows_platform.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "support/hang_bound.hpp"
#include "util/log.hpp"
#include "win32/constants.hpp"
#include "win32/sim/sim_desktop.hpp"
#include "win32/sim/stepping_clock.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

const InputEvent left_down{.type = InputEvent::Type::mouse, .flags = win32::mouseeventf_leftdown};
const InputEvent left_up{.type = InputEvent::Type::mouse, .flags = win32::mouseeventf_leftup};

class SmoothingTest : public ::testing::Test {
 protected:
  explicit SmoothingTest(PointerSmoothing::Spawn spawn = PointerSmoothing::named_thread())
      : smoothing(std::make_shared<PointerSmoothing>(input_clock, clock, std::move(spawn))),
        platform(std::make_unique<WindowsPlatform>(desk, clock, input_clock, smoothing)) {
    desk->set_virtual_screen(0, 0, 1920, 1080);
    desk->set_pointer({100, 100});
  }
  ~SmoothingTest() override {
    // The thread ends before the desktop and the log capture go.
    platform.reset();
    smoothing.reset();
  }

  template <typename F>
  bool eventually(F done) {
    return test_support::eventually(done, 20s);
  }
  bool resting() {
    auto record = smoothing->get();
    if (!record) return false;
    std::lock_guard guard(record->lock);
    return record->motion.idle();
  }
  bool send(const InputAction& action) { return platform->send_input(action); }

  log::Capture logs;
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  std::shared_ptr<SimDesktop> desk = std::make_shared<SimDesktop>(clock);
  std::shared_ptr<InputClockState> input_clock = std::make_shared<InputClockState>(clock);
  std::shared_ptr<PointerSmoothing> smoothing;
  std::unique_ptr<WindowsPlatform> platform;
};

TEST_F(SmoothingTest, APhoneMoveGlidesThePointerThereAndTheThreadRests) {
  EXPECT_FALSE(send(InputAction::move(40, -20)));
  ASSERT_TRUE(eventually([&] { return resting() && desk->pointer().x == 140; }));
  EXPECT_EQ(desk->pointer().y, 80);
  // Many small steps, each closer, none past the target.
  auto path = desk->pointer_path();
  ASSERT_GT(path.size(), 5u);
  for (std::size_t i = 1; i < path.size(); ++i) {
    EXPECT_GE(path[i].x, path[i - 1].x);
    EXPECT_LE(path[i].x, 140);
  }
  EXPECT_EQ(path.back().x, 140);
  // The glide counts as synthetic input, up to its last step.
  auto latest = input_clock->latest_synthetic_input();
  ASSERT_TRUE(latest.has_value());
  EXPECT_GT(*latest, clock->now() - 10ms);
  EXPECT_TRUE(desk->input_calls().empty()) << "moves are not injected as events";
}

TEST_F(SmoothingTest, AStreamBeforeAnyMoveStartsNothing) {
  EXPECT_FALSE(send(InputAction::stream(true)));
  EXPECT_EQ(smoothing->get(), nullptr);
}

TEST_F(SmoothingTest, AHeldButtonIsReleasedAfterTenSecondsWithoutInput) {
  const Clock::Mono pressed = clock->now();
  EXPECT_FALSE(send(InputAction::button(true)));
  EXPECT_TRUE(desk->left_button_down());
  EXPECT_TRUE(smoothing->button_held);

  // A stream keeps the thread stepping for 400 ms and then rests: 9.4 s after
  // the press is not yet 10 s, so the button stays down.
  clock->advance(9s);
  EXPECT_FALSE(send(InputAction::stream(true)));
  ASSERT_TRUE(eventually([&] { return resting(); }));
  EXPECT_LT(clock->now() - pressed, 10s);
  EXPECT_TRUE(desk->left_button_down());
  EXPECT_FALSE(logs.contains("released_idle"));

  clock->advance(1s);
  // The log line comes last.
  ASSERT_TRUE(
      eventually([&] { return logs.contains("event=pointer_button outcome=released_idle"); }));
  EXPECT_FALSE(desk->left_button_down());
  EXPECT_FALSE(smoothing->button_held);
  EXPECT_EQ(desk->injected_events(), (std::vector<InputEvent>{left_down, left_up}));
  EXPECT_EQ(input_clock->latest_synthetic_input(), clock->now());
}

TEST_F(SmoothingTest, InputWithinTheTenSecondsStartsTheCountAgain) {
  EXPECT_FALSE(send(InputAction::button(true)));
  clock->advance(8s);
  EXPECT_FALSE(send(InputAction::move(1, 0)));
  ASSERT_TRUE(eventually([&] { return resting() && desk->pointer().x == 101; }));
  clock->advance(8s);  // 16 s after the press, 8 s after the move
  EXPECT_FALSE(send(InputAction::stream(true)));
  ASSERT_TRUE(eventually([&] { return resting(); }));  // 8.4 s after the move
  EXPECT_TRUE(desk->left_button_down());
  clock->advance(2s);
  ASSERT_TRUE(eventually([&] { return !desk->left_button_down(); }));
}

// No thread: the record holds what the phone sent, unstepped, so a reset is
// seen acting on a glide still under way.
class ResetTest : public SmoothingTest {
 protected:
  ResetTest() : SmoothingTest(PointerSmoothing::no_thread()) {}
};

TEST_F(ResetTest, AResetSettlesTheGlideAndReleasesTheHeldButton) {
  EXPECT_FALSE(send(InputAction::button(true)));
  EXPECT_FALSE(send(InputAction::stream(true)));
  EXPECT_FALSE(send(InputAction::move(30, 5)));
  EXPECT_EQ(desk->pointer().x, 100);
  clock->advance(3ms);

  smoothing->reset_remote_pointer();
  EXPECT_EQ(desk->pointer().x, 130);
  EXPECT_EQ(desk->pointer().y, 105);
  EXPECT_FALSE(desk->left_button_down());
  EXPECT_FALSE(smoothing->button_held);
  EXPECT_EQ(desk->injected_events(), (std::vector<InputEvent>{left_down, left_up}));
  EXPECT_EQ(input_clock->latest_synthetic_input(), clock->now());
  EXPECT_TRUE(resting());
  EXPECT_FALSE(smoothing->get()->motion.stream_on);
  EXPECT_FALSE(logs.contains("released_idle"));

  // A second reset has nothing left to do.
  smoothing->reset_remote_pointer();
  EXPECT_EQ(desk->input_calls().size(), 2u);
}

TEST_F(ResetTest, AResetWithNothingHeldSendsNothing) {
  smoothing->reset_remote_pointer();  // before any move: no record
  EXPECT_EQ(smoothing->get(), nullptr);
  EXPECT_FALSE(send(InputAction::button(true)));
  EXPECT_FALSE(send(InputAction::button(false)));
  EXPECT_FALSE(smoothing->button_held);
  const auto calls = desk->input_calls().size();
  const auto latest = input_clock->latest_synthetic_input();
  clock->advance(1s);

  smoothing->reset_remote_pointer();
  EXPECT_EQ(desk->input_calls().size(), calls);
  EXPECT_TRUE(desk->pointer_path().empty());
  EXPECT_EQ(input_clock->latest_synthetic_input(), latest);
}

TEST(PointerSmoothingStart, AThreadThatCannotStartStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto clock = std::make_shared<SteppingClock>();
  auto input_clock = std::make_shared<InputClockState>(clock);
  PointerSmoothing smoothing(
      input_clock, clock,
      [](std::function<void()>) -> std::expected<PointerSmoothing::Joiner, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
      });
  EXPECT_EXIT(smoothing.start_once([](double, double) { return true; }),
              ::testing::ExitedWithCode(101), "pointer thread: Resource temporarily unavailable");
}

}  // namespace
}  // namespace zuli
