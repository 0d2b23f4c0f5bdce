#include "shell/page_reloads.hpp"

namespace zuli {

bool PageReloads::allow(Clock::Mono now) {
  if (stopped_) return false;
  // With the ring full, its oldest reload is the one the next would replace.
  if (count_ == kMaxPageReloads && now - recent_[next_] < kPageReloadSpan) {
    stopped_ = true;
    return false;
  }
  recent_[next_] = now;
  next_ = (next_ + 1) % kMaxPageReloads;
  if (count_ < kMaxPageReloads) ++count_;
  return true;
}

bool PageReloads::shown() {
  const bool was_stopped = stopped_;
  *this = PageReloads{};
  return was_stopped;
}

}  // namespace zuli
