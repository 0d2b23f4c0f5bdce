#include "input_clock/pointer_smoother.hpp"

#include <cmath>

namespace zuli {

double Vec2::length() const {
  return std::hypot(x, y);
}
bool Vec2::is_number() const {
  return !std::isnan(x) && !std::isnan(y);
}

void PointerSmoother::wake() {
  ++wake_counter;
  woken.notify_all();
}

void PointerSmoother::take_back_overshoot() {
  target = target - overshoot;
  overshoot = {};
}

void PointerSmoother::settle(InputClockState& input_clock) {
  stream_on = false;
  clear_stream_timers();
  history = {};
  take_back_overshoot();
  Vec2 goal = target;
  if (!goal.is_number()) return;
  Vec2 rest = goal - applied;
  target = position = applied = velocity = Vec2{};
  if (rest != Vec2{}) {
    apply(rest.x, rest.y);
    input_clock.note_input();
  }
}

bool PointerSmoother::idle() const {
  return !stream_on && target == position && target == applied && velocity == Vec2{};
}

PointerSmoothing::PointerSmoothing(std::shared_ptr<InputClockState> input_clock,
                                   ThreadStarter start_thread)
    : input_clock_(std::move(input_clock)), start_thread_(std::move(start_thread)) {}

std::shared_ptr<PointerSmoother> PointerSmoothing::get() const {
  return record_.load();
}

std::shared_ptr<PointerSmoother> PointerSmoothing::start_once(PointerApply apply) {
  std::call_once(once_, [&] {
    auto record = std::make_shared<PointerSmoother>(std::move(apply), input_clock_->clock().now());
    if (start_thread_) start_thread_(record);
    record_.store(record);  // published only once its thread runs
  });
  return record_.load();
}

}  // namespace zuli
