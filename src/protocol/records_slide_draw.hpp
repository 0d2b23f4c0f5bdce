// Slide drawing: "slide_draw", "slide_ink", "slide_shape", "slide_shape_set", "slide_stroke_set",
// "slide_mark_delete". Positions are fractions 0..1 of the slide area; the readers take any
// number and the overlay clamps when it places a mark. "slide_ink" carries the record Ink.
#pragma once

#include "protocol/record.hpp"
#include "protocol/records_presenter.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace zuli::protocol {

// Which geometry a shape takes: "circle" a box, "underline" and "arrow" ends.
enum class ShapeKey : std::uint8_t { Circle, Underline, Arrow };
ZULI_ENUM_WORDS(ShapeKey, "circle", "underline", "arrow")

// The first six are drawn from a box, the last eight from ends.
enum class ShapeVariant : std::uint8_t {
  Oval,
  Circle,
  Box,
  Rounded,
  Highlight,
  Sketch,
  Line,
  Double,
  Wavy,
  Marker,
  Straight,
  Curved,
  TwoWay,
  Block,
};
ZULI_ENUM_WORDS(ShapeVariant, "oval", "circle", "box", "rounded", "highlight", "sketch", "line",
                "double", "wavy", "marker", "straight", "curved", "two_way", "block")

// Which identifiers a deletion names: strokes or editable shapes.
enum class MarkKind : std::uint8_t { Stroke, Shape };
ZULI_ENUM_WORDS(MarkKind, "stroke", "shape")

// Slide drawing on or off.
struct SlideDraw {
  bool on = false;
  bool operator==(const SlideDraw&) const = default;
};
ZULI_RECORD(SlideDraw, on)

// One step of a free-hand stroke on the slide area; its `stroke` number is
// the stroke's identifier.
struct SlideInk : Ink {
  bool operator==(const SlideInk&) const = default;
};
ZULI_RECORD_ALIAS(SlideInk, Ink)

// A shape mark centred at (x, y), without an identifier.
struct SlideShape {
  InkShapeKind shape = InkShapeKind::Circle;
  double x = 0;
  double y = 0;
  MarkSize size = MarkSize::M;
  bool operator==(const SlideShape&) const = default;
};
ZULI_RECORD(SlideShape, shape, x, y, size)

// The box of a "circle" shape: centre in fractions of the slide area, width
// and height in units of its height, turn in degrees clockwise.
struct ShapeBox {
  double cx = 0;
  double cy = 0;
  double w = 0;
  double h = 0;
  double rot = 0;
  bool operator==(const ShapeBox&) const = default;
};
ZULI_RECORD(ShapeBox, cx, cy, w, h, rot)

// The ends of an "underline" or "arrow" shape, from `a` to `b`; `bend` bows a
// curved arrow (positive to the left of a→b).
struct ShapeEnds {
  Point a;
  Point b;
  double bend = 0;
  bool operator==(const ShapeEnds&) const = default;
};
ZULI_RECORD(ShapeEnds, a, b, bend)

// Adds or replaces in place the shape of `id`. `live` is true while the phone
// is still changing it.
struct SlideShapeSet {
  std::uint32_t id = 0;
  ShapeKey key = ShapeKey::Circle;
  ShapeVariant variant = ShapeVariant::Oval;
  InkColor color = InkColor::Red;
  bool live = false;
  std::optional<ShapeBox> box;
  std::optional<ShapeEnds> ends;
  bool operator==(const SlideShapeSet&) const = default;
};
ZULI_RECORD(SlideShapeSet, id, key, variant, color, live, box, ends)

// Adds or replaces in place the stroke of `id` (shared with the stroke
// numbers of "slide_ink"). The list of points is as long as the frame allows;
// the overlay keeps the first 2048.
struct SlideStrokeSet {
  std::uint32_t id = 0;
  InkColor color = InkColor::Red;
  std::vector<Point> points;
  bool operator==(const SlideStrokeSet&) const = default;
};
ZULI_RECORD(SlideStrokeSet, id, color, points)

// Removes the stroke or the shape of `id`.
struct SlideMarkDelete {
  MarkKind mark = MarkKind::Stroke;
  std::uint32_t id = 0;
  bool operator==(const SlideMarkDelete&) const = default;
};
ZULI_RECORD(SlideMarkDelete, mark, id)

}  // namespace zuli::protocol
