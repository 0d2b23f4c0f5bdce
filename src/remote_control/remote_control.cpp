/*
 * Implements the key-press limiter as a sliding one-second window of press times, and the request
 * tally as counters that are logged and reset once 10 s have passed since the period's first
 * count.
 */
#include "remote_control/remote_control.hpp"

#include "util/log.hpp"

namespace zuli {

namespace {}  // namespace

RemoteControlState::RemoteControlState(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)) {}

bool RemoteControlState::remote_key_allowed(Clock::Mono at) {
  std::lock_guard guard(limiter_lock_);
  // Drops presses at least 1 s older than at, stopping at one later than at. Example: with presses
  // at 0.2 s and 1.1 s, at = 1.2 s drops only the first.
  while (!presses_.empty() && at >= presses_.front() &&
         at - presses_.front() >= std::chrono::seconds(1))
    presses_.pop_front();
  // A refused press is not remembered, so it does not lengthen the wait.
  if (presses_.size() >= kRemoteKeysPerSecond) return false;
  presses_.push_back(at);
  return true;
}

void RemoteControlState::remote_tally(RemoteTally kind) {
  const Clock::Mono now = clock_->now();
  {
    std::lock_guard guard(tally_lock_);
    if (!period_start_) period_start_ = now;
    switch (kind) {
      case RemoteTally::moves:
        ++counts_.moves;
        break;
      case RemoteTally::clicks:
        ++counts_.clicks;
        break;
      case RemoteTally::scrolls:
        ++counts_.scrolls;
        break;
      case RemoteTally::buttons:
        ++counts_.buttons;
        break;
      case RemoteTally::ignored:
        ++counts_.ignored;
        break;
      case RemoteTally::not_applied:
        ++counts_.not_applied;
        break;
      case RemoteTally::limited:
        ++counts_.limited;
        break;
      case RemoteTally::slides:
        ++counts_.slides;
        break;
    }
  }
  std::optional<Counts> due;
  {
    // The snapshot and the reset happen together under the lock, so no count is logged twice.
    std::lock_guard guard(tally_lock_);
    if (period_start_ && now >= *period_start_ && now - *period_start_ >= kRemoteTallyPeriod) {
      due = counts_;
      counts_ = {};
      period_start_.reset();
    }
  }
  // Logged after the lock is released.
  if (!due) return;
  log::info(log::kCommandsTarget,
            "remote: {} moves, {} clicks, {} scrolls, {} buttons, {} ignored, {} not applied, {} "
            "limited, {} slides",
            due->moves, due->clicks, due->scrolls, due->buttons, due->ignored, due->not_applied,
            due->limited, due->slides);
}

RemoteControlState::Counts RemoteControlState::counts() const {
  std::lock_guard guard(tally_lock_);
  return counts_;
}

}  // namespace zuli
