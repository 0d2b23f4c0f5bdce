// The current-utterance record's rules and the remote-control counters' log line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "remote_control/remote_control.hpp"
#include "util/log.hpp"
#include "utterance/current_utterance.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

TEST(CurrentUtterance, TheTypedMarkSurvivesOnlyARememberOfTheSameUtterance) {
  ManualClock clock;
  CurrentUtterance record;
  const FocusTarget target{.app = "a.exe", .process_id = 7};
  remember_utterance(record, "u1", target, clock.now());
  record.typed = true;
  remember_utterance(record, "u1", target, clock.now());
  EXPECT_TRUE(record.typed);
  remember_utterance(record, "u2", std::nullopt, clock.now());
  EXPECT_FALSE(record.typed);
  EXPECT_FALSE(record.target.has_value());

  // Taking an untyped utterance for insertion leaves the last typing alone.
  take_utterance_for_insert(record, "u2");
  EXPECT_FALSE(record.pending);
  EXPECT_FALSE(record.last_typing.has_value());
}

TEST(CurrentUtterance, StillTypingCountsABackwardsClockAsRecent) {
  ManualClock clock;
  CurrentUtterance record;
  remember_utterance(record, "u1", std::nullopt, clock.now() + 5s);  // in the future
  EXPECT_TRUE(still_typing(record, clock.now()));
  clock.advance(14s);
  EXPECT_TRUE(still_typing(record, clock.now()));
  clock.advance(1s);
  EXPECT_FALSE(still_typing(record, clock.now()));
  forget_utterance(record);
  record.typing_count = 1;
  EXPECT_TRUE(still_typing(record, clock.now()));
}

TEST(RemoteControlState, LogsTheCountsOnceTenSecondsAfterThePeriodsFirstCount) {
  auto clock = std::make_shared<ManualClock>();
  RemoteControlState state(clock);
  log::Capture capture;
  state.remote_tally(RemoteTally::moves);
  clock->advance(9s);
  state.remote_tally(RemoteTally::slides);
  EXPECT_TRUE(capture.texts(log::Level::info).empty());
  clock->advance(1s);
  state.remote_tally(RemoteTally::ignored);
  EXPECT_THAT(capture.texts(log::Level::info, "zuli_desktop_lib::commands"),
              ::testing::ElementsAre("remote: 1 moves, 0 clicks, 0 scrolls, 0 buttons, 1 ignored, "
                                     "0 not applied, 0 limited, 1 slides"));
  EXPECT_EQ(state.counts(), RemoteControlState::Counts{});
}

TEST(RemoteControlState, AtMostThirtyKeyPressesGoOutInAnySecond) {
  RemoteControlState state(std::make_shared<ManualClock>());
  const Clock::Mono t0{std::chrono::hours(1)};
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(state.remote_key_allowed(t0)) << i;
  // Refused presses are not remembered, so they do not extend the block.
  for (auto at = t0 + 10ms; at < t0 + 1s; at += 10ms) EXPECT_FALSE(state.remote_key_allowed(at));
  EXPECT_FALSE(state.remote_key_allowed(t0 + 999ms));
  EXPECT_TRUE(state.remote_key_allowed(t0 + 1000ms));
}

TEST(RemoteControlState, PressesAgeOutFromTheOldestRememberedOneOn) {
  RemoteControlState state(std::make_shared<ManualClock>());
  const Clock::Mono t0{std::chrono::hours(1)};
  // A press stamped later than the ones after it (the remote input worker
  // passes each request's arrival): it stays at the front until it has aged,
  // and the older ones behind it wait for it.
  EXPECT_TRUE(state.remote_key_allowed(t0 + 500ms));
  for (int i = 0; i < 29; ++i) EXPECT_TRUE(state.remote_key_allowed(t0));
  EXPECT_FALSE(state.remote_key_allowed(t0 + 1200ms));
  EXPECT_TRUE(state.remote_key_allowed(t0 + 1500ms));
}

}  // namespace
}  // namespace zuli
