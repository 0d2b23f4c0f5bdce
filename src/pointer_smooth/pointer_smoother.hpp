// Pointer smoothing: relative pointer moves from the phone go into a target,
// and the "pointer-smooth" thread glides the real pointer toward it on a
// critically damped spring, a step every 4 ms. While the phone streams and its
// moves pause, the recent motion is carried on for a short while.
//
// SmoothMotion is the arithmetic of it as a plain value: the moves, the stream
// switch, the settle and one step of the spring for a given elapsed time. It
// touches no clock, lock or pointer. PointerSmoother is the shared record
// around it: the lock, the wake-up, the pointer mover and the button release.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "util/clock.hpp"

namespace zuli {

struct Vec2 {
  double x = 0;
  double y = 0;
  friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }
  double length() const;
  bool is_number() const;  // neither part is NaN
  bool operator==(const Vec2&) const = default;
};

// Tuning of the glide, in pixels and milliseconds.
namespace smoothing {
inline constexpr std::chrono::milliseconds step_period{4};
inline constexpr double max_step_ms = 20;           // a longer gap counts as this
inline constexpr double spring_omega = 0.1;         // per millisecond
inline constexpr double snap_distance = 0.05;       // pixels
inline constexpr double snap_speed = 0.05;          // pixels per millisecond
inline constexpr double extrapolate_after_ms = 30;  // quiet before carrying on
inline constexpr double extrapolate_max_ms = 100;   // carried on at most this long
inline constexpr double stream_end_ms = 400;        // quiet that ends a stream
inline constexpr double move_period_ms = 16;        // one phone move per this, for the speed
inline constexpr std::chrono::seconds button_idle_release{10};
}  // namespace smoothing

// The motion state. Coordinates are relative to an origin that moves with the
// pointer: they go back to zero whenever the motion comes to rest.
struct SmoothMotion {
  std::array<std::optional<Vec2>, 3> history;  // recent moves, oldest first
  Vec2 target;                                 // where the input wants the pointer
  Vec2 position;                               // the smoothed position
  Vec2 velocity;                               // pixels per millisecond
  Vec2 applied;                                // the part of position handed to the pointer
  double quiet_ms = 0;                         // since the last move, while streaming
  double extrapolated_ms = 0;                  // carried on since the last move
  Vec2 overshoot;  // what carrying on added to target and no move confirmed yet
  bool stream_on = false;

  // A phone move: a move along the overshoot uses it up first, one against it
  // takes it back whole.
  void add_move(Vec2 delta);
  // The phone's stream switch; off takes the overshoot back.
  void set_stream(bool on);
  // Ends any stream and jumps to where the glide was heading. Answers the part
  // not yet handed to the pointer (it must be applied now), zero when none.
  Vec2 settle();
  // Nothing to do: no stream, at rest on the target.
  bool idle() const;
};

// One active step after `dt_ms` milliseconds (0..max_step_ms): the stream's
// quiet time and the carrying on, then the spring and the snap. Answers the
// delta to hand to the pointer (zero when it did not move).
Vec2 smooth_step(SmoothMotion& motion, double dt_ms);

// The milliseconds one step covers between two instants: 0 when `now` is not
// later than `prev`, at most max_step_ms.
double step_ms(Clock::Mono prev, Clock::Mono now);

// Moves the real pointer by a fractional amount; true when it ended up there.
using PointerApply = std::function<bool(double dx, double dy)>;
// Presses (true) or releases (false) the left button; true when it went in.
using PointerRelease = std::function<bool(bool down)>;

struct PointerSmoother {
  PointerSmoother(PointerApply apply_fn, Clock::Mono now)
      : apply(std::move(apply_fn)), last_input(now) {}

  const PointerApply apply;
  std::mutex lock;
  std::condition_variable woken;  // signalled with every raise of wake_counter

  // All under `lock`:
  SmoothMotion motion;
  Clock::Mono last_input;  // the last move or button action
  std::optional<PointerRelease> release;
  std::uint32_t wake_counter = 0;

  // Raises the wake counter and wakes the thread.
  void wake();
  // SmoothMotion::settle, handing the rest to the pointer; true when it moved.
  bool settle();
};

// What the thread does while the motion is idle.
struct IdleNext {
  enum class Kind { release_button, wait_until, wait } kind = Kind::wait;
  Clock::Mono deadline{};  // wait_until only
};
// A held button is released once 10 s have passed since the last input;
// before that the thread waits for input until then, and without a held button
// it waits for input only.
IdleNext idle_next(Clock::Mono last_input, bool button_held, Clock::Mono now);

}  // namespace zuli
