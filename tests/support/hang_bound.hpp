// How long a test waits for an event that should come at once: long enough for
// a sanitizer build on two busy cores, so reaching it means the code hangs.
// The polls here are the only place a test sleeps: each sleep sits inside a
// loop whose deadline only bounds a hang.
#pragma once

#include <chrono>
#include <thread>

namespace zuli::test_support {

inline constexpr std::chrono::seconds kWait{10};
// How long an end-to-end test waits for a whole program (a child process or
// the full stack in process) to reach its next point: start-up of a sanitizer
// build while the machine is busy with other work can take tens of seconds.
inline constexpr std::chrono::seconds kProgramWait{90};

// Polls `done` until it holds; false when `bound` passes first. `every` is the
// pause between two looks: longer for looks that cost something (reading a
// file, capturing the screen).
template <typename F>
bool eventually(F done, std::chrono::nanoseconds bound = kWait,
                std::chrono::nanoseconds every = std::chrono::milliseconds(1)) {
  for (auto until = std::chrono::steady_clock::now() + bound; !done();) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace zuli::test_support
