// The monotonic sleep of POSIX systems: clock_nanosleep to an absolute
// deadline on CLOCK_MONOTONIC (the clock behind std::chrono::steady_clock),
// resumed after a signal without drifting.
#include <cerrno>
#include <ctime>

#include "util/clock.hpp"

namespace zuli::detail {

void sleep_until_monotonic(Clock::Mono deadline) {
  const auto since_epoch = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace zuli::detail
