// The presenter note's two operations that the rest of the program calls:
// clearing it (which always clears the ink with the same reason) and sending
// it, or its absence, to the window `layer` as "layer-note".
#pragma once

#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "ink/ink.hpp"
#include "layer/layer_desk.hpp"
#include "protocol/records_presenter.hpp"

namespace zuli {

struct PresenterState;  // presenter/presenter_state.hpp

// Takes the presenter lock itself; the caller must not hold it.
void clear_presenter_note(Guarded<PresenterState>& presenter, ClearReason reason);

// The note as the layer draws it, at the pointer's last position on the layer.
struct NoteView {
  std::string text;
  double x = 0;
  double y = 0;
  protocol::NoteShape shape = protocol::NoteShape::Sticky;
  protocol::MarkSize size = protocol::MarkSize::M;
  protocol::InkColor color = protocol::InkColor::Red;
};

// {"text", "x", "y", "shape", "size", "color"}, or null without a note.
// A number for the page; one that is not finite goes as null.
json::Value finite_number(double v);

json::Value note_value(const std::optional<NoteView>& note);
void show_layer_note(LayerDesk& desk, const std::optional<NoteView>& note);

}  // namespace zuli
