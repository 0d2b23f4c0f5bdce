// How long a test waits for an event that should come at once: long enough for
// a sanitizer build on two busy cores, so reaching it means the code hangs.
#pragma once

#include <chrono>

namespace zuli::test_support {

inline constexpr std::chrono::seconds kWait{10};
// How long an end-to-end test waits for a whole program (a child process or
// the full stack in process) to reach its next point: start-up of a sanitizer
// build while the machine is busy with other work can take tens of seconds.
inline constexpr std::chrono::seconds kProgramWait{90};

}  // namespace zuli::test_support
