// How often a window's page is loaded again after its web process ended. A page
// that ends at every load would otherwise be loaded again without end: at most
// kMaxPageReloads reloads fall within any kPageReloadSpan, and past that the
// page is left unloaded until its window is next shown. Pure: the shell gives
// the instants, from its Clock.
#pragma once

#include "util/clock.hpp"

#include <array>
#include <chrono>
#include <cstddef>

namespace zuli {

inline constexpr std::size_t kMaxPageReloads = 3;
inline constexpr std::chrono::seconds kPageReloadSpan{60};

class PageReloads {
 public:
  // Whether the page may load again at `now`; a reload allowed is counted. Once
  // one is refused, every later ask is refused until shown().
  bool allow(Clock::Mono now);
  // The window is being shown: the count starts afresh. True when the page
  // was left unloaded and is to be loaded now.
  bool shown();
  bool stopped() const { return stopped_; }

 private:
  std::array<Clock::Mono, kMaxPageReloads> recent_{};  // a ring of the latest reloads
  std::size_t count_ = 0;                              // reloads in the ring
  std::size_t next_ = 0;                               // the slot the next reload takes
  bool stopped_ = false;
};

}  // namespace zuli
