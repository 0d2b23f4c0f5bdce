// How often a window's page is loaded again after its web process ended. A page
// that ends at every load would otherwise be loaded again without end: at most
// kMaxPageReloads reloads fall within any kPageReloadSpan. Past that the page
// is left unloaded, and loaded again later on its own (a retry), also when its
// window is never shown (the dictation controller's): first once the oldest
// counted reload is a span old, then, while each retried page ends again
// within a span, after a wait that doubles from two spans up to
// kMaxPageRetryWait. A page that lives a span after its retry is counted
// afresh at its next end. Showing the window of a page left unloaded loads it
// at once and starts the count afresh; showing any other window changes
// nothing. Pure: the shell gives the instants, from its Clock, and loads the
// page when told.
#pragma once

#include "util/clock.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace zuli {

inline constexpr std::size_t kMaxPageReloads = 3;
inline constexpr std::chrono::seconds kPageReloadSpan{60};
inline constexpr std::chrono::minutes kMaxPageRetryWait{8};

class PageReloads {
 public:
  // The page's web process ended at `now`: whether the page loads again now (a
  // reload, counted). False leaves it unloaded until retry_due(), or changes
  // nothing when it was unloaded already.
  bool allow(Clock::Mono now);
  // When the page left unloaded is to be loaded again; none while it is loaded.
  std::optional<Clock::Mono> retry_due() const {
    return stopped_ ? std::optional(due_) : std::nullopt;
  }
  // Whether the page left unloaded loads again at `now`: true once `now` has
  // reached retry_due().
  bool retry(Clock::Mono now);
  // The window is being shown. True when the page was left unloaded and is to
  // be loaded now; its count then starts afresh.
  bool shown();
  bool stopped() const { return stopped_; }

 private:
  void stop(Clock::Mono due);

  std::array<Clock::Mono, kMaxPageReloads> recent_{};  // a ring of the latest reloads
  std::size_t count_ = 0;                              // reloads in the ring
  std::size_t next_ = 0;                               // the slot the next reload takes
  bool stopped_ = false;
  Clock::Mono due_{};      // stopped: when the page loads again
  std::size_t stops_ = 0;  // stops since the page last lived a span; 0: reloads are counted
  Clock::Mono retried_{};  // stops_ above 0 and not stopped: when the page was retried
};

}  // namespace zuli
