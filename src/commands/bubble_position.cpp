/*
 * Reads, sets and clears the core's kept bubble position, each under that position's own mutex, so
 * callers never see a half-written value.
 */
#include "commands/bubble_position.hpp"

#include <mutex>

namespace zuli {

std::optional<BubblePoint> kept_bubble_position(Core& core) {
  std::lock_guard guard(core.bubble_position.lock);
  return core.bubble_position.value;
}

void store_bubble_position(Core& core, BubblePoint point) {
  std::lock_guard guard(core.bubble_position.lock);
  core.bubble_position.value = point;
}

void forget_bubble_position(Core& core) {
  std::lock_guard guard(core.bubble_position.lock);
  core.bubble_position.value.reset();
}

}  // namespace zuli
