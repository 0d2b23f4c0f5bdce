// The phone's ink and note messages applied to the presenter state: the note,
// draw mode and the pen, strokes in draw mode and on the slide, shapes at the
// pointer and on the slide, the slide's editable shapes and strokes, undo and
// deletion. Refusals are logged and dropped; the phone gets no answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ink/ink.hpp"
#include "presenter/presenter_state.hpp"
#include "protocol/message.hpp"
#include "util/clock.hpp"

namespace zuli {

// A note keeps at most this many characters; the rest of a longer text is cut.
inline constexpr std::size_t kMaxNoteChars = 1000;

// Stores the phone's note (replacing one that is set) under a new serial.
void set_presenter_note(PresenterState& state, std::string text);

// Where slide strokes and shapes land: the slide screen's logical size, or
// the layer's while no slide screen is chosen; none without the pointer.
std::optional<DrawingArea> slide_drawing_area(const PresenterState& state);
// The draw-mode square around the pointer: 0.2 x the layer's height x the
// draw scale across; none without the pointer.
std::optional<DrawingArea> pointer_drawing_area(const PresenterState& state);

// presenter_note, draw_mode, draw_pen, ink, ink_shape, ink_undo, slide_ink,
// slide_shape, slide_shape_set, slide_stroke_set and slide_mark_delete, with
// the presenter lock held. Other kinds are left alone (false).
bool apply_ink_message(PresenterState& state, const protocol::Message& message, Clock::Mono now);

}  // namespace zuli
