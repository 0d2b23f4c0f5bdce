#include "commands/bubble_position.hpp"

#include <mutex>

namespace zuli {
namespace {

struct Kept {
  std::mutex lock;
  std::optional<BubblePoint> point;
};

Kept& kept() {
  static Kept instance;
  return instance;
}

}  // namespace

std::optional<BubblePoint> kept_bubble_position() {
  std::lock_guard guard(kept().lock);
  return kept().point;
}

void store_bubble_position(BubblePoint point) {
  std::lock_guard guard(kept().lock);
  kept().point = point;
}

void forget_bubble_position() {
  std::lock_guard guard(kept().lock);
  kept().point.reset();
}

}  // namespace zuli
