// Input instants: when the program last injected input into the desktop, and
// when it last did so for the phone, with the count of remote input requests
// still waiting. InputClock is the read-only view that remote access gets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "util/clock.hpp"

namespace zuli {

class InputClockState {
 public:
  explicit InputClockState(std::shared_ptr<const Clock> clock);

  const Clock& clock() const { return *clock_; }

  // Raises the latest synthetic input to now.
  void note_input();
  // Raises the latest synthetic input to `at` (pointer smoothing after a step).
  void raise_synthetic_input(Clock::Mono at);
  // Raises the latest synthetic input, then the latest remote input, to `at`.
  void note_remote_input(Clock::Mono at);
  std::optional<Clock::Mono> latest_synthetic_input() const;
  std::optional<Clock::Mono> latest_remote_input() const;

  // Remote input requests queued for the remote input worker or being handled.
  void add_pending_remote_input();
  // Lowers the count by one, never below zero.
  void finish_pending_remote_input();
  std::uint64_t pending_remote_input() const;

  // Back to no input and no pending request, for tests that share the
  // process-wide state; the holders keep the same object.
  void reset_for_tests();

 private:
  struct Slot {
    mutable std::mutex lock;
    std::optional<Clock::Mono> at;
    void raise(Clock::Mono instant);
    std::optional<Clock::Mono> read() const;
  };

  std::shared_ptr<const Clock> clock_;
  Slot synthetic_;
  Slot remote_;
  std::atomic<std::uint64_t> pending_{0};
};

// The process-wide input instants, on the system clock.
std::shared_ptr<InputClockState> input_clock_state();

// What remote access reads of the input instants.
class InputClock {
 public:
  explicit InputClock(std::shared_ptr<InputClockState> state);

  // True while remote input requests wait for the remote input worker.
  bool input_clock_flag() const;
  // Time left until `quiet` has passed since the latest synthetic input; zero
  // when it has passed or there was no synthetic input yet.
  std::chrono::nanoseconds input_quiet_remaining(std::chrono::nanoseconds quiet) const;
  void sleep(std::chrono::nanoseconds duration) const;

 private:
  std::shared_ptr<InputClockState> state_;
};

}  // namespace zuli
