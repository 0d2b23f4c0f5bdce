/*
 * Chooses the display for the presenter layer from the desk's display list, the rectangles of
 * candidate windows and the pointer position. place_layer_window first looks for a candidate
 * window that matches a display within one pixel, and only then falls back to the display under or
 * nearest to the pointer. next_layer_display cycles through the list instead. Both turn an index
 * into a LayerPlacement through placement_of, which divides the physical size by the display's
 * scale to get the logical size.
 */
#include "layer/layer_placement.hpp"

#include <algorithm>
#include <cmath>

namespace zuli {

bool within_one_pixel(const ScreenRect& a, const ScreenRect& b) {
  return std::abs(a.x - b.x) <= 1.0 && std::abs(a.y - b.y) <= 1.0 &&
         std::abs(a.width - b.width) <= 1.0 && std::abs(a.height - b.height) <= 1.0;
}

std::optional<std::size_t> same_rect(std::span<const ScreenRect> displays,
                                     std::span<const ScreenRect> candidates) {
  // Candidates form the outer loop, so candidate order decides: the first candidate that matches
  // any display wins, even when a later candidate matches an earlier display.
  for (const ScreenRect& candidate : candidates)
    for (std::size_t i = 0; i < displays.size(); ++i)
      if (within_one_pixel(candidate, displays[i])) return i;
  return std::nullopt;
}

std::optional<std::size_t> monitor_at_point(double x, double y, std::span<const ScreenRect> rects) {
  if (rects.empty()) return std::nullopt;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const ScreenRect& r = rects[i];
    // Half-open test: with displays [0,1920) and [1920,3840), a point at x = 1920 belongs only to
    // the second one.
    if (r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height) return i;
  }
  // A single display wins even when the point lies outside it, without measuring.
  if (rects.size() == 1) return 0;
  std::size_t best = 0;
  double best_distance = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const ScreenRect& r = rects[i];
    // Distance to the rectangle's edge, or zero on an axis where the point lies within the span.
    // For example, r.x = 0, width 1920 and x = 2000 give dx = 80.
    const double dx = std::max({r.x - x, x - (r.x + r.width), 0.0});
    const double dy = std::max({r.y - y, y - (r.y + r.height), 0.0});
    const double distance = dx * dx + dy * dy;
    // The i == 0 case seeds best_distance. Strict less-than keeps the earlier rectangle on a tie.
    if (i == 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<ScreenRect> display_rects(std::span<const LayerDisplay> displays) {
  std::vector<ScreenRect> out;
  out.reserve(displays.size());
  for (const LayerDisplay& d : displays) out.push_back(d.rect());
  return out;
}

LayerPlacement placement_of(std::span<const LayerDisplay> displays, std::size_t index) {
  const LayerDisplay& d = displays[index];
  // Index must be in range, as it is not checked. A display of 3840 x 2160 at scale 2 gives a
  // logical size of 1920 x 1080.
  return {.screen = {.rect = d.rect(),
                     .logical_width = d.width / d.scale,
                     .logical_height = d.height / d.scale},
          .slot = {.index = index, .count = displays.size()}};
}

std::optional<LayerPlacement> place_layer_window(LayerDesk& desk) {
  if (!desk.layer_exists()) return std::nullopt;
  const std::vector<LayerDisplay> displays = desk.monitor_rects();
  const std::vector<ScreenRect> candidates = desk.window_rects();
  const std::vector<ScreenRect> rects = display_rects(displays);
  std::optional<std::size_t> index = same_rect(rects, candidates);
  if (!index)
    if (const std::optional<DeskPointer> pointer = desk.pointer_position())
      index = monitor_at_point(pointer->x, pointer->y, rects);
  if (!index) return std::nullopt;
  return placement_of(displays, *index);
}

std::optional<LayerPlacement> next_layer_display(LayerDesk& desk,
                                                 const std::optional<ScreenRect>& current) {
  if (!desk.layer_exists()) return std::nullopt;
  const std::vector<LayerDisplay> displays = desk.monitor_rects();
  if (displays.empty()) return std::nullopt;
  std::size_t chosen = 0;
  if (current)
    for (std::size_t i = 0; i < displays.size(); ++i)
      if (displays[i].rect() == *current) {
        chosen = i + 1 == displays.size() ? 0 : i + 1;
        break;
      }
  return placement_of(displays, chosen);
}

}  // namespace zuli
