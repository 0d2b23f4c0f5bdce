/*
 * Implements the arithmetic of the pointer glide and the small helpers the thread uses around it.
 * Phone moves enter through add_move, which shifts the three-move history and moves target, first
 * using up or taking back any overshoot that carrying on added. smooth_step then adds up quiet
 * time, extrapolates from the median recent move once the stream has been quiet for 30 ms, and
 * moves position toward target on a critically damped spring, answering the part not yet applied.
 * target, position and applied share an origin that is reset to zero whenever the motion comes to
 * rest, so only their differences carry meaning.
 */
#include "pointer_smooth/pointer_smoother.hpp"

#include <algorithm>
#include <cmath>

namespace zuli {

double Vec2::length() const {
  return std::hypot(x, y);
}
bool Vec2::is_number() const {
  return !std::isnan(x) && !std::isnan(y);
}

void SmoothMotion::add_move(Vec2 delta) {
  // Any move restarts the quiet time that gates carrying on and the budget of carrying on, so
  // extrapolation resumes only after a fresh 30 ms pause.
  quiet_ms = extrapolated_ms = 0;
  // Shifts the oldest move out: carry_on needs all three slots filled before it extrapolates.
  history = {history[1], history[2], delta};
  const double lead = overshoot.length();
  if (lead > 0) {
    // The part of the move along the overshoot direction confirms extrapolated motion and must not
    // be added to target a second time.
    const Vec2 unit = overshoot * (1.0 / lead);
    const double along = unit.x * delta.x + unit.y * delta.y;
    if (along > 0) {
      // Example: overshoot (3,0) and move (5,0) give taken 3, overshoot zero and a remaining move
      // of (2,0); a move of (1,0) leaves overshoot (2,0) and adds nothing to target.
      const double taken = std::min(along, lead);
      overshoot = overshoot - unit * taken;
      delta = delta - unit * taken;
      // Clears rounding residue so a nearly used-up overshoot does not linger as a tiny vector
      // that later moves would be measured against.
      if (lead - taken < 1e-9) overshoot = {};
    } else {
      // A move against or across the overshoot (along at or below zero) removes all extrapolated
      // motion from target before the move itself is added.
      target = target - overshoot;
      overshoot = {};
    }
  }
  target = target + delta;
}

void SmoothMotion::set_stream(bool on) {
  stream_on = on;
  quiet_ms = extrapolated_ms = 0;
  if (!on) {
    // Switching off keeps only confirmed motion in target and empties the history, so carrying on
    // cannot start again until three new moves arrive.
    target = target - overshoot;
    overshoot = {};
    history = {};
  }
}

Vec2 SmoothMotion::settle() {
  stream_on = false;
  quiet_ms = extrapolated_ms = 0;
  history = {};
  // Example: target 10, overshoot 2 and applied 5 give a final position of 8 and a rest of 3 for
  // the caller to hand to the pointer.
  const Vec2 final_position = target - overshoot;
  overshoot = {};
  position = final_position;
  velocity = {};
  const Vec2 rest = final_position - applied;
  applied = final_position;
  // Zeroing all three keeps their differences, which are zero here, and moves the origin to the
  // pointer; the reset happens only when neither part of the final position is NaN.
  if (final_position.is_number()) target = position = applied = Vec2{};
  return rest;
}

bool SmoothMotion::idle() const {
  // Uses exact equality, which smooth_step guarantees at rest because both its snap branch and its
  // rest reset assign exact values.
  return !stream_on && target == position && target == applied && velocity == Vec2{};
}

namespace {

// Carries the recent motion on while the stream is quiet.
void carry_on(SmoothMotion& m, double dt_ms) {
  using namespace smoothing;
  // e is the part of this step past the 30 ms quiet threshold and within the 100 ms budget.
  // Example: quiet_ms 32 after a 4 ms step gives min(2, 4, 100) = 2; the negated test below also
  // stops a NaN.
  const double e =
      std::min({m.quiet_ms - extrapolate_after_ms, dt_ms, extrapolate_max_ms - m.extrapolated_ms});
  if (!(e > 0)) return;
  if (!m.history[0] || !m.history[1] || !m.history[2]) return;
  std::array<Vec2, 3> sorted = {*m.history[0], *m.history[1], *m.history[2]};
  // Sorting by length and taking the middle one picks the median move, so a single jerky move does
  // not set the speed.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Vec2& a, const Vec2& b) { return a.length() < b.length(); });
  // Example: a median move of (8,0) over 16 ms gives 0.5 px/ms, so a 4 ms step reaches 2 px.
  const Vec2 speed = sorted[1] * (1.0 / move_period_ms);  // pixels per millisecond
  const double reach = speed.length() * e;
  if (!(reach > 0)) return;
  // Overshoot is capped at what 100 ms at the current speed would cover. Example: at 0.5 px/ms the
  // cap is 50 px; with 49 px already carried on, room 1 and reach 2 give f = 0.5 * 4 = 2 ms,
  // adding 1 px.
  const double room = std::max(speed.length() * extrapolate_max_ms - m.overshoot.length(), 0.0);
  const double f = std::min(room / reach, 1.0) * e;
  m.target = m.target + speed * f;
  m.overshoot = m.overshoot + speed * f;
  m.extrapolated_ms += e;
}

}  // namespace

Vec2 smooth_step(SmoothMotion& m, double dt_ms) {
  using namespace smoothing;
  if (m.stream_on) {
    // Quiet time accumulates only while a stream is on; without a stream nothing is carried on.
    m.quiet_ms += dt_ms;
    if (m.quiet_ms >= stream_end_ms) {
      // The stream ends; the target keeps what carrying on added.
      m.stream_on = false;
      m.history = {};
      m.overshoot = {};
    } else {
      carry_on(m, dt_ms);
    }
  }

  // The critically damped spring in closed form for dt.
  const double decay = std::exp(-spring_omega * dt_ms);
  // Closed form: with error e0 and velocity v0, rel = (e0 + (w*e0 + v0)*t)*exp(-w*t). Example: e0
  // 10, v0 0, w 0.1, dt 4 gives decay 0.670, rel 9.38 and v -0.268.
  const Vec2 e0 = m.position - m.target;
  const Vec2 b = e0 * spring_omega + m.velocity;
  const Vec2 rel = (e0 + b * dt_ms) * decay;
  const Vec2 v = (m.velocity - b * (spring_omega * dt_ms)) * decay;

  // Snapping needs both a small remaining distance and a small speed, so a fast pass through the
  // target does not stop the pointer there.
  const bool snapped = rel.length() < snap_distance && v.length() < snap_speed;
  if (snapped) {
    m.position = m.target;
    m.velocity = {};
  } else {
    m.position = m.target + rel;
    m.velocity = v;
  }

  // Only the difference from what was already applied goes to the pointer, so fractional motion is
  // handed over exactly once.
  const Vec2 delta = m.position - m.applied;
  m.applied = m.position;
  // Once at rest the coordinates move to an origin at the pointer; all three are equal at that
  // point, so their differences stay unchanged.
  if (snapped || (m.velocity == Vec2{} && m.position == m.target))
    m.target = m.position = m.applied = Vec2{};
  return delta;
}

double step_ms(Clock::Mono prev, Clock::Mono now) {
  // A clock that did not move forward yields a zero step, which leaves the spring unchanged.
  if (now <= prev) return 0;
  const double ms = std::chrono::duration<double, std::milli>(now - prev).count();
  // Caps a long gap, such as a late wake-up, at 20 ms so one step cannot jump the spring far
  // ahead.
  return std::min(ms, smoothing::max_step_ms);
}

void PointerSmoother::wake() {
  ++wake_counter;
  // Callers hold the record's lock, so the waiting thread cannot miss the counter change between
  // its check and its wait.
  woken.notify_all();
}

bool PointerSmoother::settle() {
  const Vec2 rest = motion.settle();
  // Nothing remained to apply, so the pointer is not touched and the caller gets false.
  if (rest == Vec2{}) return false;
  apply(rest.x, rest.y);
  return true;
}

IdleNext idle_next(Clock::Mono last_input, bool button_held, Clock::Mono now) {
  // With no held button the thread only waits for input and never releases anything.
  if (!button_held) return {};
  const Clock::Mono deadline = last_input + smoothing::button_idle_release;
  // Exactly at the deadline the button is already released, so the 10 s bound is inclusive.
  if (now >= deadline) return {.kind = IdleNext::Kind::release_button};
  return {.kind = IdleNext::Kind::wait_until, .deadline = deadline};
}

}  // namespace zuli
