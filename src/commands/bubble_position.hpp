// The kept bubble position: where the bubble was last placed, in physical
// screen pixels, held by Core. Written when the bubble is placed, emptied when
// an utterance starts so that each utterance's bubble is placed at the pointer
// again.
#pragma once

#include "core/core.hpp"

#include <optional>

namespace zuli {

std::optional<BubblePoint> kept_bubble_position(Core& core);
void store_bubble_position(Core& core, BubblePoint point);
void forget_bubble_position(Core& core);

}  // namespace zuli
