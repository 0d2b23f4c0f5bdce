// The presenter layer in one process: devrelay plays the phone, which turns
// mouse control and the presenter on, steps two slides and moves the pointer.
// The simulated Windows desktop records the slide keys, the "presenter-layer"
// thread runs on a manual clock that the test moves, and the headless shell's
// trace shows what the window `layer` was told.
#include <gtest/gtest.h>

#include <thread>

#include "commands/command_bodies.hpp"
#include "commands/core_hooks.hpp"
#include "commands/core_loop.hpp"
#include "commands/invoke_handler.hpp"
#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "devrelay.hpp"
#include "json/json.hpp"
#include "layer/layer_desk.hpp"
#include "layer/layer_step.hpp"
#include "layer/presenter_hooks.hpp"
#include "mouse_switch.hpp"
#include "platform/windows/windows_platform.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "road_rig.hpp"
#include "screen_capture/screen_grabber.hpp"
#include "screen_grant/screen_consent.hpp"
#include "settings/settings.hpp"
#include "shell/headless/headless_shell.hpp"
#include "slide_picture/slide_picture.hpp"
#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"
#include "win32/constants.hpp"
#include "win32/sim/sim_desktop.hpp"
#include "win32/sim/stepping_clock.hpp"
#include "window_list/window_list.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using devrelay::DevRelay;

using test_support::MouseSwitch;

// The shell's desk with the pointer of the simulated desktop, which the
// phone's pointer moves drive.
class SimPointerDesk final : public LayerDesk {
 public:
  SimPointerDesk(std::shared_ptr<LayerDesk> shell_desk, std::shared_ptr<SimDesktop> sim)
      : desk_(std::move(shell_desk)), sim_(std::move(sim)) {}
  bool layer_exists() override { return desk_->layer_exists(); }
  std::vector<LayerDisplay> monitor_rects() override { return desk_->monitor_rects(); }
  std::optional<DeskPointer> pointer_position() override {
    const ScreenPoint p = sim_->pointer();
    return DeskPointer{double(p.x), double(p.y)};
  }
  std::vector<ScreenRect> window_rects() override { return desk_->window_rects(); }
  void show_layer() override { desk_->show_layer(); }
  void hide_layer() override { desk_->hide_layer(); }
  void set_layer_position(std::int32_t x, std::int32_t y) override {
    desk_->set_layer_position(x, y);
  }
  void set_layer_size(std::uint32_t w, std::uint32_t h) override { desk_->set_layer_size(w, h); }
  void emit(std::string_view event, const json::Value& payload) override {
    desk_->emit(event, payload);
  }
  void set_screen_viewing(bool shown) override { desk_->set_screen_viewing(shown); }

 private:
  std::shared_ptr<LayerDesk> desk_;
  std::shared_ptr<SimDesktop> sim_;
};

// The screen as one grey picture of the asked size.
class GreyScreen final : public ScreenGrabber {
 public:
  CaptureResult capture_region(const DisplayRect& rect) const override {
    ScreenPicture p{
        static_cast<std::uint32_t>(rect.width), static_cast<std::uint32_t>(rect.height), {}};
    p.pixels.assign(std::size_t{p.width} * 4 * p.height, 128);
    return p;
  }
};

class PresenterRoadTest : public ::testing::Test {
 protected:
  PresenterRoadTest() {
    relay = DevRelay::start({}).value();
    sim->set_virtual_screen(0, 0, 1920, 1080);
    sim->set_pointer({500, 500});
    core = test_support::make_road_core(relay->base_url(), secrets, platform, smoothing);
    core->input_clock = input_clock;

    shell = test_support::make_road_shell(root_.path());
    for (const char* label : {"controller", "layer", "consent"}) {
      WindowRecord record;
      record.label = label;
      record.visible = false;
      EXPECT_TRUE(shell->create_window(record).has_value());
    }
    shell->manage(core);
    // Slide pictures of a grey screen, after the user's answer in `consent`.
    auto consent = make_shell_screen_consent(*shell);
    consent->clock = consent_clock;
    shell->manage(consent);
    auto bodies = std::make_shared<CommandBodies>();
    bodies->screen_consent = make_screen_consent_commands();
    shell->manage(bodies);
    shell->set_command_handler(invoke_handler);
    slide_pictures->grabber = std::make_shared<GreyScreen>();
    slide_pictures->consent = consent;
    slide_pictures->capture_area = core_slide_area(core, layer_clock);
    // Made here, on the thread that runs the shell's posted work.
    auto desk = std::make_shared<SimPointerDesk>(
        make_shell_layer_desk(*shell, std::make_shared<SimWindowList>()), sim);
    shell->manage(std::make_shared<CoreHooks>(
        CoreHooks{.presenter = make_presenter_hooks(core, desk, layer_clock, slide_pictures),
                  .away = nullptr,
                  .tray = std::make_shared<MouseSwitch>(core)}));
    ticker = std::thread([this, desk, weak = std::weak_ptr<Core>(core)] {
      layer_ticker(weak, desk, layer_clock, stop.get_token());
      ticker_exits_.store(true);
    });
  }
  ~PresenterRoadTest() override {
    drop_relay_link(*core);
    relay.reset();
    // The ticker ends at its next wake-up; its last step may still wait for
    // the shell's posted work.
    stop.request_stop();
    EXPECT_TRUE(test_support::eventually(
        [&] {
          shell->run_pending();
          if (ticker_exits_.load()) return true;
          layer_clock->advance(200ms);
          return false;
        },
        test_support::kProgramWait));
    ticker.join();
  }

  // Connected, with mouse control allowed by the phone.
  void start_with_mouse_control() {
    start();
    ASSERT_TRUE(relay->wait_for_frames(4, test_support::kProgramWait));
    relay->send(R"({"type":"set_remote","allowed":true})");
    ASSERT_TRUE(eventually([&] { return core->remote_control_on.load(); }));
  }

  // The phone turns the presenter on; the layer's next tick shows the window.
  void show_layer(const std::string& presenter) {
    ASSERT_NO_FATAL_FAILURE(start_with_mouse_control());
    relay->send(presenter);
    ASSERT_TRUE(eventually([&] { return shell->window_visible("layer"); }, true));
  }

  void start() { test_support::start_road_relay(*shell, core, runtime); }

  // Runs the UI thread's posted work (and, when asked, moves the layer's
  // clock one shown tick) until `done` holds; the deadline only bounds a hang.
  template <typename F>
  bool eventually(F done, bool tick_layer = false) {
    return test_support::eventually(
        [&] {
          shell->run_pending();
          if (done()) return true;
          if (tick_layer && layer_clock->sleepers() == 1) layer_clock->advance(16ms);
          return false;
        },
        test_support::kProgramWait, 2ms);
  }
  bool frame_sent(std::string_view text) {
    for (const auto& frame : relay->frames())
      if (frame.text == text) return true;
    return false;
  }
  // Events to the window `layer` in the trace, as "name payload".
  std::vector<std::string> layer_events() {
    std::vector<std::string> out;
    for (const auto& act : shell->acts_of("event"))
      if (const auto* label = act.find("window"); label && label->as_string() == "layer")
        out.push_back(act.find("event")->as_string() + " " + json::write(*act.find("payload")));
    return out;
  }
  bool layer_event(std::string_view text) {
    for (const auto& e : layer_events())
      if (e == text) return true;
    return false;
  }
  std::size_t page_downs() {
    std::size_t n = 0;
    for (const auto& call : sim->input_calls())
      for (const auto& event : call.events)
        if (event.type == InputEvent::Type::keyboard && event.vk == win32::vk_next &&
            (event.flags & win32::keyeventf_keyup) == 0)
          ++n;
    return n;
  }

  test_support::TempDir root_{"zuli-presenter"};
  log::Capture logs;
  std::unique_ptr<DevRelay> relay;
  std::shared_ptr<SteppingClock> pointer_clock = std::make_shared<SteppingClock>();
  std::shared_ptr<ManualClock> layer_clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualClock> consent_clock = std::make_shared<ManualClock>();
  std::shared_ptr<SlidePictureContext> slide_pictures = std::make_shared<SlidePictureContext>();
  std::shared_ptr<SimDesktop> sim = std::make_shared<SimDesktop>(pointer_clock);
  std::shared_ptr<InputClockState> input_clock = std::make_shared<InputClockState>(pointer_clock);
  std::shared_ptr<PointerSmoothing> smoothing =
      std::make_shared<PointerSmoothing>(input_clock, pointer_clock);
  std::shared_ptr<WindowsPlatform> platform =
      std::make_shared<WindowsPlatform>(sim, pointer_clock, input_clock, smoothing);
  std::shared_ptr<MemorySecretBackend> secrets = std::make_shared<MemorySecretBackend>();
  std::shared_ptr<Core> core;
  std::unique_ptr<HeadlessShell> shell;
  Runtime runtime;
  std::stop_source stop;
  std::atomic<bool> ticker_exits_{false};
  std::thread ticker;
};

// The phone draws a stroke in draw mode and pins a note; the layer's page is
// told of both.
TEST_F(PresenterRoadTest, ThePhoneDrawsAStrokeAndWritesANote) {
  ASSERT_NO_FATAL_FAILURE(show_layer(
      R"({"type":"presenter","on":true,"blank":false,"pointer":{"shape":"dot","color":"teal","size":"l","shown":true},"note":{"shape":"bubble","size":"s"}})"));

  relay->send(R"({"type":"draw_mode","on":true,"scale":1})");
  relay->send(R"({"type":"ink","stroke":1,"phase":"start","points":[[0,0],[0.5,0.5]]})");
  relay->send(R"({"type":"ink","stroke":1,"phase":"move","points":[[1,0.5]]})");
  relay->send(R"({"type":"ink","stroke":1,"phase":"end","points":[[1,1]]})");
  relay->send(R"({"type":"presenter_note","text":"Q3 numbers"})");
  // A 216 px square around the pointer at (500, 500) on the 1080 px high display.
  EXPECT_TRUE(eventually(
      [&] {
        return layer_event(
            R"(layer-ink {"window":{"x":500.0,"y":500.0,"d":216.0},"marks":[{"type":"stroke","points":[[392.0,392.0],[500.0,500.0],[608.0,500.0],[608.0,608.0]],"color":"teal","width":9.0}]})");
      },
      true));
  EXPECT_TRUE(eventually(
      [&] {
        return layer_event(
            R"(layer-note {"text":"Q3 numbers","x":500.0,"y":500.0,"shape":"bubble","size":"s","color":"teal"})");
      },
      true));
  EXPECT_TRUE(logs.contains("event=ink_stroke points=4 closed=end"));
  EXPECT_TRUE(logs.contains("event=presenter_note chars=10"));

  // A pressed slide key takes the note and the ink away.
  relay->send(R"({"type":"slide_key","action":"next","seq":1})");
  EXPECT_TRUE(eventually(
      [&] {
        return layer_event("layer-note null") &&
               layer_event(R"(layer-ink {"window":{"x":500.0,"y":500.0,"d":216.0},"marks":[]})");
      },
      true));
  EXPECT_TRUE(logs.contains("event=presenter_note_cleared reason=key"));
  EXPECT_TRUE(logs.contains("event=ink_cleared reason=key marks=1"));
}

TEST_F(PresenterRoadTest, ThePhoneShowsTheLayerStepsSlidesAndMovesThePointer) {
  ASSERT_NO_FATAL_FAILURE(start_with_mouse_control());

  relay->send(
      R"({"type":"presenter","on":true,"blank":false,"pointer":{"shape":"ring","color":"teal","size":"l","shown":true},"note":{"shape":"sticky","size":"m"}})");
  ASSERT_TRUE(eventually(
      [&] { return frame_sent(R"({"type":"presenter_layer","shown":true,"blank":false})"); }));
  // The layer's next tick shows the window over the pointer's display.
  ASSERT_TRUE(eventually([&] { return shell->window_visible("layer"); }, true));
  EXPECT_TRUE(layer_event(
      R"(layer-state {"shown":true,"blank":false,"pointer":{"shape":"ring","color":"teal","size":"l","shown":true}})"));
  EXPECT_TRUE(layer_event(R"(layer-pointer {"x":500.0,"y":500.0})"));
  EXPECT_TRUE(logs.contains(
      "event=presenter_layer shown=true reason=on blank=false pointer=ring pointer_shown=true"));

  relay->send(R"({"type":"slide_key","action":"next","seq":1})");
  relay->send(R"({"type":"slide_key","action":"next","seq":2})");
  ASSERT_TRUE(eventually([&] {
    return frame_sent(R"({"type":"slide_result","seq":1,"ok":true})") &&
           frame_sent(R"({"type":"slide_result","seq":2,"ok":true})");
  }));
  EXPECT_EQ(page_downs(), 2u);

  relay->send(R"({"type":"pointer_move","dx":40,"dy":-20})");
  ASSERT_TRUE(eventually([&] { return sim->pointer().x == 540 && sim->pointer().y == 480; }));
  ASSERT_TRUE(
      eventually([&] { return layer_event(R"(layer-pointer {"x":540.0,"y":480.0})"); }, true));

  relay->send(
      R"({"type":"presenter","on":false,"blank":false,"pointer":{"shape":"ring","color":"teal","size":"l","shown":true},"note":{"shape":"sticky","size":"m"}})");
  ASSERT_TRUE(eventually([&] { return !shell->window_visible("layer"); }, true));
  EXPECT_TRUE(layer_event(
      R"(layer-state {"shown":false,"blank":false,"pointer":{"shape":"dot","color":"red","size":"m","shown":true}})"));
  // The phone's copy crosses the relay after the window is hidden.
  EXPECT_TRUE(eventually(
      [&] { return frame_sent(R"({"type":"presenter_layer","shown":false,"blank":false})"); }));
}

// The phone draws on the slide screen and asks for its picture; the user
// allows it in the window `consent`, and the picture reaches the phone.
TEST_F(PresenterRoadTest, ThePhoneGetsASlidePictureOnceTheUserAllowsIt) {
  ASSERT_NO_FATAL_FAILURE(show_layer(
      R"({"type":"presenter","on":true,"blank":false,"pointer":{"shape":"ring","color":"teal","size":"l","shown":true},"note":{"shape":"sticky","size":"m"}})"));
  relay->send(R"({"type":"slide_draw","on":true})");
  ASSERT_TRUE(eventually(
      [&] { return frame_sent(R"({"type":"slide_screens","count":1,"current":0})"); }, true));

  relay->send(R"({"type":"slide_picture_ask","seq":5})");
  ASSERT_TRUE(eventually([&] { return shell->window_visible("consent"); }));
  // Waiting for the answer, within the 30 s.
  ASSERT_TRUE(eventually([&] { return consent_clock->sleepers() == 1; }));
  auto answered = shell->invoke("screen_consent_answer", json::Value::object({{"allow", true}}));
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, json::Value(nullptr));

  const std::string sent =
      R"({"type":"slide_picture","seq":5,"ok":true,"width":1280,"height":720,"jpeg":"/9j/)";
  ASSERT_TRUE(eventually([&] {
    for (const auto& frame : relay->frames())
      if (frame.text.starts_with(sent)) return true;
    return false;
  }));
  ASSERT_TRUE(eventually([&] { return logs.contains("event=slide_picture outcome=sent bytes="); }));
  EXPECT_FALSE(shell->window_visible("consent"));
  EXPECT_TRUE(logs.contains("event=screen_consent allowed=true waiting=1"));
  EXPECT_EQ(read_screen_view_setting(root_.path() / "config" / "settings.json"),
            ScreenViewSetting::allowed);
  // The request's wait ends and finds it answered.
  consent_clock->advance(kScreenConsentWait);
}

}  // namespace
}  // namespace zuli
