// Marks a flag when a task's frame is destroyed: shows that a stopped task
// unwound rather than leaked.
#pragma once

#include <atomic>

namespace zuli::test_support {

struct Unwound {
  std::atomic<bool>* flag;
  ~Unwound() { flag->store(true); }
};

}  // namespace zuli::test_support
