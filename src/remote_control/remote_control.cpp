#include "remote_control/remote_control.hpp"

#include "util/log.hpp"

namespace zuli {

namespace {
constexpr std::string_view kTarget = "zuli_desktop_lib::remote";
}  // namespace

RemoteControlState::RemoteControlState(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)) {}

bool RemoteControlState::remote_key_allowed(Clock::Mono at) {
  std::lock_guard guard(lock_);
  std::erase_if(presses_,
                [&](Clock::Mono t) { return at >= t && at - t >= std::chrono::seconds(1); });
  if (presses_.size() >= kRemoteKeysPerSecond) return false;
  presses_.push_back(at);
  return true;
}

void RemoteControlState::remote_tally(RemoteTally kind) {
  const Clock::Mono now = clock_->now();
  std::lock_guard guard(lock_);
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
  if (now < *period_start_ || now - *period_start_ < kRemoteTallyPeriod) return;
  log::info(kTarget,
            "remote: {} moves, {} clicks, {} scrolls, {} buttons, {} ignored, {} not applied, {} "
            "limited, {} slides",
            counts_.moves, counts_.clicks, counts_.scrolls, counts_.buttons, counts_.ignored,
            counts_.not_applied, counts_.limited, counts_.slides);
  counts_ = {};
  period_start_.reset();
}

RemoteControlState::Counts RemoteControlState::counts() const {
  std::lock_guard guard(lock_);
  return counts_;
}

}  // namespace zuli
