// A value with the lock that guards it: the form of Core's records under their
// own lock, apart from core.hpp so that a header naming one needs no Core.
#pragma once

#include <mutex>

namespace zuli {

template <typename T>
struct Guarded {
  std::mutex lock;
  T value{};
};

}  // namespace zuli
