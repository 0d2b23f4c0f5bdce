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
#include "protocol/records_slide_draw.hpp"
#include "util/clock.hpp"

namespace zuli {

// At most this many marks stay on the layer; a new one drops the oldest.
inline constexpr std::size_t kMaxMarks = 200;
// A stroke keeps at most this many points.
inline constexpr std::size_t kMaxStrokePoints = 2048;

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

// A shape drawn in a rectangle (logical pixels).
struct ShapeMark {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double width = 6.0;
  protocol::InkShapeKind kind = protocol::InkShapeKind::Circle;
  protocol::InkColor color = protocol::InkColor::Red;
  bool operator==(const ShapeMark&) const = default;
};

// An editable shape's geometry: a turned box, or two ends with a bend.
struct FigureBox {
  double cx = 0;
  double cy = 0;
  double w = 0;
  double h = 0;
  double rot = 0;
  bool operator==(const FigureBox&) const = default;
};
struct FigureEnds {
  InkPoint a;
  InkPoint b;
  double bend = 0;
  bool operator==(const FigureEnds&) const = default;
};

// An editable shape that the phone replaces by its id.
struct FigureMark {
  std::variant<FigureBox, FigureEnds> geom;
  double width = 6.0;
  std::uint32_t id = 0;
  protocol::ShapeKey key = protocol::ShapeKey::Circle;
  protocol::InkColor color = protocol::InkColor::Red;
  protocol::ShapeVariant variant = protocol::ShapeVariant::Oval;
  bool operator==(const FigureMark&) const = default;
};

// One mark of the ink.
using Mark = std::variant<InkStroke, ShapeMark, FigureMark>;

struct OpenStroke {
  Clock::Mono last_point_at{};
  std::size_t index = 0;  // its mark in `marks`
  InkPoint origin;
  InkPoint extent;
  std::uint32_t stroke_id = 0;
};

// Why a stroke message was refused.
enum class InkDrop : std::uint8_t { DrawOff, SlideOff, SlideDraw, NoCursor, UnknownStroke };
std::string_view ink_drop_word(InkDrop reason);

// The current run of refusals of one reason for one stroke.
struct DropRun {
  InkDrop reason = InkDrop::DrawOff;
  std::uint32_t stroke_id = 0;
  std::uint32_t count = 0;
};

struct InkState {
  std::vector<Mark> marks;  // oldest first
  std::optional<OpenStroke> open_stroke;
  double draw_scale = 1.0;  // 0.5 .. 2.0
  std::uint64_t ink_revision = 0;
  std::uint64_t marks_revision = 0;
  std::optional<DropRun> drop_run;
  bool draw_mode_on = false;
  bool slide_draw_on = false;
  std::optional<protocol::InkColor> pen_color;
};

// Why the ink (and the presenter note) is cleared.
enum class ClearReason : std::uint8_t { Clear, Key, Hidden, Display };
std::string_view clear_reason_word(ClearReason reason);
// The word as a reason; none for an unknown word.
std::optional<ClearReason> clear_reason_from_word(std::string_view word);

// Where the phone's points land: a point (px, py) of fractions becomes
// origin + clamp(p) * extent, clamp keeping 0..1 (a NaN counts as 0).
struct DrawingArea {
  InkPoint origin;
  InkPoint extent;
};
InkPoint map_point(const protocol::Point& p, InkPoint origin, InkPoint extent);
// `v` within lo..hi; a NaN counts as 0 first.
double clamp_number(double v, double lo, double hi);

// Stroke width in logical pixels by the pointer's size: s 4, m 6, l 9.
double stroke_width(protocol::MarkSize size);

// One "ink" or "slide_ink" message. `slide_id` is the stroke id of a
// slide-drawing stroke (kept in its mark), none for draw mode; `area` is none
// while the pointer's place on the layer is unknown.
struct StrokeStyle {
  protocol::MarkSize size = protocol::MarkSize::M;
  protocol::InkColor color = protocol::InkColor::Red;
};
void handle_ink(InkState& ink, const protocol::Ink& message, std::optional<std::uint32_t> slide_id,
                const std::optional<DrawingArea>& area, StrokeStyle pointer, Clock::Mono now);
// Appends a mark, dropping the oldest once there are kMaxMarks.
void push_ink_mark(InkState& ink, Mark mark);
// Removes the mark at `index`, keeping the open stroke on its own mark (it
// ends when its mark goes). Raises both revisions.
void remove_ink_mark(InkState& ink, std::size_t index);
// Raises both revisions: a mark was replaced or changed in place.
void mark_changed(InkState& ink);

// The slide-drawing switch; logs "event=slide_draw on={}" on a change.
void set_slide_draw(InkState& ink, bool on);
// The draw-mode switch with the ink window's scale (clamped to 0.5 .. 2.0).
void set_draw_mode(InkState& ink, double scale, bool on);
// Drops every mark and the open stroke; logs "event=ink_cleared" when marks went.
void clear_ink(InkState& ink, ClearReason reason);
// Closes the open stroke once 2 s passed without points ("quiet").
void close_idle_stroke(InkState& ink, Clock::Mono now);
// Logs a refused stroke message; repeats of one reason for one stroke fold
// into a run, whose count is logged when a different refusal follows.
void note_ink_dropped(InkState& ink, InkDrop reason, std::uint32_t stroke_id);

// The mark as the layer's page reads it.
json::Value mark_value(const Mark& mark);
// The points of a stroke as [[x, y], ...].
json::Value points_value(const std::vector<InkPoint>& points);

}  // namespace zuli
