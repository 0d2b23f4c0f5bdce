// The remote-control state: what the phone may do with the pointer and keys.
// A rate limit on synthetic key presses (at most 30 in any second) and the
// counters of what became of the phone's pointer, key and slide requests,
// logged as one line every 10 s while requests come. Each has its own lock;
// the two are never held together.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/clock.hpp"

namespace zuli {

inline constexpr std::size_t kRemoteKeysPerSecond = 30;
inline constexpr std::chrono::seconds kRemoteTallyPeriod{10};

enum class RemoteTally { moves, clicks, scrolls, buttons, ignored, not_applied, limited, slides };

class RemoteControlState {
 public:
  explicit RemoteControlState(std::shared_ptr<const Clock> clock = system_clock());

  const Clock& clock() const { return *clock_; }

  // True when one more key press may go out at `at` (and remembers it); false
  // when 30 presses of the last second are remembered. Presses age out from
  // the oldest remembered one on; one later than `at` has not aged at all.
  bool remote_key_allowed(Clock::Mono at);
  // Counts one request; logs the counts and starts over once 10 s have passed
  // since the period's first count.
  void remote_tally(RemoteTally kind);

  // The counts of the period under way, in the order of the log line.
  struct Counts {
    std::uint64_t moves = 0, clicks = 0, scrolls = 0, buttons = 0, ignored = 0, not_applied = 0,
                  limited = 0, slides = 0;
    bool operator==(const Counts&) const = default;
  };
  Counts counts() const;

 private:
  std::shared_ptr<const Clock> clock_;
  std::mutex limiter_lock_;
  std::deque<Clock::Mono> presses_;  // oldest first
  mutable std::mutex tally_lock_;
  Counts counts_;
  std::optional<Clock::Mono> period_start_;
};

}  // namespace zuli
