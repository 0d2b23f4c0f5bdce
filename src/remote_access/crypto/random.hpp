// The secure random source. A source that fails is reported as a failure and
// never replaced by a weaker one: whatever needed the bytes is not made.
#pragma once

#include <cstdint>
#include <span>

namespace zuli {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills every byte, or answers false (the bytes are then wiped).
  [[nodiscard]] virtual bool fill(std::span<std::uint8_t> bytes) = 0;
};

// The operating system's secure random source (OpenSSL's RAND_bytes).
RandomSource& system_random();

}  // namespace zuli
