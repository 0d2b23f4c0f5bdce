// Slide pictures: when there is a slide screen to picture, the answers the
// saved decision gives, the worker's one-job slot and its checks, and the
// picture's size and budget.
#include <gtest/gtest.h>

#include "core/core.hpp"
#include "slide_picture_rig.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using protocol::SlidePictureReason;
using test_support::kPictureTarget;
using test_support::kSlideScreen;
using test_support::SlidePictureRig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A state in which the slide screen may be pictured, at `at`.
PresenterState picturable(Clock::Mono at) {
  // Every condition for picturing holds here. Each case then breaks one condition.
  PresenterState s;
  s.presenter.on = true;
  s.presenter_at = at;
  s.pointer_on_layer = PointerOnLayer{10, 10, 640, 360};
  s.ink.slide_draw_on = true;
  s.slide_screen = SlideScreen{.rect = kSlideScreen, .logical_width = 640, .logical_height = 360};
  return s;
}

TEST(SlideCaptureArea, EveryConditionOfAShownLayerOnTheSlideScreen) {
  const Clock::Mono at{std::chrono::seconds(100)};
  struct Case {
    const char* name;
    std::function<void(PresenterState&)> change;
    bool control_on;
    std::chrono::nanoseconds age;
    bool pictured;
  };
  const auto keep = [](PresenterState&) {};
  // The age limit includes its end: 6 s still counts, and 6.5 s does not.
  const std::vector<Case> cases = {
      {"all conditions hold", keep, true, 0s, true},
      {"exactly 6 s old still counts", keep, true, 6s, true},
      {"6.5 s old", keep, true, 6500ms, false},
      {"neither mouse control nor a view", keep, false, 0s, false},
      {"presenter off", [](PresenterState& s) { s.presenter.on = false; }, true, 0s, false},
      {"no presenter message", [](PresenterState& s) { s.presenter_at.reset(); }, true, 0s, false},
      {"blank", [](PresenterState& s) { s.presenter.blank = true; }, true, 0s, false},
      {"layer hidden", [](PresenterState& s) { s.pointer_on_layer.reset(); }, true, 0s, false},
      {"slide drawing off", [](PresenterState& s) { s.ink.slide_draw_on = false; }, true, 0s,
       false},
      {"no slide screen", [](PresenterState& s) { s.slide_screen.reset(); }, true, 0s, false},
  };
  // Each case starts from a fresh state and is checked `age` after the presenter message. Every
  // refusal gives NoLayer.
  for (const Case& c : cases) {
    PresenterState s = picturable(at);
    c.change(s);
    auto area = slide_capture_area(c.control_on, s, at + c.age);
    if (c.pictured) {
      ASSERT_TRUE(area) << c.name;
      EXPECT_EQ(*area, kSlideScreen) << c.name;
    } else {
      ASSERT_FALSE(area) << c.name;
      EXPECT_EQ(area.error(), SlidePictureReason::NoLayer) << c.name;
    }
  }
}

// Both switches start off, so the first call refuses. With presentation_on the rectangle comes
// back; 7 s later the state is too old. After the core is reset, the source answers NoLayer.
TEST(SlideCaptureArea, CoreSourceReadsTheSwitchesAndThePresenterState) {
  auto clock = std::make_shared<ManualClock>();
  auto core = make_core("https://relay.test").value();
  core->presenter->value = picturable(clock->now());
  auto source = core_slide_area(core, clock);
  EXPECT_FALSE(source());
  core->presentation_on.store(true);
  EXPECT_EQ(source(), kSlideScreen);
  clock->advance(7s);
  EXPECT_FALSE(source());
  core.reset();
  EXPECT_EQ(source(), std::unexpected(SlidePictureReason::NoLayer));
}

// A missing slide screen wins over the saved decision: undecided and allowed both give no_layer.
// In none of the cases is the consent window shown or opened.
TEST(SlidePictureAsk, RefusedAtOnceWithoutAWindow) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: none
    bool no_layer;
    const char* answer;
  };
  for (const Case& c :
       {Case{"no slide screen, undecided", nullptr, true, "1 no_layer"},
        Case{"no slide screen, allowed", R"({"screen_view":true})", true, "1 no_layer"},
        Case{"saved refusal", R"({"screen_view":false})", false, "1 not_allowed"}}) {
    SlidePictureRig rig;
    if (c.settings) rig.save(c.settings);
    if (c.no_layer) rig.set_area(std::unexpected(SlidePictureReason::NoLayer));
    rig.ask(1);
    rig.ui();
    EXPECT_THAT(rig.sink->take(), ElementsAre(c.answer)) << c.name;
    EXPECT_EQ(rig.acts("window_shown"), 0u) << c.name;
    // `open` is read under the consent's own lock.
    std::lock_guard guard(rig.consent->lock);
    EXPECT_FALSE(rig.consent->open) << c.name;
  }
}

// Job 1 is held inside the capture, so ask 2 waits in the slot and gets no answer yet. Ask 3 takes
// the slot and 2 is answered failed. The capture and encode times are 0 because the manual clock
// never moves.
TEST(SlidePictureWorker, ANewerAskReplacesTheWaitingOneWhichIsAnsweredFailed) {
  SlidePictureRig rig;
  rig.save(R"({"screen_view":true})");
  rig.grabber->hold();
  rig.ask(1);
  // Job 1 must be running before ask 2, or 2 would start its own run instead of waiting.
  ASSERT_TRUE(rig.grabber->wait_captures(1));
  rig.ask(2);
  EXPECT_THAT(rig.sink->take(), IsEmpty());
  rig.ask(3);
  EXPECT_THAT(rig.sink->take(), ElementsAre("2 failed"));
  rig.grabber->release();
  rig.workers.join();
  EXPECT_THAT(rig.sink->take(), ElementsAre("1 ok 640x360", "3 ok 640x360"));
  {
    // With both jobs done, the slot is empty and no run is marked.
    std::lock_guard guard(rig.context->worker->lock);
    EXPECT_FALSE(rig.context->worker->running);
    EXPECT_FALSE(rig.context->worker->pending);
  }
  EXPECT_THAT(
      rig.lines(log::Level::info, kPictureTarget),
      ElementsAre("event=slide_picture outcome=failed",
                  "event=slide_picture outcome=sent bytes=" +
                      std::to_string(rig.sink->jpegs()[0].size()) + " capture_ms=0 encode_ms=0",
                  "event=slide_picture outcome=sent bytes=" +
                      std::to_string(rig.sink->jpegs()[1].size()) + " capture_ms=0 encode_ms=0"));
  // The worker is idle again: the next ask starts a new thread.
  rig.ask(4);
  rig.workers.join();
  EXPECT_THAT(rig.sink->take(), ElementsAre("4 ok 640x360"));
}

// A refused thread start answers failed on the caller's thread at once, and leaves the worker
// marked as not running.
TEST(SlidePictureWorker, AThreadThatCannotStartAnswersFailed) {
  SlidePictureRig rig;
  rig.save(R"({"screen_view":true})");
  rig.context->start_worker = test_support::refused_start("no threads left");
  rig.ask(1);
  EXPECT_THAT(rig.sink->take(), ElementsAre("1 failed"));
  std::lock_guard guard(rig.context->worker->lock);
  EXPECT_FALSE(rig.context->worker->running);
}

// The worker checks again when it takes the job: what changed meanwhile wins.
TEST(SlidePictureWorker, ChecksTheSlideScreenAndThePermissionAgain) {
  struct Case {
    const char* name;
    bool asked;  // the job came through a consent answer
    std::function<void(SlidePictureRig&)> meanwhile;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"nothing changed", false, [](SlidePictureRig&) {}, "1 ok 640x360"},
      {"the layer went away", false,
       [](SlidePictureRig& r) { r.set_area(std::unexpected(SlidePictureReason::NoLayer)); },
       "1 no_layer"},
      {"the user turned screen view off", false,
       [](SlidePictureRig& r) { r.save(R"({"screen_view":false})"); }, "1 not_allowed"},
      {"the setting is gone", false,
       [](SlidePictureRig& r) { std::filesystem::remove(r.settings()); }, "1 not_allowed"},
      {"the setting is gone, but the user was asked", true,
       [](SlidePictureRig& r) { std::filesystem::remove(r.settings()); }, "1 ok 640x360"},
      {"the capture fails", false, [](SlidePictureRig& r) { r.grabber->fail(true); }, "1 failed"},
  };
  // serve_slide_picture runs on the test thread after the change, so what it sees decides the
  // answer. A job that came through a consent answer still succeeds with the setting removed.
  for (const Case& c : cases) {
    SlidePictureRig rig;
    rig.save(R"({"screen_view":true})");
    c.meanwhile(rig);
    serve_slide_picture(*rig.context,
                        SlidePictureJob{.sink = rig.sink, .seq = 1, .asked = c.asked});
    EXPECT_THAT(rig.sink->take(), ElementsAre(c.answer)) << c.name;
  }
}

// 3840x2160 comes back as 1280x720, a third of each side. The JPEG is base64: 4 characters carry 3
// bytes, less the padding. For example, 1000 characters ending in one "=" decode to 749 bytes,
// which must be within kSlidePictureBudget.
TEST(SlidePictureWorker, AFourKSlideScreenFitsTheSideAndTheBudget) {
  SlidePictureRig rig;
  rig.save(R"({"screen_view":true})");
  rig.set_area(ScreenRect{0, 0, 3840, 2160});
  rig.ask(9);
  rig.workers.join();
  EXPECT_THAT(rig.sink->take(), ElementsAre("9 ok 1280x720"));
  const std::string jpeg = rig.sink->jpegs().at(0);
  ASSERT_EQ(jpeg.size() % 4, 0u);
  const std::size_t padding = jpeg.ends_with("==") ? 2 : jpeg.ends_with("=") ? 1 : 0;
  EXPECT_LE(jpeg.size() / 4 * 3 - padding, kSlidePictureBudget);
  EXPECT_TRUE(jpeg.starts_with("/9j/"));  // the JPEG start marker
}

}  // namespace
}  // namespace zuli
