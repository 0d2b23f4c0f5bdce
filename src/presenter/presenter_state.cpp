/*
 * Decides whether the stored presenter message still shows the layer, and limits the slide-screen
 * slot to the numbers the phone receives.
 */
#include "presenter/presenter_state.hpp"

#include <algorithm>

namespace zuli {

bool presenter_shown(const PresenterState& state, Clock::Mono now, bool control_on) {
  if (!state.presenter_at || !state.presenter.on) return false;
  const Clock::Mono at = *state.presenter_at;
  const auto elapsed = now > at ? now - at : Clock::Mono::duration::zero();
  return elapsed <= kPresenterQuiet && control_on;
}

ClampedScreens clamp_screens(SlideScreenSlot slot) {
  // Example: count 0 and index 5 give count 1 and current 0; count 100 becomes 64.
  const std::uint64_t count = std::clamp<std::uint64_t>(slot.count, 1, 64);
  const std::uint64_t current = std::min(slot.index, count - 1);
  return {static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(current)};
}

}  // namespace zuli
