// Where the presenter layer belongs: the display that a full-screen slide show
// covers (the topmost one first), else the display that a full-screen
// foreground window covers, else the display under (or nearest to) the
// pointer. None of these operations moves or shows a window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "layer/layer_desk.hpp"
#include "presenter/presenter_state.hpp"

namespace zuli {

// A chosen display: its rectangle, its logical size, its index in the display
// list and the number of displays.
struct LayerPlacement {
  SlideScreen screen;
  SlideScreenSlot slot;
  bool operator==(const LayerPlacement&) const = default;
};

// Whether two rectangles differ by at most 1.0 pixel in each of x, y, width
// and height.
bool within_one_pixel(const ScreenRect& a, const ScreenRect& b);

// The first candidate that matches a display within one pixel gives that
// display's index.
std::optional<std::size_t> same_rect(std::span<const ScreenRect> displays,
                                     std::span<const ScreenRect> candidates);

// The rectangle holding the point (left and top edges inside, right and
// bottom outside), else the only one, else the nearest (the earlier on a tie).
std::optional<std::size_t> monitor_at_point(double x, double y, std::span<const ScreenRect> rects);

std::vector<ScreenRect> display_rects(std::span<const LayerDisplay> displays);

// The placement of display `index` of the list.
LayerPlacement placement_of(std::span<const LayerDisplay> displays, std::size_t index);

// The display the layer belongs on; none without the window `layer` or displays.
std::optional<LayerPlacement> place_layer_window(LayerDesk& desk);

// The display after the one whose rectangle equals `current` exactly (wrapping
// to the first), or the first when none does or none is given.
std::optional<LayerPlacement> next_layer_display(LayerDesk& desk,
                                                 const std::optional<ScreenRect>& current);

}  // namespace zuli
