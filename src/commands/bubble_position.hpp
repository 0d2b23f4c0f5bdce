// The kept bubble position: where the bubble was last placed, in physical
// screen pixels. Written when the bubble is placed, emptied when an utterance
// starts so that each utterance's bubble is placed at the pointer again.
#pragma once

#include <cstdint>
#include <optional>

namespace zuli {

struct BubblePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const BubblePoint&) const = default;
};

std::optional<BubblePoint> kept_bubble_position();
void store_bubble_position(BubblePoint point);
void forget_bubble_position();

}  // namespace zuli
