/*
 * Tests set_window_visible and keep_window_on_monitor against a headless shell with a bubble, a
 * card and a controller window. Showing places the bubble beside the pointer and keeps its corner
 * in Core. It places the card at that kept point or, without one, beside the pointer, and clamps
 * each to its monitor. A shown window that grows is pulled back onto its monitor. Tests count the
 * shell's recorded acts before each call so only that call's acts are compared, and injected
 * failures split shell errors into ones that end the command and ones that only skip a placement
 * step.
 */
#include "commands/window_visible.hpp"

#include "commands/bubble_position.hpp"
#include "commands/invoke_handler.hpp"
#include "json/json.hpp"
#include "shell/headless/headless_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zuli {
namespace {

using ::testing::ElementsAre;

class WindowVisible : public ::testing::Test {
 protected:
  // Creates all three windows hidden with their logical sizes, then sets the display; one_monitor
  // gives geometry only to bubble and card, so the controller keeps what create_window gave it.
  void SetUp() override {
    shell.manage(core);
    for (auto [label, w, h] : {std::tuple{"bubble", 444.0, 69.0}, std::tuple{"card", 484.0, 140.0},
                               std::tuple{"controller", 100.0, 100.0}}) {
      WindowRecord record;
      record.label = label;
      record.width = w;
      record.height = h;
      record.visible = false;
      ASSERT_TRUE(shell.create_window(record));
    }
    one_monitor(1.0);
  }

  // One primary 1920 x 1080 monitor at (0, 0) with the windows at its scale.
  void one_monitor(double scale) {
    // Replaces the whole display list, so calling this again inside a loop switches cleanly to a
    // new scale; the true flag marks the display as the primary.
    shell.set_displays(
        {{Display{"m", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}, scale}, true}});
    for (auto [label, w, h] :
         {std::tuple{"bubble", 444.0, 69.0}, std::tuple{"card", 484.0, 140.0}}) {
      // Physical size is the logical size times the scale, rounded: at scale 1.5 the bubble's 444
      // x 69 becomes 666 x 104, since 103.5 rounds up.
      PhysicalSize size{std::uint32_t(std::lround(w * scale)),
                        std::uint32_t(std::lround(h * scale))};
      ASSERT_TRUE(shell.set_window_geometry(label, {{0, 0}, size, size}));
    }
  }
  CommandResult show(std::string_view label, bool focus = false) {
    return set_window_visible(shell, label, true, focus);
  }
  // The act kinds recorded since index start, which callers take from act_kinds().size() just
  // before the call under test; start must not exceed the current count.
  std::vector<std::string> acts_after(std::size_t start) {
    auto kinds = shell.act_kinds();
    return {kinds.begin() + static_cast<std::ptrdiff_t>(start), kinds.end()};
  }

  // The kept bubble position lives in Core.
  std::shared_ptr<Core> core = make_core("").value();
  HeadlessShell shell;
  // The success value of the command is a JSON null.
  const CommandResult null_result = json::Value(nullptr);
};

// Labels must match exactly and only bubble and card are accepted, so wrong case, the controller
// and an empty label are refused before any act; an accepted label whose window was closed gets a
// different error.
TEST_F(WindowVisible, OnlyBubbleAndCardAndOnlyExistingOnes) {
  const auto before = shell.act_kinds().size();
  for (auto label : {"controller", "Card", "BUBBLE", ""})
    EXPECT_EQ(show(label), CommandResult(std::unexpected(std::string("unknown window")))) << label;
  EXPECT_EQ(acts_after(before), std::vector<std::string>{});
  ASSERT_TRUE(shell.close_window("card"));
  EXPECT_EQ(show("card"), CommandResult(std::unexpected(std::string("no such window"))));
}

TEST_F(WindowVisible, TheBubbleGoesNextToThePointerAndIsKept) {
  struct Case {
    double scale;
    PointerPosition pointer;
    PhysicalPosition expected;
  };
  // The corner lands 16 logical pixels right of and below the pointer, rounded to whole physical
  // pixels, and is clamped to the monitor: 100.4 + 16 = 116.4 gives 116, 100.6 + 16 = 116.6 gives
  // 117, and at scale 1.5 the offset is 24, so 100 gives 124.
  const Case cases[] = {
      {1.0, {100.4, 100.6}, {116, 117}},
      {1.0, {1910, 1075}, {1920 - 444, 1080 - 69}},
      {1.5, {100, 100}, {124, 124}},
      {2.0, {1910, 1075}, {1920 - 888, 1080 - 138}},
  };
  for (const auto& c : cases) {
    one_monitor(c.scale);
    // Hides the bubble first so every case runs the full show path; showing a visible window only
    // focuses it.
    ASSERT_TRUE(set_window_visible(shell, "bubble", false, false));
    shell.set_pointer(c.pointer);
    const auto before = shell.act_kinds().size();
    ASSERT_EQ(show("bubble"), null_result);
    EXPECT_EQ(shell.window_outer_position("bubble"), c.expected) << c.scale;
    EXPECT_EQ(kept_bubble_position(*core), (BubblePoint{c.expected.x, c.expected.y}));
    // A show moves, then resizes, then shows, in that order.
    EXPECT_THAT(acts_after(before), ElementsAre("window_moved", "window_resized", "window_shown"));
    EXPECT_TRUE(shell.window_visible("bubble"));
  }
}

TEST_F(WindowVisible, TheCardGoesToTheKeptPointKeptOnItsMonitor) {
  shell.set_pointer(PointerPosition{1800, 1000});
  ASSERT_EQ(show("bubble"), null_result);
  // The kept point is the clamped bubble corner, 1476, 1011, not the raw pointer.
  EXPECT_EQ(kept_bubble_position(*core), (BubblePoint{1920 - 444, 1080 - 69}));
  shell.set_pointer(PointerPosition{10, 10});
  // While a kept point exists the pointer at 10, 10 is ignored: from 1476, 1011 the 484 x 140 card
  // would pass both edges, so it is moved to 1436, 940.
  ASSERT_EQ(show("card"), null_result);
  // Moved left and up only as far as the card's size needs.
  EXPECT_EQ(shell.window_outer_position("card"), (PhysicalPosition{1920 - 484, 1080 - 140}));

  // Without a kept point the card goes to the pointer, and is not kept.
  ASSERT_TRUE(set_window_visible(shell, "card", false, false));
  forget_bubble_position(*core);
  ASSERT_EQ(show("card"), null_result);
  // With no kept point the card takes the pointer plus the same 16-pixel offset, 26, 26.
  EXPECT_EQ(shell.window_outer_position("card"), (PhysicalPosition{26, 26}));
  EXPECT_EQ(kept_bubble_position(*core), std::nullopt);
}

TEST_F(WindowVisible, AShownWindowThatGrowsIsKeptOnItsMonitor) {
  // The card shown at the bottom-right corner grows to 484 x 600.
  shell.set_pointer(PointerPosition{1900, 1070});
  ASSERT_EQ(show("card"), null_result);
  ASSERT_EQ(shell.window_outer_position("card"), (PhysicalPosition{1920 - 484, 1080 - 140}));
  // The card at 1436, 940 now needs 600 rows, so only its top moves, to 1080 - 600 = 480; its left
  // edge already fits.
  keep_window_on_monitor(shell, "card", PhysicalSize{484, 600});
  EXPECT_EQ(shell.window_outer_position("card"), (PhysicalPosition{1920 - 484, 1080 - 600}));

  // A size that still fits, a hidden window and another window stay where they are.
  struct Case {
    const char* label;
    bool shown;
    PhysicalSize size;
  };
  const Case cases[] = {
      {"card", true, {484, 300}},
      {"bubble", false, {444, 900}},
      {"controller", true, {100, 900}},
  };
  // Each case puts its window at 100, 700 in the given shown state and expects no move and no act:
  // the card's 300 rows end at 1000, the hidden bubble is skipped although it reaches 1600, and
  // the controller is left alone.
  for (const auto& c : cases) {
    ASSERT_TRUE(shell.set_window_geometry(c.label, {{100, 700}, c.size, c.size}));
    if (c.shown) {
      ASSERT_TRUE(shell.show_window(c.label));
    } else {
      ASSERT_TRUE(shell.hide_window(c.label));
    }
    const auto before = shell.act_kinds().size();
    keep_window_on_monitor(shell, c.label, c.size);
    EXPECT_EQ(shell.window_outer_position(c.label), (PhysicalPosition{100, 700})) << c.label;
    EXPECT_EQ(acts_after(before), std::vector<std::string>{}) << c.label;
  }

  // At scale 2 the logical size counts twice: the bubble's 100 logical pixels
  // below its corner reach 200 physical pixels down.
  one_monitor(2.0);
  ASSERT_TRUE(shell.set_window_geometry("bubble", {{10, 1000}, {888, 138}, {888, 138}}));
  ASSERT_TRUE(shell.show_window("bubble"));
  ASSERT_TRUE(shell.set_window_geometry("bubble", {{10, 1000}, {888, 200}, {888, 200}}));
  keep_window_on_monitor(shell, "bubble", PhysicalSize{888, 200});
  EXPECT_EQ(shell.window_outer_position("bubble"), (PhysicalPosition{10, 880}));
}

TEST_F(WindowVisible, WithoutAPointerThePrimaryCornerElseWhereItIs) {
  shell.set_pointer(std::nullopt);
  ASSERT_EQ(show("bubble"), null_result);
  // With neither a pointer nor a kept point, the bubble goes to a fixed place on the primary
  // monitor.
  EXPECT_EQ(shell.window_outer_position("bubble"), (PhysicalPosition{1452, 48}));

  ASSERT_TRUE(shell.set_window_geometry("card", {{5, 6}, {484, 140}, {484, 140}}));
  // When the primary display cannot be read either, the card has nowhere to go and is only shown
  // where it was, with no move or resize.
  shell.fail_operation("primary_display", "no screen");
  forget_bubble_position(*core);
  const auto before = shell.act_kinds().size();
  ASSERT_EQ(show("card"), null_result);
  EXPECT_EQ(shell.window_outer_position("card"), (PhysicalPosition{5, 6}));
  EXPECT_THAT(acts_after(before), ElementsAre("window_shown"));
}

TEST_F(WindowVisible, MovingToAMonitorOfAnotherScaleKeepsTheLogicalSize) {
  // The card sits at scale 1 and is shown on a scale 2 monitor to the right.
  shell.set_displays(
      {{Display{"a", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}, 1.0}, true},
       {Display{"b", {{1920, 0}, {3840, 2160}}, {{1920, 0}, {3840, 2160}}, 2.0}, false}});
  ASSERT_TRUE(shell.set_window_geometry("card", {{0, 0}, {484, 140}, {484, 140}}));
  shell.set_pointer(PointerPosition{2000, 100});
  ASSERT_EQ(show("card"), null_result);
  // On monitor b at scale 2 the offset doubles to 32, so the pointer at 2000, 100 gives 2032, 132,
  // and the card's logical 484 x 140 doubles to 968 x 280 physical.
  EXPECT_EQ(shell.window_outer_position("card"), (PhysicalPosition{2032, 132}));
  EXPECT_EQ(shell.window_inner_size("card"), (PhysicalSize{968, 280}));
}

TEST_F(WindowVisible, AVisibleWindowIsOnlyFocusedAndHidingIgnoresFocus) {
  ASSERT_EQ(show("card"), null_result);
  ASSERT_TRUE(shell.set_window_position("card", {7, 8}));
  auto before = shell.act_kinds().size();
  // Showing an already visible window with focus only focuses it, leaving it at 7, 8.
  ASSERT_EQ(show("card", true), null_result);
  EXPECT_THAT(acts_after(before), ElementsAre("window_focused"));
  EXPECT_EQ(shell.window_outer_position("card"), (PhysicalPosition{7, 8}));

  before = shell.act_kinds().size();
  // Hiding ignores the focus flag and records only the hide.
  ASSERT_EQ(set_window_visible(shell, "card", false, true), null_result);
  EXPECT_THAT(acts_after(before), ElementsAre("window_hidden"));
}

TEST_F(WindowVisible, FailuresThatEndTheCommandAndOnesThatOnlyChangePlacement) {
  struct Case {
    const char* op;
    bool visible;
    bool focus;
    CommandResult expected;
  };
  // The first four operations make the command fail with the injected message; the others only
  // lose a placement step, and the command still returns null.
  const Case cases[] = {
      {"window_outer_size", true, false, std::unexpected(std::string("broken"))},
      {"show_window", true, false, std::unexpected(std::string("broken"))},
      {"hide_window", false, false, std::unexpected(std::string("broken"))},
      {"focus_window", true, true, std::unexpected(std::string("broken"))},
      {"window_scale_factor", true, false, json::Value(nullptr)},
      {"window_inner_size", true, false, json::Value(nullptr)},
      {"set_window_position", true, false, json::Value(nullptr)},
      {"set_window_size", true, false, json::Value(nullptr)},
      {"pointer_position", true, false, json::Value(nullptr)},
      {"display_at", true, false, json::Value(nullptr)},
  };
  for (const auto& c : cases) {
    (void)shell.hide_window("bubble");
    shell.fail_operation(c.op, "broken");
    EXPECT_EQ(set_window_visible(shell, "bubble", c.visible, c.focus), c.expected) << c.op;
    shell.fail_operation(c.op, std::nullopt);
  }
}

// Goes through the shell's invoke path: the window commands are registered in the managed
// CommandBodies, and invoke_handler takes the JSON arguments.
TEST(WindowVisibleCommand, IsServedByTheDispatcher) {
  HeadlessShell shell;
  auto bodies = std::make_shared<CommandBodies>();
  bodies->windows = make_window_commands();
  shell.manage(std::move(bodies));
  shell.set_command_handler(invoke_handler);
  WindowRecord card;
  card.label = "card";
  card.visible = false;
  ASSERT_TRUE(shell.create_window(card));
  auto call = [&](const char* text) {
    auto args = json::parse(text);
    EXPECT_TRUE(args.has_value());
    return shell.invoke("set_window_visible", *args);
  };
  EXPECT_EQ(call(R"({"label":"controller","visible":true,"focus":false})"),
            CommandResult(std::unexpected(std::string("unknown window"))));
  EXPECT_EQ(call(R"({"label":"card","visible":true,"focus":false})"),
            CommandResult(json::Value(nullptr)));
  EXPECT_TRUE(shell.window_visible("card"));
}

}  // namespace
}  // namespace zuli
