// Slide drawing: "slide_draw", "slide_ink", "slide_shape", "slide_shape_set", "slide_stroke_set",
// "slide_mark_delete". Placeholders until their fields are described: each kind is refused on
// reading and cannot be written. To describe one, replace its line with the
// record and its ZULI_RECORD line (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

// "slide_ink" carries the record Ink of the presenter group: once Ink is
// described, make this `struct SlideInk : Ink {};` with
// ZULI_RECORD_ALIAS(SlideInk, Ink) and include records_presenter.hpp.

struct SlideDraw : Placeholder {};
struct SlideInk : Placeholder {};
struct SlideShape : Placeholder {};
struct SlideShapeSet : Placeholder {};
struct SlideStrokeSet : Placeholder {};
struct SlideMarkDelete : Placeholder {};

}  // namespace zuli::protocol
