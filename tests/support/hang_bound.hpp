// How long a test waits for an event that should come at once: long enough for
// a sanitizer build on two busy cores, so reaching it means the code hangs.
#pragma once

#include <chrono>

namespace zuli::test_support {

inline constexpr std::chrono::seconds kWait{10};

}  // namespace zuli::test_support
