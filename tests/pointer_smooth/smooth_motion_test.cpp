// The arithmetic of the glide, stepped by hand: no clock, thread or pointer.
#include <gtest/gtest.h>

#include <cmath>

#include "pointer_smooth/pointer_smoother.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;

// The motion with the pointer it moves: every step's delta is added to `pointer`.
struct Glide {
  SmoothMotion m;
  Vec2 pointer;
  int steps = 0;

  Vec2 step(double dt_ms = 4) {
    Vec2 delta = smooth_step(m, dt_ms);
    pointer = pointer + delta;
    ++steps;
    return delta;
  }
  void steps_of(int n, double dt_ms = 4) {
    for (int i = 0; i < n; ++i) step(dt_ms);
  }
  // Steps until the motion rests (a bound keeps a fault from hanging).
  void until_idle() {
    for (int i = 0; i < 10'000 && !m.idle(); ++i) step();
  }
  void settle() { pointer = pointer + m.settle(); }
};

void expect_near(Vec2 actual, Vec2 expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9);
  EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

TEST(SmoothMotion, AMoveGlidesTowardItsTargetAndSnapsOntoIt) {
  Glide g;
  g.m.add_move({10, 0});
  double last_x = 0;
  while (!g.m.idle() && g.steps < 1000) {
    Vec2 delta = g.step();
    EXPECT_GE(delta.x, 0) << "the spring is critically damped: it never swings back";
    EXPECT_LE(g.pointer.x, 10 + 1e-9);
    if (!g.m.idle()) {
      EXPECT_LT(g.pointer.x, 10) << "still gliding at step " << g.steps;
      EXPECT_GT(g.pointer.x, last_x);
    }
    last_x = g.pointer.x;
  }
  EXPECT_TRUE(g.m.idle());
  EXPECT_GT(g.steps, 5) << "a glide, not a jump";
  EXPECT_LT(g.steps, 100);
  expect_near(g.pointer, {10, 0});
  // At rest the origin moved with the pointer.
  EXPECT_EQ(g.m.target, (Vec2{}));
  EXPECT_EQ(g.m.applied, (Vec2{}));
  // A step of a resting motion moves nothing.
  EXPECT_EQ(g.step(), (Vec2{}));
}

TEST(SmoothMotion, TheSnapComesOnlyOnceCloseAndSlow) {
  SmoothMotion m;
  m.target = {0.04, 0};  // close, at rest: snaps in one step
  EXPECT_EQ(smooth_step(m, 4), (Vec2{0.04, 0}));
  EXPECT_TRUE(m.idle());

  SmoothMotion fast;
  fast.target = {0.01, 0};
  fast.velocity = {1, 0};  // close but fast: no snap
  smooth_step(fast, 4);
  EXPECT_FALSE(fast.idle());
}

TEST(SmoothMotion, AStepCoversAtMostTwentyMilliseconds) {
  const Clock::Mono t0{std::chrono::hours(1)};
  EXPECT_EQ(step_ms(t0, t0 + 4ms), 4);
  EXPECT_EQ(step_ms(t0, t0 + 50ms), smoothing::max_step_ms);
  EXPECT_EQ(step_ms(t0, t0 - 1ms), 0);

  Glide a, b;
  a.m.add_move({100, 0});
  b.m.add_move({100, 0});
  a.step(smoothing::max_step_ms);
  b.step(step_ms(t0, t0 + 500ms));
  EXPECT_EQ(a.pointer, b.pointer);
}

// Three phone moves of (16, 0), 16 ms apart, with the stream on: a speed of
// 1 px/ms. The glide steps every 4 ms in between.
Glide streamed_moves() {
  Glide g;
  g.m.set_stream(true);
  for (int i = 0; i < 3; ++i) {
    g.m.add_move({16, 0});
    if (i < 2) g.steps_of(4);
  }
  return g;
}

TEST(SmoothMotion, AQuietStreamCarriesTheMotionOnAfterThirtyMilliseconds) {
  Glide g = streamed_moves();
  const Vec2 confirmed = g.m.target - g.m.overshoot;
  // 28 ms of quiet: nothing added.
  g.steps_of(7);
  EXPECT_EQ(g.m.overshoot, (Vec2{}));
  EXPECT_EQ(g.m.target - g.m.overshoot, confirmed);
  // At 32 ms: 2 ms worth at 1 px/ms.
  g.step();
  expect_near(g.m.overshoot, {2, 0});
  // Then 4 px a step, up to 100 ms worth in all.
  g.step();
  expect_near(g.m.overshoot, {6, 0});
  g.steps_of(40);
  expect_near(g.m.overshoot, {100, 0});
  EXPECT_EQ(g.m.extrapolated_ms, smoothing::extrapolate_max_ms);
  EXPECT_TRUE(g.m.stream_on);
}

TEST(SmoothMotion, ACarriedOnStreamEndsAfterFourHundredMillisecondsOfQuiet) {
  Glide g = streamed_moves();
  g.steps_of(99);  // 396 ms of quiet
  EXPECT_TRUE(g.m.stream_on);
  g.step();  // 400 ms
  EXPECT_FALSE(g.m.stream_on);
  EXPECT_EQ(g.m.overshoot, (Vec2{}));
  EXPECT_FALSE(g.m.history[2].has_value());
  // The pointer comes to rest where the carrying on took it: 48 px moved, 100 px carried on.
  g.until_idle();
  expect_near(g.pointer, {148, 0});
}

TEST(SmoothMotion, StreamOnWithFewerThanThreeMovesCarriesNothingOn) {
  Glide g;
  g.m.set_stream(true);
  g.m.add_move({16, 0});
  g.m.add_move({16, 0});
  g.steps_of(50);
  EXPECT_EQ(g.m.overshoot, (Vec2{}));
}

TEST(SmoothMotion, TheMedianMoveSetsTheSpeed) {
  Glide g;
  g.m.set_stream(true);
  for (Vec2 move : {Vec2{160, 0}, Vec2{0, 0}, Vec2{32, 0}}) g.m.add_move(move);
  g.steps_of(8);  // 32 ms quiet: 2 ms at 32/16 = 2 px/ms
  expect_near(g.m.overshoot, {4, 0});
}

struct OvershootCase {
  const char* name;
  Vec2 move;
  Vec2 overshoot_after;
  Vec2 pointer_after_settle;
};

class MoveAgainstTheOvershoot : public ::testing::TestWithParam<OvershootCase> {};

// With 100 px carried on ahead of 48 confirmed px, one more move comes.
TEST_P(MoveAgainstTheOvershoot, TakesItBackOrUsesItUp) {
  const auto& c = GetParam();
  Glide g = streamed_moves();
  g.steps_of(33);  // 132 ms quiet: the full 100 px carried on
  expect_near(g.m.overshoot, {100, 0});
  g.m.add_move(c.move);
  expect_near(g.m.overshoot, c.overshoot_after);
  g.settle();
  expect_near(g.pointer, c.pointer_after_settle);
  EXPECT_TRUE(g.m.idle());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveAgainstTheOvershoot,
    ::testing::Values(
        // Against it: the whole overshoot is taken back before the move counts.
        OvershootCase{"against", {-5, 0}, {0, 0}, {43, 0}},
        // Along it: the move only uses up what was carried on.
        OvershootCase{"along", {30, 0}, {70, 0}, {78, 0}},
        // Along and beyond: only what goes past the overshoot is new.
        OvershootCase{"beyond", {130, 0}, {0, 0}, {178, 0}},
        // Sideways: nothing along it, so it is taken back.
        OvershootCase{"sideways", {0, 7}, {0, 0}, {48, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmoothMotion, SettleJumpsToTheConfirmedTargetAndEndsTheStream) {
  Glide g = streamed_moves();
  g.steps_of(20);
  g.settle();
  expect_near(g.pointer, {48, 0});
  EXPECT_TRUE(g.m.idle());
  EXPECT_FALSE(g.m.history[0].has_value());
  // A second settle has nothing left to hand over.
  EXPECT_EQ(g.m.settle(), (Vec2{}));
}

TEST(IdleNext, AHeldButtonWaitsForTenSecondsSinceTheLastInput) {
  const Clock::Mono last{std::chrono::hours(2)};
  EXPECT_EQ(idle_next(last, false, last + 1h).kind, IdleNext::Kind::wait);
  IdleNext soon = idle_next(last, true, last + 9999ms);
  EXPECT_EQ(soon.kind, IdleNext::Kind::wait_until);
  EXPECT_EQ(soon.deadline, last + 10s);
  EXPECT_EQ(idle_next(last, true, last + 10s).kind, IdleNext::Kind::release_button);
}

}  // namespace
}  // namespace zuli
