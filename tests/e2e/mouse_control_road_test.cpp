// Mouse control in one process: devrelay plays the phone, the core loop and
// the dispatcher drive the platform of a simulated Windows desktop, and the
// "pointer-smooth" thread glides its pointer on a stepping clock (its 4 ms
// waits move the clock; nothing else does, so a held button is never released
// for idleness here). The phone switches mouse control on, streams moves,
// holds the left button and loses the link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "commands/core_hooks.hpp"
#include "commands/core_loop.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "devrelay.hpp"
#include "json/json.hpp"
#include "mouse_switch.hpp"
#include "platform/windows/windows_platform.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "road_rig.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"
#include "win32/sim/sim_desktop.hpp"
#include "win32/sim/stepping_clock.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using devrelay::DevRelay;
using devrelay::Step;

using test_support::MouseSwitch;

class MouseControlRoadTest : public ::testing::Test {
 protected:
  MouseControlRoadTest() {
    relay = DevRelay::start({}).value();
    desk->set_virtual_screen(0, 0, 1920, 1080);
    desk->set_pointer({500, 500});

    core = test_support::make_road_core(relay->base_url(), secrets, platform, smoothing);
    core->input_clock = input_clock;

    shell = test_support::make_road_shell(root_.path());
    WindowRecord controller;
    controller.label = "controller";
    EXPECT_TRUE(shell->create_window(controller).has_value());
    shell->manage(core);
    shell->manage(std::make_shared<CoreHooks>(CoreHooks{
        .presenter = nullptr, .away = nullptr, .tray = std::make_shared<MouseSwitch>(core)}));
  }
  ~MouseControlRoadTest() override {
    drop_relay_link(*core);
    relay.reset();
  }

  void start() { test_support::start_road_relay(*shell, core, runtime); }

  // Runs the UI thread's posted work until `done` holds; the deadline only bounds a hang.
  template <typename F>
  bool eventually(F done) {
    return test_support::eventually(
        [&] {
          shell->run_pending();
          return done();
        },
        test_support::kProgramWait, 2ms);
  }
  bool status_was(std::string_view payload) {
    for (const auto& act : shell->acts_of("event"))
      if (act.find("event")->as_string() == "relay-status" &&
          json::write(*act.find("payload")) == payload)
        return true;
    return false;
  }
  bool resting() {
    auto record = smoothing->get();
    if (!record) return false;
    std::lock_guard guard(record->lock);
    return record->motion.idle();
  }

  test_support::TempDir root_{"zuli-mouse"};
  log::Capture logs;
  std::unique_ptr<DevRelay> relay;
  std::shared_ptr<SteppingClock> pointer_clock = std::make_shared<SteppingClock>();
  std::shared_ptr<SimDesktop> desk = std::make_shared<SimDesktop>(pointer_clock);
  std::shared_ptr<InputClockState> input_clock = std::make_shared<InputClockState>(pointer_clock);
  std::shared_ptr<PointerSmoothing> smoothing =
      std::make_shared<PointerSmoothing>(input_clock, pointer_clock);
  std::shared_ptr<WindowsPlatform> platform =
      std::make_shared<WindowsPlatform>(desk, pointer_clock, input_clock, smoothing);
  std::shared_ptr<MemorySecretBackend> secrets = std::make_shared<MemorySecretBackend>();
  std::shared_ptr<Core> core;
  std::unique_ptr<HeadlessShell> shell;
  Runtime runtime;
};

TEST_F(MouseControlRoadTest, MovesGlideAndALostLinkReleasesTheHeldButton) {
  start();
  ASSERT_TRUE(eventually([&] { return status_was(R"({"state":"connected","code":null})"); }));
  ASSERT_TRUE(relay->wait_for_frames(4, test_support::kProgramWait));

  relay->send(R"({"type":"set_remote","allowed":true})");
  ASSERT_TRUE(eventually([&] { return core->remote_control_on.load(); }));

  // The phone streams five moves of (20, -8) and then falls quiet: the stream
  // ends after 400 ms without moves (on the glide's clock) and the pointer
  // rests. While the moves paused the glide may have carried the motion on, by
  // at most 100 ms at the median speed (20 px a 16 ms): up to 125 px further.
  relay->send(R"({"type":"pointer_stream","on":true})");
  for (int i = 0; i < 5; ++i) relay->send(R"({"type":"pointer_move","dx":20,"dy":-8})");
  ASSERT_TRUE(eventually([&] { return resting() && desk->pointer().x >= 600; }))
      << desk->pointer().x << "," << desk->pointer().y;
  const ScreenPoint rest = desk->pointer();
  EXPECT_LE(rest.x, 725);
  EXPECT_NEAR(rest.y, 500 - (rest.x - 500) * 0.4, 1.0) << "along the phone's direction";
  // The pointer got there in many small steps, not in one jump.
  const auto path = desk->pointer_path();
  EXPECT_GT(path.size(), 10u);
  for (std::size_t i = 1; i < path.size(); ++i) {
    EXPECT_GE(path[i].x, path[i - 1].x);
    EXPECT_LE(path[i].y, path[i - 1].y);
  }
  EXPECT_TRUE(desk->input_calls().empty());

  relay->send(R"({"type":"pointer_button","button":"left","down":true})");
  // The smoothing thread marks the button held just after pressing it.
  ASSERT_TRUE(eventually([&] { return desk->left_button_down() && smoothing->button_held; }));

  relay->act(Step::drop());
  ASSERT_TRUE(eventually([&] { return status_was(R"({"state":"disconnected","code":null})"); }));
  ASSERT_TRUE(eventually([&] { return !desk->left_button_down(); }));
  EXPECT_FALSE(smoothing->button_held);
  EXPECT_FALSE(logs.contains("released_idle")) << "released by the reset, not for idleness";
  EXPECT_EQ(desk->pointer().x, rest.x);
  EXPECT_EQ(desk->pointer().y, rest.y);
}

}  // namespace
}  // namespace zuli
