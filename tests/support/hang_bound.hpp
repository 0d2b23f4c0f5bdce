// How long a test waits for an event that should come at once: long enough for
// a sanitizer build on two busy cores, so reaching it means the code hangs.
#pragma once

#include <chrono>
#include <thread>

namespace zuli::test_support {

inline constexpr std::chrono::seconds kWait{10};
// How long an end-to-end test waits for a whole program (a child process or
// the full stack in process) to reach its next point: start-up of a sanitizer
// build while the machine is busy with other work can take tens of seconds.
inline constexpr std::chrono::seconds kProgramWait{90};

// Polls `done` until it holds; false when `bound` passes first.
template <typename F>
bool eventually(F done, std::chrono::nanoseconds bound = kWait) {
  for (auto until = std::chrono::steady_clock::now() + bound; !done();) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zuli::test_support
