// The monotonic sleep on Windows. Threads that need a finer wait than the
// scheduler's tick use a high-resolution waitable timer through the Win32 port.
#include <thread>

#include "util/clock.hpp"

namespace zuli::detail {

void sleep_until_monotonic(Clock::Mono deadline) {
  std::this_thread::sleep_until(deadline);
}

}  // namespace zuli::detail
