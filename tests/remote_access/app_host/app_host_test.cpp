// AppHost over the headless shell: the display order, the fixed answers and
// the remote-access answers while no remote access exists.
#include "remote_access/app_host/app_host.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/headless_fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zuli {
namespace {

// The fourth Display field is always 1.0 here.
Display display(std::string name, PhysicalRect bounds, PhysicalRect work_area) {
  return Display{std::move(name), bounds, work_area, 1.0};
}
// A 100 by 100 display at (x, y) whose work area equals its bounds, for tests where only the
// position matters.
Display display(std::string name, std::int32_t x, std::int32_t y) {
  PhysicalRect r{{x, y}, {100, 100}};
  return display(std::move(name), r, r);
}

// The primary display at (0, 0), a second one to its left at (-1920, 0),
// listed first by the shell. The primary's work area does not start at (0, 0):
// the order comes from the bounds.
void script_two_displays(HeadlessShell& shell) {
  // The flag paired with each display is true only for "main".
  shell.set_displays(
      {{display("left", {{-1920, 0}, {1920, 1080}}, {{-1920, 0}, {1920, 1040}}), false},
       {display("main", {{0, 0}, {2560, 1440}}, {{0, 40}, {2560, 1400}}), true}});
}

WindowRecord hidden(std::string label) {
  WindowRecord r;
  r.label = std::move(label);
  r.visible = false;
  return r;
}

TEST(DisplayOrder, ThePrimaryAtTheOriginComesFirstInBothLists) {
  HeadlessShell shell;
  ASSERT_TRUE(shell.create_window(hidden("layer")));
  script_two_displays(shell);
  auto host = make_app_host(shell);
  // The current list holds each display's bounds and the full list its work area, both with main
  // first even though the shell lists it second.
  EXPECT_EQ(host->current_display_rects(),
            (std::vector<DisplayRect>{{0, 0, 2560, 1440}, {-1920, 0, 1920, 1080}}));
  EXPECT_EQ(host->all_display_rects(),
            (std::vector<DisplayRect>{{0, 40, 2560, 1400}, {-1920, 0, 1920, 1040}}));
}

TEST(DisplayOrder, OthersByLeftThenTopKeepingTheShellsOrderOnTies) {
  std::vector<Display> displays = {display("a", 100, 0),    display("b", 0, 0),
                                   display("c", 100, -50),  display("d", -5, 10),
                                   display("c2", 100, -50), display("e", 0, 10)};
  sort_in_display_order(displays);
  std::vector<std::string> names;
  for (const auto& d : displays) names.push_back(d.name);
  // b sits at the origin, so it comes first. The rest go by left edge: d at -5, then e at 0, then
  // the three at 100 by top. c and c2 tie at (100, -50) and keep their input order, and a comes
  // last with its top at 0.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d", "e", "c", "c2", "a"}));
}

// Both lists are empty without a "layer" window and while the "displays" operation fails.
TEST(DisplayOrder, NoLayerWindowOrNoDisplayListGivesEmptyLists) {
  HeadlessShell shell;
  script_two_displays(shell);
  auto host = make_app_host(shell);
  EXPECT_TRUE(host->current_display_rects().empty());
  EXPECT_TRUE(host->all_display_rects().empty());

  ASSERT_TRUE(shell.create_window(hidden("layer")));
  shell.fail_operation("displays", "gone");
  EXPECT_TRUE(host->current_display_rects().empty());
  EXPECT_TRUE(host->all_display_rects().empty());
  shell.fail_operation("displays", std::nullopt);
  // Once the failure is cleared with nullopt, the same host reports both displays again, so a
  // failed call leaves no lasting empty answer.
  EXPECT_EQ(host->current_display_rects().size(), 2u);
}

TEST(DisplayOrder, AWorkerThreadGetsTheListFromTheUiThread) {
  HeadlessShell shell;
  shell.set_windows({hidden("layer")});
  script_two_displays(shell);
  std::shared_ptr<AppHost> host;
  std::promise<void> ready;
  // The host is made inside setup, on the thread that later runs the loop.
  shell.set_setup([&](Shell& s) -> std::expected<void, std::string> {
    host = make_app_host(s);
    ready.set_value();
    return {};
  });
  ASSERT_TRUE(shell.build());
  std::thread loop([&] { EXPECT_EQ(shell.run(nullptr), 0); });
  // This waits until setup has assigned host, so it is never read while still null.
  ready.get_future().wait();
  // This asks from the test thread while the loop runs on another thread.
  const auto rects = host->current_display_rects();
  // The loop is told to exit before join, which would otherwise wait for good.
  shell.request_exit(0);
  loop.join();
  ASSERT_EQ(rects.size(), 2u);
  // Asked from a thread other than the loop's, the list still puts main first.
  EXPECT_EQ(rects[0], (DisplayRect{0, 0, 2560, 1440}));
}

TEST(AppHostAnswers, FixedAnswersAndNoRemoteAccessWithOrWithoutCore) {
  test_support::HeadlessFixture with_core;
  HeadlessShell without_core;
  // The same answers are expected from a shell with the fixture's core and from a bare headless
  // shell.
  for (Shell* shell :
       {static_cast<Shell*>(&with_core.shell()), static_cast<Shell*>(&without_core)}) {
    auto host = make_app_host(*shell);
    EXPECT_FALSE(host->remote_access_active());
    EXPECT_FALSE(host->open_view_copy("view-1").has_value());
    EXPECT_FALSE(host->view_open("view-1"));
    EXPECT_FALSE(host->touch_open_view("view-1", Clock::Mono{}));
    EXPECT_FALSE(host->desktop_locked());
    // answers_true is the one check here expected to be true.
    EXPECT_TRUE(host->answers_true());
    EXPECT_FALSE(host->cursor_position().has_value());
  }
}

}  // namespace
}  // namespace zuli
