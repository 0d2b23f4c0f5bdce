#include "shell/page_reloads.hpp"

#include <algorithm>

namespace zuli {

bool PageReloads::allow(Clock::Mono now) {
  if (stopped_) return false;
  if (stops_ > 0) {
    // Loaded by a retry: ending again within a span stops it for longer; a
    // page that lived a span is counted afresh.
    if (now - retried_ < kPageReloadSpan) {
      const int doublings = int(std::min<std::size_t>(stops_, 4));
      stop(now +
           std::min<Clock::Mono::duration>(kPageReloadSpan * (1 << doublings), kMaxPageRetryWait));
      return false;
    }
    *this = PageReloads{};
  }
  // With the ring full, its oldest reload is the one the next would replace.
  if (count_ == kMaxPageReloads && now - recent_[next_] < kPageReloadSpan) {
    stop(recent_[next_] + kPageReloadSpan);
    return false;
  }
  recent_[next_] = now;
  next_ = (next_ + 1) % kMaxPageReloads;
  if (count_ < kMaxPageReloads) ++count_;
  return true;
}

void PageReloads::stop(Clock::Mono due) {
  stopped_ = true;
  due_ = due;
  ++stops_;
}

bool PageReloads::retry(Clock::Mono now) {
  if (!stopped_ || now < due_) return false;
  stopped_ = false;
  retried_ = now;
  return true;
}

bool PageReloads::shown() {
  if (!stopped_) return false;
  *this = PageReloads{};
  return true;
}

}  // namespace zuli
