// The screen-view consent: a request opened by the first undecided ask,
// closed by the user's answer or by its 30 s wait, with what it saves, checks,
// shows, logs and answers.
#include <gtest/gtest.h>

#include "commands/command_bodies.hpp"
#include "slide_picture_rig.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::kGrantTarget;
using test_support::SlidePictureRig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One ask opens the request, showing and focusing the consent window and starting a single 30 s
// wait on the rig's clock.
TEST(ScreenConsent, SilenceFor30SecondsRefusesEveryWaitingAsk) {
  SlidePictureRig rig;
  rig.ask(1);
  rig.ui();
  EXPECT_TRUE(rig.shell().window_visible("consent"));
  EXPECT_EQ(rig.acts("window_focused"), 1u);
  // The test waits until the delay is actually asleep on the test clock; advancing the clock
  // before that could let the wait miss the time.
  ASSERT_TRUE(rig.wait_sleepers(1));
  // A second ask joins the open request: no second window, no second wait.
  rig.ask(2);
  rig.ui();
  EXPECT_EQ(rig.acts("window_shown"), 1u);
  EXPECT_EQ(rig.clock->sleepers(), 1);
  // At 29 s the wait has not run out, so no waiting ask has been answered yet.
  rig.clock->advance(29s);
  EXPECT_THAT(rig.sink->take(), IsEmpty());

  rig.time_out();
  // Every ask that joined the open request gets the same refusal, in the order the asks arrived.
  EXPECT_THAT(rig.sink->take(), ElementsAre("1 not_allowed", "2 not_allowed"));
  EXPECT_EQ(rig.saved(), std::optional<bool>(false));
  EXPECT_FALSE(rig.tray_checked());
  EXPECT_FALSE(rig.shell().window_visible("consent"));
  // The waiting count in the log line is the number of asks the answer served.
  EXPECT_THAT(rig.lines(log::Level::info, kGrantTarget),
              ElementsAre("event=screen_consent allowed=false waiting=2"));
  // The saved refusal answers later asks at once, without a window.
  rig.ask(3);
  rig.ui();
  EXPECT_THAT(rig.sink->take(), ElementsAre("3 not_allowed"));
  EXPECT_EQ(rig.acts("window_shown"), 1u);
}

// A phone that keeps asking while the request is open: a bounded count of
// asks wait for the answer, and the ones beyond are answered "failed" at once.
TEST(ScreenConsent, AsksBeyondTheWaitingCountFailAtOnce) {
  // The first kMaxConsentWaiting asks join the request, and the two beyond that limit are answered
  // failed without waiting for the user.
  SlidePictureRig rig;
  for (std::uint32_t seq = 1; seq <= kMaxConsentWaiting + 2; ++seq) rig.ask(seq);
  ASSERT_TRUE(rig.wait_sleepers(1));
  rig.ui();
  EXPECT_THAT(rig.sink->take(), ElementsAre(std::to_string(kMaxConsentWaiting + 1) + " failed",
                                            std::to_string(kMaxConsentWaiting + 2) + " failed"));
  rig.time_out();
  // Once the wait ends, exactly the asks that were waiting are answered, and none of the failed
  // ones is answered again.
  EXPECT_EQ(rig.sink->take().size(), kMaxConsentWaiting);
}

TEST(ScreenConsent, TheUsersAllowServesBothWaitingAsksAndTheLateWaitDoesNothing) {
  SlidePictureRig rig;
  rig.ask(1);
  rig.ask(2);
  ASSERT_TRUE(rig.wait_sleepers(1));
  rig.ui();

  // The answer command returns a JSON null on success, and the replies to the asks come later on
  // worker threads.
  auto answered = make_screen_consent_commands()->screen_consent_answer(rig.shell(), true);
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, json::Value(nullptr));
  // Joining the rig's worker threads before draining the sink makes sure both ok replies have
  // arrived.
  rig.workers.join();
  rig.ui();
  EXPECT_THAT(rig.sink->take(), ElementsAre("1 ok 640x360", "2 ok 640x360"));
  EXPECT_EQ(rig.saved(), std::optional<bool>(true));
  EXPECT_TRUE(rig.tray_checked());
  EXPECT_FALSE(rig.shell().window_visible("consent"));
  EXPECT_THAT(rig.lines(log::Level::info, kGrantTarget),
              ElementsAre("event=screen_consent allowed=true waiting=2"));

  // The request's own wait ends later and finds it answered: nothing is
  // written, logged or answered.
  std::filesystem::remove(rig.settings());
  // The settings file was removed just before, so if the late wait wrote anything the file would
  // appear again.
  rig.time_out();
  EXPECT_FALSE(std::filesystem::exists(rig.settings()));
  EXPECT_EQ(rig.lines(log::Level::info, kGrantTarget).size(), 1u);
  EXPECT_THAT(rig.sink->take(), IsEmpty());
  // A second answer with no request open changes nothing either.
  EXPECT_TRUE(make_screen_consent_commands()->screen_consent_answer(rig.shell(), false));
  EXPECT_FALSE(std::filesystem::exists(rig.settings()));
}

TEST(ScreenConsent, TheUsersRefusalIsSavedAndAnswersNotAllowed) {
  SlidePictureRig rig;
  // The settings file already holds other keys before the ask.
  rig.save(R"({"language":"en"})");
  rig.ask(7);
  ASSERT_TRUE(rig.wait_sleepers(1));
  EXPECT_TRUE(make_screen_consent_commands()->screen_consent_answer(rig.shell(), false));
  rig.ui();
  EXPECT_THAT(rig.sink->take(), ElementsAre("7 not_allowed"));
  // The refusal is added to the existing settings as screen_view, and the language key is kept.
  EXPECT_EQ(read_file(rig.settings()).value_or(""), R"({"language":"en","screen_view":false})");
  EXPECT_FALSE(rig.tray_checked());
}

TEST(ScreenConsent, AWaitThatCannotStartClosesTheRequestAndSavesNothing) {
  SlidePictureRig rig;
  // Starting the 30 s delay now fails, so the first ask cannot wait.
  rig.consent->start_delay = test_support::refused_start("no threads left");
  rig.ask(1);
  rig.ui();
  // The ask is answered failed at once. No window stays shown, nothing is saved, and the failure
  // is logged as a warning, not as a consent event.
  EXPECT_THAT(rig.sink->take(), ElementsAre("1 failed"));
  EXPECT_FALSE(rig.shell().window_visible("consent"));
  EXPECT_FALSE(std::filesystem::exists(rig.settings()));
  EXPECT_THAT(rig.lines(log::Level::warn, kGrantTarget),
              ElementsAre("screen view: no delay thread (no threads left)"));
  EXPECT_THAT(rig.lines(log::Level::info, kGrantTarget), IsEmpty());
  {
    std::lock_guard guard(rig.consent->lock);
    EXPECT_FALSE(rig.consent->open);
    EXPECT_TRUE(rig.consent->waiting.empty());
  }
  // The next ask opens a new request.
  rig.consent->start_delay = rig.delays.start();
  rig.ask(2);
  ASSERT_TRUE(rig.wait_sleepers(1));
  std::lock_guard guard(rig.consent->lock);
  EXPECT_TRUE(rig.consent->open);
  EXPECT_EQ(rig.consent->request_id, 2u);
}

TEST(ScreenConsent, WithoutASettingsFileTheAnswerServesTheWaitingAsksOnly) {
  SlidePictureRig rig;
  // With no settings file configured, the answer can be given but cannot be saved.
  rig.consent->settings_file.reset();
  rig.ask(1);
  ASSERT_TRUE(rig.wait_sleepers(1));
  EXPECT_TRUE(make_screen_consent_commands()->screen_consent_answer(rig.shell(), true));
  rig.workers.join();
  EXPECT_THAT(rig.sink->take(), ElementsAre("1 ok 640x360"));
  EXPECT_FALSE(std::filesystem::exists(rig.settings()));
  // Nothing was saved, so the next ask asks again (the first wait still sleeps).
  rig.ask(2);
  // Two sleepers are expected because the first request's wait is still asleep while the new
  // request starts its own.
  ASSERT_TRUE(rig.wait_sleepers(2));
  std::lock_guard guard(rig.consent->lock);
  EXPECT_EQ(rig.consent->request_id, 2u);
}

TEST(ScreenConsent, AnAnswerThatCannotBeSavedStillServesTheWaitingAsks) {
  SlidePictureRig rig;
  rig.save("{}");
  // The settings "folder" is a file: nothing can be written under it.
  rig.consent->settings_file = rig.settings() / "settings.json";
  rig.ask(1);
  ASSERT_TRUE(rig.wait_sleepers(1));
  EXPECT_TRUE(make_screen_consent_commands()->screen_consent_answer(rig.shell(), true));
  rig.workers.join();
  rig.ui();
  // A failed save is only logged; the waiting ask is still served and the tray is still checked.
  EXPECT_THAT(rig.sink->take(), ElementsAre("1 ok 640x360"));
  EXPECT_THAT(rig.lines(log::Level::warn, kGrantTarget),
              ElementsAre("screen view: save_failed (Not a directory)"));
  EXPECT_TRUE(rig.tray_checked());
}

TEST(ScreenConsent, TheCommandNeedsTheRegisteredConsent) {
  HeadlessShell plain;
  // A shell without the consent state registered makes the command fail with the state_not_managed
  // error.
  auto answered = make_screen_consent_commands()->screen_consent_answer(plain, true);
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), state_not_managed("consent", "screen_consent_answer"));
}

// Where the window `consent` (outer size 420 x 180 unless given) goes.
TEST(ConsentWindow, CentredOnTheSlideScreenWhenItIsOneOfSeveralDisplays) {
  // The left display's work area is 40 pixels shorter than its bounds, so centring on the work
  // area differs from centring on the bounds.
  const Display left{.name = "A",
                     .bounds = {{0, 0}, {1920, 1080}},
                     .work_area = {{0, 0}, {1920, 1040}},
                     .scale_factor = 1};
  const Display right{.name = "B",
                      .bounds = {{1920, -200}, {2560, 1440}},
                      .work_area = {{1920, -200}, {2560, 1440}},
                      .scale_factor = 2};
  struct Case {
    const char* name;
    std::vector<Display> displays;
    std::optional<ScreenRect> slide_screen;
    PhysicalSize outer;
    const char* act;  // "window_moved" or "window_centered"
    PhysicalPosition at;
  };
  // window_moved places the window in the middle of the matching display's bounds: (1920 - 420) /
  // 2 = 750 and (1080 - 180) / 2 = 450, and on the right display 1920 + (2560 - 420) / 2 = 1920 +
  // 1070. Halves round toward zero, so (1920 - 421) / 2 = 749.5 gives 749 and (1920 - 2001) / 2 =
  // -40.5 gives -40. window_centered gives (750, 430), the middle of the 1040-pixel work area, and
  // is used when no display matches or there is only one.
  const std::vector<Case> cases = {
      {"slide screen on the right",
       {left, right},
       ScreenRect{1920, -200, 2560, 1440},
       {420, 180},
       "window_moved",
       {1920 + 1070, -200 + 630}},
      {"no slide screen: the first display",
       {left, right},
       std::nullopt,
       {420, 180},
       "window_moved",
       {750, 450}},
      {"odd sizes round toward zero",
       {left, right},
       ScreenRect{0, 0, 1920, 1080},
       {421, 181},
       "window_moved",
       {749, 449}},
      {"wider than the display",
       {left, right},
       ScreenRect{0, 0, 1920, 1080},
       {2001, 181},
       "window_moved",
       {-40, 449}},
      {"no display equals the slide screen",
       {left, right},
       ScreenRect{0, 0, 1920, 1079},
       {420, 180},
       "window_centered",
       {750, 430}},
      {"one display",
       {left},
       ScreenRect{0, 0, 1920, 1080},
       {420, 180},
       "window_centered",
       {750, 430}},
  };
  for (const Case& c : cases) {
    HeadlessShell shell;
    std::vector<HeadlessDisplay> displays;
    // The flag passed with each display is true for the first display only.
    for (std::size_t i = 0; i < c.displays.size(); ++i) displays.push_back({c.displays[i], i == 0});
    shell.set_displays(displays);
    ASSERT_TRUE(shell.create_window(test_support::consent_window()));
    ASSERT_TRUE(shell.set_window_geometry("consent", HeadlessGeometry{{0, 0}, c.outer, c.outer}));
    show_consent_window(shell, c.slide_screen);
    auto placed = shell.acts_of(c.act);
    ASSERT_EQ(placed.size(), 1u) << c.name;
    // The position is read from the x and y fields of the recorded act.
    EXPECT_EQ(placed[0].find("x")->as_number(), double(c.at.x)) << c.name;
    EXPECT_EQ(placed[0].find("y")->as_number(), double(c.at.y)) << c.name;
    EXPECT_TRUE(shell.window_visible("consent")) << c.name;
    EXPECT_EQ(shell.acts_of("window_focused").size(), 1u) << c.name;
  }
}

TEST(ConsentWindow, AMissingWindowIsLoggedAndTheRequestStaysOpen) {
  SlidePictureRig rig;
  // Closing the consent window first means the ask has no window to show.
  ASSERT_TRUE(rig.shell().close_window("consent"));
  rig.ask(1);
  rig.ui();
  EXPECT_THAT(rig.lines(log::Level::warn, kGrantTarget),
              ElementsAre("screen view: no consent window"));
  ASSERT_TRUE(rig.wait_sleepers(1));
  // Even without a window the request's wait still runs, so the ask is answered not_allowed when
  // it ends.
  rig.time_out();
  EXPECT_THAT(rig.sink->take(), ElementsAre("1 not_allowed"));
}

}  // namespace
}  // namespace zuli
