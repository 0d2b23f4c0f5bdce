/*
 * Keeps two latest-input instants, each behind its own mutex, and an atomic count of remote
 * requests still waiting; InputClock is the view remote access reads. Instants only move forward,
 * so raising to an earlier instant leaves a slot as it is. note_remote_input raises both slots, so
 * remote input also restarts the quiet time that input_quiet_remaining measures.
 */
#include "input_clock/input_clock.hpp"

namespace zuli {

void InputClockState::Slot::raise(Clock::Mono instant) {
  std::lock_guard guard(lock);
  // An empty slot takes any instant. For example, a slot at 5 s stays at 5 s after raise(3 s).
  if (!at || instant > *at) at = instant;
}

std::optional<Clock::Mono> InputClockState::Slot::read() const {
  std::lock_guard guard(lock);
  return at;
}

InputClockState::InputClockState(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

void InputClockState::note_input() {
  synthetic_.raise(clock_->now());
}

void InputClockState::raise_synthetic_input(Clock::Mono at) {
  synthetic_.raise(at);
}

void InputClockState::note_remote_input(Clock::Mono at) {
  synthetic_.raise(at);
  remote_.raise(at);
}

std::optional<Clock::Mono> InputClockState::latest_synthetic_input() const {
  return synthetic_.read();
}

std::optional<Clock::Mono> InputClockState::latest_remote_input() const {
  return remote_.read();
}

void InputClockState::add_pending_remote_input() {
  pending_.fetch_add(1);
}

void InputClockState::finish_pending_remote_input() {
  std::uint64_t count = pending_.load();
  // A failed exchange reloads count with the current value and retries; at zero the loop stops, so
  // an unmatched finish never wraps the count.
  while (count > 0 && !pending_.compare_exchange_weak(count, count - 1)) {
  }
}

std::uint64_t InputClockState::pending_remote_input() const {
  return pending_.load();
}

void InputClockState::reset_for_tests() {
  for (Slot* slot : {&synthetic_, &remote_}) {
    std::lock_guard guard(slot->lock);
    slot->at.reset();
  }
  pending_.store(0);
}

std::shared_ptr<InputClockState> input_clock_state() {
  // The function-local static is made once, on first call, and every caller shares it; that is why
  // reset_for_tests clears it in place.
  static const auto state = std::make_shared<InputClockState>(system_clock());
  return state;
}

InputClock::InputClock(std::shared_ptr<InputClockState> state) : state_(std::move(state)) {}

bool InputClock::input_clock_flag() const {
  return state_->pending_remote_input() > 0;
}

std::chrono::nanoseconds InputClock::input_quiet_remaining(std::chrono::nanoseconds quiet) const {
  Clock::Mono now = state_->clock().now();
  auto latest = state_->latest_synthetic_input();
  if (!latest) return std::chrono::nanoseconds(0);
  // For example, with the latest input at 10.0 s and quiet 300 ms, now 10.1 s leaves 200 ms and
  // now 10.4 s gives zero.
  auto remaining = *latest + quiet - now;
  return remaining > Clock::Mono::duration(0)
             ? std::chrono::duration_cast<std::chrono::nanoseconds>(remaining)
             : std::chrono::nanoseconds(0);
}

void InputClock::sleep(std::chrono::nanoseconds duration) const {
  state_->clock().sleep_for(duration);
}

}  // namespace zuli
