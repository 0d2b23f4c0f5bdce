// Presenter overlay and ink: "presenter", "presenter_note", "presenter_clear", "presenter_layer",
// "draw_mode", "ink", "ink_shape", "ink_undo", "draw_pen". Placeholders until their fields are
// described: each kind is refused on reading and cannot be written. To describe one, replace its
// line with the record and its ZULI_RECORD line (see README.md).
#pragma once

#include "protocol/record.hpp"

namespace zuli::protocol {

struct Presenter : Placeholder {};
struct PresenterNote : Placeholder {};
struct PresenterClear : Placeholder {};
struct PresenterLayer : Placeholder {};
struct DrawMode : Placeholder {};
struct Ink : Placeholder {};
struct InkShape : Placeholder {};
struct InkUndo : Placeholder {};
struct DrawPen : Placeholder {};

}  // namespace zuli::protocol
