// Ending views, the state step and the user's stop, on a manual clock.
#include "remote_access/view/away_state.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "away_fixture.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using test_support::AwayTest;
using test_support::take_summaries;

// One way a view can end: the action that ends it, the reason word expected in the log and on the
// wire, the single summary it leaves, and whether the phone is sent anything.
struct EndingCase {
  std::string name;
  // Ends the open view "v1" (opened 5 s ago) in its own way.
  std::function<void(AwayTest& t, Core& core, MessageSink& sink, AwayUi& ui, ManualClock& clock)>
      end;
  // Must appear both after reason= in the away_closed log line and as the reason field of the
  // away_closed message.
  std::string wire_word;
  std::string ended_by;
  // False only for the lost link, whose ending is given no sink at all.
  bool phone_told;
};

class EndingTest : public AwayTest, public ::testing::WithParamInterface<EndingCase> {};

// Each case starts from the fixture's state with view v1 open for 5 s; only the open_s= key of the
// log line is checked, not its value.
TEST_P(EndingTest, EndsTheViewWithItsReasonLogLineSummaryAndMessages) {
  const EndingCase& c = GetParam();
  install_view("v1");
  clock->advance(5s);
  c.end(*this, *core, sink, ui, *clock);

  EXPECT_FALSE(view_open());
  EXPECT_TRUE(logs.contains("event=away_closed reason=" + c.wire_word + " view_id=v1 open_s="))
      << c.name;
  EXPECT_EQ(take_summaries(), std::vector<std::string>{c.ended_by});
  EXPECT_FALSE(core->presentation_on.load());
  // The only UI call must be hide, whatever ended the view.
  EXPECT_EQ(ui.calls(), std::vector<std::string>{"hide"});
  std::vector<std::string> told;
  // away_state messages are dropped because a step may also publish the state; what remains must
  // be the close notice followed by remote_state with allowed false, in that order.
  for (const auto& text : sink.sent())
    if (text.find("away_state") == std::string::npos) told.push_back(text);
  if (c.phone_told) {
    EXPECT_EQ(told, (std::vector<std::string>{
                        R"({"type":"away_closed","view_id":"v1","reason":")" + c.wire_word + "\"}",
                        R"({"type":"remote_state","allowed":false})"}));
  } else {
    EXPECT_TRUE(told.empty());
  }
}

// The static PowerState is shared by every case that steps; only last_published is cleared, so
// each step publishes afresh while refusals and the other fields carry over between cases.
PowerState& fresh_power() {
  static PowerState power;
  power.last_published.reset();
  return power;
}

INSTANTIATE_TEST_SUITE_P(
    EveryReason, EndingTest,
    ::testing::Values(
        EndingCase{"away_close",
                   [](auto&, Core& core, MessageSink& sink, AwayUi& ui, ManualClock& clock) {
                     // Closing an id that is not open returns false and leaves v1 alone, so the
                     // second call is the one that ends it.
                     EXPECT_FALSE(close_named_view(core, sink, ui, "other-view", clock));
                     EXPECT_TRUE(close_named_view(core, sink, ui, "v1", clock));
                   },
                   "closed", "user", true},
        EndingCase{"stop",
                   [](auto&, Core& core, MessageSink& sink, AwayUi& ui, ManualClock& clock) {
                     EXPECT_TRUE(away_stop(core, sink, ui, clock));
                   },
                   "stopped", "user", true},
        EndingCase{"idle",
                   [](auto&, Core& core, MessageSink& sink, AwayUi& ui, ManualClock& clock) {
                     // Added to the 5 s already passed, this makes 600 s since v1 was opened with
                     // no touch since, the point at which an open view lapses.
                     clock.advance(595s);  // 600 s since the last activity
                     away_step(fresh_power(), core, &sink, ui, ticker_input(core), clock);
                   },
                   "idle", "idle", true},
        EndingCase{"not in force",
                   [](auto&, Core& core, MessageSink& sink, AwayUi& ui, ManualClock& clock) {
                     AwayInput input = ticker_input(core);
                     // The input is built before in_force is cleared, so only the switch differs
                     // from an ordinary tick.
                     core.away_access_state.in_force.store(false);
                     away_step(fresh_power(), core, &sink, ui, input, clock);
                   },
                   "switch_off", "switch_off", true},
        EndingCase{"locked",
                   [](auto&, Core& core, MessageSink& sink, AwayUi& ui, ManualClock& clock) {
                     AwayInput input = ticker_input(core);
                     // Only the lock flag is changed on an otherwise ordinary tick.
                     input.locked = true;
                     away_step(fresh_power(), core, &sink, ui, input, clock);
                   },
                   "locked", "locked", true},
        EndingCase{"phone removed",
                   [](auto&, Core& core, MessageSink& sink, AwayUi& ui, ManualClock& clock) {
                     // v1 belongs to phone-a by default, so removing that phone ends it; the
                     // removal also advances the generation by exactly one.
                     const auto before = core.away_access_state.generation.load();
                     away_phone_removed(core, &sink, ui, "phone-a", clock);
                     EXPECT_EQ(core.away_access_state.generation.load(), before + 1);
                   },
                   "removed", "other", true},
        EndingCase{"link lost",
                   [](auto&, Core& core, MessageSink&, AwayUi& ui, ManualClock& clock) {
                     // No sink is passed, so nothing can be told; the reason word is
                     // desktop_offline and the summary network.
                     away_link_lost(core, ui, clock);
                     EXPECT_FALSE(core.away_access_state.link_live.load());
                   },
                   "desktop_offline", "network", false}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so spaces become underscores.
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// Removing phone-b leaves phone-a's view open and sends nothing at all, not even a state message.
TEST_F(AwayTest, AViewOfAnotherPhoneSurvivesARemoval) {
  install_view("v1", "phone-a");
  away_phone_removed(*core, &sink, ui, "phone-b", *clock);
  EXPECT_TRUE(view_open());
  EXPECT_TRUE(sink.sent().empty());
}

// A second step with nothing changed must send nothing, so each pair of steps yields one
// away_state message; 599 s without a touch is one second short of the idle close.
TEST_F(AwayTest, StateIsSentOnChangeOnlyAndIdleCloseWaitsFor600s) {
  PowerState power;
  core->away_access_state.in_force.store(false);
  // The first step always publishes, here all off.
  away_step(power, *core, &sink, ui, ticker_input(*core), *clock);
  away_step(power, *core, &sink, ui, ticker_input(*core), *clock);
  EXPECT_EQ(sink.sent(), std::vector<std::string>{R"({"type":"away_state","on":false,)"
                                                  R"("power":"ac","locked":false,)"
                                                  R"("screen_permission":false})"});
  sink.clear();

  core->away_access_state.in_force.store(true);
  install_view("v1");
  clock->advance(599s);
  away_step(power, *core, &sink, ui, ticker_input(*core), *clock);
  away_step(power, *core, &sink, ui, ticker_input(*core), *clock);
  EXPECT_TRUE(view_open()) << "599 s without activity";
  EXPECT_EQ(sink.sent(), std::vector<std::string>{R"({"type":"away_state","on":true,)"
                                                  R"("power":"ac","locked":false,)"
                                                  R"("screen_permission":true})"});
  // on needs both in_force and a live link; clearing link_live alone turns it off.
  EXPECT_EQ(away_state_flags(core->away_access_state).on, true);
  core->away_access_state.link_live.store(false);
  EXPECT_EQ(away_state_flags(core->away_access_state).on, false) << "not on this link";
}

// Three steps on one PowerState with no sink leave one counted refusal and one warning line;
// dimming is logged as unavailable.
TEST_F(AwayTest, KeepAwakeIsRefusedAndLoggedOncePerProcess) {
  PowerState power;
  for (int i = 0; i < 3; ++i) away_step(power, *core, nullptr, ui, ticker_input(*core), *clock);
  EXPECT_EQ(power.refusals, 1u);
  EXPECT_EQ(logs.texts(log::Level::warn, "zuli_desktop_lib::remote_access"),
            std::vector<std::string>{"event=away_keep_awake outcome=refused"});
  EXPECT_TRUE(logs.contains("event=away_dim outcome=unavailable"));
}

// power_state() makes the process-wide state on first use, and power_state_if_made() reports it
// without making it; after the reset, the next power_state() hands back zeroed fields.
TEST_F(AwayTest, TheResetForTestsTakesTheProcessWidePowerStateBackToBeforeItWasMade) {
  PowerState& first = power_state();
  EXPECT_EQ(power_state_if_made(), &first);
  {
    std::lock_guard guard(first.lock);
    first.refusals = 3;
    first.stopped = true;
  }
  reset_power_state_for_tests();
  EXPECT_EQ(power_state_if_made(), nullptr);
  // With none made, a switch-off steps nothing: no state is told.
  refresh_keep_awake(*core, &sink, ui, *clock);
  EXPECT_TRUE(sink.sent().empty());
  PowerState& fresh = power_state();
  EXPECT_EQ(power_state_if_made(), &fresh);
  {
    std::lock_guard guard(fresh.lock);
    EXPECT_EQ(fresh.refusals, 0u);
    EXPECT_FALSE(fresh.stopped);
  }
  // Reset again so the state made here does not carry into later tests.
  reset_power_state_for_tests();
}

// A stop 300 ms after remote input is ignored and logged, while one 600 ms after is accepted, so
// the guard window ends between the two; a stop with no open view returns false and sends nothing.
TEST_F(AwayTest, StopRightAfterRemoteInputIsIgnored) {
  install_view("v1");
  core->input_clock->note_remote_input(clock->now());
  clock->advance(300ms);
  EXPECT_FALSE(away_stop(*core, sink, ui, *clock));
  EXPECT_TRUE(logs.contains("event=away_stop outcome=ignored_remote"));
  EXPECT_TRUE(view_open());
  clock->advance(300ms);
  EXPECT_TRUE(away_stop(*core, sink, ui, *clock));
  EXPECT_FALSE(view_open());
  sink.clear();
  EXPECT_FALSE(away_stop(*core, sink, ui, *clock)) << "no view";
  EXPECT_TRUE(sink.sent().empty());
}

// Ending at exit returns whether a view was open; it records the summary other but sends no
// message and makes no UI call.
TEST_F(AwayTest, ExitSummarisesAnOpenViewAsOtherAndTellsNoOne) {
  EXPECT_FALSE(end_view_at_exit(*core));
  EXPECT_TRUE(take_summaries().empty());

  install_view("v1");
  EXPECT_TRUE(end_view_at_exit(*core));
  EXPECT_FALSE(view_open());
  EXPECT_EQ(take_summaries(), std::vector<std::string>{"other"});
  EXPECT_TRUE(sink.sent().empty());
  EXPECT_TRUE(ui.calls().empty());
}

TEST_F(AwayTest, LastActivityOnlyMovesForwardAndLapsesAt600s) {
  install_view("v1");
  AwayAccess& away = core->away_access_state;
  const Clock::Mono opened = clock->now();
  // A touch earlier than the stored last activity still returns true but does not move it back.
  EXPECT_TRUE(touch_open_view(away, "v1", opened + 10s));
  EXPECT_TRUE(touch_open_view(away, "v1", opened + 5s));
  EXPECT_EQ(current_view_snapshot(away)->last_activity, opened + 10s);
  EXPECT_FALSE(touch_open_view(away, "v2", opened + 10s));
  // Last activity is opened+10 s, so at 609 s the view has been idle 599 s and is still open; at
  // 610 s it has been idle exactly 600 s and has lapsed, for both the copy and the open check.
  EXPECT_TRUE(open_view_copy(away, "v1", opened + 609s).has_value());
  EXPECT_TRUE(zuli::view_open(away, "v1", opened + 609s));
  EXPECT_FALSE(open_view_copy(away, "v1", opened + 610s).has_value());
  EXPECT_FALSE(zuli::view_open(away, "v1", opened + 610s));
  EXPECT_FALSE(zuli::view_open(away, "v2", opened + 11s));
  // A lapsed view can no longer be touched back to life.
  EXPECT_FALSE(touch_open_view(away, "v1", opened + 610s));
  // Clearing in_force hides the view from both lookups, even within its idle window.
  away.in_force.store(false);
  EXPECT_FALSE(open_view_copy(away, "v1", opened + 11s).has_value()) << "not in force";
  EXPECT_FALSE(zuli::view_open(away, "v1", opened + 11s)) << "not in force";
}

}  // namespace
}  // namespace zuli
