#include "layer/presenter_note.hpp"

#include <cmath>

#include "presenter/presenter_state.hpp"
#include "util/log.hpp"

namespace zuli {

json::Value finite_number(double v) {
  if (!std::isfinite(v)) return json::Value(nullptr);
  return json::Value(v);
}

void clear_presenter_note(Guarded<PresenterState>& presenter, ClearReason reason) {
  std::lock_guard guard(presenter.lock);
  PresenterState& state = presenter.value;
  if (state.note) {
    state.note.reset();
    log::info("zuli_desktop_lib::commands", "event=presenter_note_cleared reason={}",
              clear_reason_word(reason));
  }
  clear_ink(state.ink, reason);
}

json::Value note_value(const std::optional<NoteView>& note) {
  if (!note) return json::Value(nullptr);
  return json::Value::object({{"text", note->text},
                              {"x", finite_number(note->x)},
                              {"y", finite_number(note->y)},
                              {"shape", protocol::enum_word(note->shape)},
                              {"size", protocol::enum_word(note->size)},
                              {"color", protocol::enum_word(note->color)}});
}

void show_layer_note(LayerDesk& desk, const std::optional<NoteView>& note) {
  desk.emit("layer-note", note_value(note));
}

}  // namespace zuli
