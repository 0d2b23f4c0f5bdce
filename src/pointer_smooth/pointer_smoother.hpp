// The shared record of pointer smoothing: relative pointer moves from the
// phone go into a target, and the "pointer-smooth" thread glides the real
// pointer toward it. send_input feeds the record; the thread steps it.
// Every field is guarded by `lock`.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "input_clock/input_clock.hpp"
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

  std::array<std::optional<Vec2>, 3> history;  // recent moves, oldest first
  Vec2 target;                                 // where the input wants the pointer
  Vec2 position;                               // the smoothed position
  Vec2 velocity;                               // pixels per millisecond
  Vec2 applied;                                // the part of position handed to apply
  double quiet_ms = 0;                         // stream timers
  double extrapolated_ms = 0;
  Vec2 overshoot;  // what extrapolation added to target and no move confirmed yet
  bool stream_on = false;
  Clock::Mono last_input;
  std::optional<PointerRelease> release;
  std::uint32_t wake_counter = 0;

  // All under `lock`:
  void wake();
  void clear_stream_timers() { quiet_ms = extrapolated_ms = 0; }
  // Takes the overshoot back out of the target.
  void take_back_overshoot();
  // Ends a stream and jumps the pointer to where the glide was heading.
  void settle(InputClockState& input_clock);
  bool idle() const;
};

// The slot of the record for the run and the held-button flag. The record is
// made by the first pointer move or button action and never replaced.
class PointerSmoothing {
 public:
  // Starts the thread that steps a new record.
  using ThreadStarter = std::function<void(std::shared_ptr<PointerSmoother>)>;

  PointerSmoothing(std::shared_ptr<InputClockState> input_clock, ThreadStarter start_thread);

  // The record, or null before the first move or button action.
  std::shared_ptr<PointerSmoother> get() const;
  // Makes the record (once) and starts its thread; later calls answer the record.
  std::shared_ptr<PointerSmoother> start_once(PointerApply apply);

  InputClockState& input_clock() { return *input_clock_; }

  // A left button was pressed down for the phone and not yet released.
  std::atomic<bool> button_held{false};

 private:
  std::shared_ptr<InputClockState> input_clock_;
  ThreadStarter start_thread_;
  std::once_flag once_;
  std::atomic<std::shared_ptr<PointerSmoother>> record_;
};

}  // namespace zuli
