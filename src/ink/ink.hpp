// The ink on the presenter layer: the marks the phone drew, the one open
// stroke, the two drawing switches (slide drawing and draw mode) and the
// revisions by which the layer notices a change. Every operation runs with the
// presenter lock of Core held by the caller; none blocks or fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "protocol/records_presenter.hpp"
#include "util/clock.hpp"

namespace zuli {

// One point of a mark, in logical pixels of the layer.
struct InkPoint {
  double x = 0;
  double y = 0;
  bool operator==(const InkPoint&) const = default;
};

// A free-hand stroke. `id` is the phone's stroke id of a slide-drawing stroke.
struct InkStroke {
  std::vector<InkPoint> points;
  std::optional<std::uint32_t> id;
  double width = 6.0;
  protocol::InkColor color = protocol::InkColor::Red;
  bool operator==(const InkStroke&) const = default;
};

// One mark of the ink. Shapes and figures join the strokes as further forms.
using Mark = std::variant<InkStroke>;

struct OpenStroke {
  Clock::Mono last_point_at{};
  std::size_t index = 0;  // its mark in `marks`
  InkPoint origin;
  InkPoint extent;
  std::uint32_t stroke_id = 0;
};

struct InkState {
  std::vector<Mark> marks;  // oldest first
  std::optional<OpenStroke> open_stroke;
  double draw_scale = 1.0;  // 0.5 .. 2.0
  std::uint64_t ink_revision = 0;
  std::uint64_t marks_revision = 0;
  bool draw_mode_on = false;
  bool slide_draw_on = false;
  std::optional<protocol::InkColor> pen_color;
};

// Why the ink (and the presenter note) is cleared.
enum class ClearReason : std::uint8_t { Clear, Key, Hidden, Display };
std::string_view clear_reason_word(ClearReason reason);
// The word as a reason; none for an unknown word.
std::optional<ClearReason> clear_reason_from_word(std::string_view word);

// The slide-drawing switch; logs "event=slide_draw on={}" on a change.
void set_slide_draw(InkState& ink, bool on);
// The draw-mode switch with the ink window's scale (clamped to 0.5 .. 2.0).
void set_draw_mode(InkState& ink, double scale, bool on);
// Drops every mark and the open stroke; logs "event=ink_cleared" when marks went.
void clear_ink(InkState& ink, ClearReason reason);
// Closes the open stroke once 2 s passed without points ("quiet").
void close_idle_stroke(InkState& ink, Clock::Mono now);

// The mark as the layer's page reads it.
json::Value mark_value(const Mark& mark);
// The points of a stroke as [[x, y], ...].
json::Value points_value(const std::vector<InkPoint>& points);

}  // namespace zuli
