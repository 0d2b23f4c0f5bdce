/*
 * Applies ink-related protocol messages to a PresenterState. apply_ink_message sends each message
 * type to a handler. The handler checks whether draw mode or slide drawing is on and whether the
 * pointer is on the layer, then adds, replaces or removes marks in the ink state and logs any
 * drop. Pointer ink uses a square around the pointer, sized from the layer height and the draw
 * scale; slide messages use the slide screen, or else the whole layer. Shape sets and stroke sets
 * carry ids, and a repeated id replaces the existing mark in place, so a stream of updates edits
 * one mark.
 */
#include "layer/ink_messages.hpp"

#include <algorithm>

#include "json/utf8.hpp"
#include "protocol/records_slide_draw.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

constexpr std::string_view kInkArmTarget = "zuli_desktop_lib::ink";

// The first `max_chars` characters of well-formed UTF-8.
std::string first_chars(std::string text, std::size_t max_chars) {
  // Only lead bytes are counted, because continuation bytes (10xxxxxx) are skipped. The cut falls
  // at the first lead byte after max_chars characters, so no character is split; for example,
  // "héllo" with max 2 is cut before "l" at byte 3, giving "hé".
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) {
      text.resize(i);
      break;
    }
    ++chars;
  }
  return text;
}

StrokeStyle pointer_style(const PresenterState& s) {
  return {.size = s.presenter.pointer.size, .color = s.presenter.pointer.color};
}

// An out-of-range value falls through to 1.0, the same as M.
double mark_size_factor(protocol::MarkSize size) {
  switch (size) {
    case protocol::MarkSize::S:
      return 0.6;
    case protocol::MarkSize::M:
      return 1.0;
    case protocol::MarkSize::L:
      return 1.6;
  }
  return 1.0;
}

double pen_size_factor(protocol::PenSize size) {
  switch (size) {
    case protocol::PenSize::S:
      return 0.6;
    case protocol::PenSize::L:
      return 1.6;
    // The Window size draws at the M size.
    case protocol::PenSize::M:
    case protocol::PenSize::Window:
      return 1.0;
  }
  return 1.0;
}

protocol::InkColor pen_to_ink(protocol::PenColor pen, protocol::InkColor pointer) {
  switch (pen) {
    // Pointer means the pointer's current ink colour, which the caller passes in.
    case protocol::PenColor::Pointer:
      return pointer;
    case protocol::PenColor::Red:
      return protocol::InkColor::Red;
    case protocol::PenColor::Amber:
      return protocol::InkColor::Amber;
    case protocol::PenColor::Blue:
      return protocol::InkColor::Blue;
    case protocol::PenColor::Lilac:
      return protocol::InkColor::Lilac;
    case protocol::PenColor::Teal:
      return protocol::InkColor::Teal;
  }
  return pointer;
}

ShapeMark square_at(InkPoint centre, double side, const PresenterState& s,
                    protocol::InkShapeKind kind, protocol::InkColor color) {
  // Turns the centre into the top-left corner: centre (100, 50) with side 20 gives x 90, y 40 and
  // a 20 by 20 box. The line width follows the pointer size, not the mark size.
  return ShapeMark{.x = centre.x - side / 2,
                   .y = centre.y - side / 2,
                   .w = side,
                   .h = side,
                   .width = stroke_width(s.presenter.pointer.size),
                   .kind = kind,
                   .color = color};
}

// The refusal of a slide message that needs slide drawing and the pointer;
// `kind` names the message in the line, none for a plain shape.
std::optional<DrawingArea> slide_area_or_refuse(const PresenterState& s,
                                                std::optional<std::string_view> kind, bool quiet) {
  auto refuse = [&](std::string_view reason) -> std::optional<DrawingArea> {
    // Quiet only suppresses the log line; the caller still gets nullopt.
    if (quiet) return std::nullopt;
    if (kind)
      log::info(kInkArmTarget, "event=ink_dropped reason={} kind={}", reason, *kind);
    else
      log::info(kInkArmTarget, "event=ink_dropped reason={}", reason);
    return std::nullopt;
  };
  // Slide drawing is checked before the area, so slide_off is reported even when there is also no
  // cursor.
  if (!s.ink.slide_draw_on) return refuse("slide_off");
  std::optional<DrawingArea> area = slide_drawing_area(s);
  if (!area) return refuse("no_cursor");
  return area;
}

template <class M, class F>
std::optional<std::size_t> find_mark(const InkState& ink, F matches) {
  // Returns the index of the first match; marks holding another alternative are skipped.
  for (std::size_t i = 0; i < ink.marks.size(); ++i)
    if (const auto* mark = std::get_if<M>(&ink.marks[i]); mark && matches(*mark)) return i;
  return std::nullopt;
}

// Replaces the mark at `index` in place, or appends it: whether it is new.
bool put_mark(InkState& ink, std::optional<std::size_t> index, Mark mark) {
  // A replaced mark keeps its index in marks, while a new mark goes through push_ink_mark.
  if (!index) {
    push_ink_mark(ink, std::move(mark));
    return true;
  }
  ink.marks[*index] = std::move(mark);
  mark_changed(ink);
  return false;
}

void on_draw_mode(PresenterState& s, const protocol::DrawMode& m) {
  // Draw mode needs the pointer's place on the layer; switching off never does.
  if (!m.on || s.pointer_on_layer) set_draw_mode(s.ink, m.scale, m.on);
}

void on_draw_pen(PresenterState& s, const protocol::DrawPen& m) {
  // A pen change counts only while either drawing mode is on, and picking the current colour again
  // does not log.
  if (!s.ink.draw_mode_on && !s.ink.slide_draw_on) return;
  if (s.ink.pen_color == m.color) return;
  s.ink.pen_color = m.color;
  log::info(kInkArmTarget, "event=draw_pen");
}

void on_ink(PresenterState& s, const protocol::Ink& m, Clock::Mono now) {
  // close_idle_stroke runs before the mode checks, so even a dropped message can close an idle
  // stroke.
  close_idle_stroke(s.ink, now);
  // Slide drawing takes precedence: while it is on, pointer ink is dropped even in draw mode.
  if (s.ink.slide_draw_on) return note_ink_dropped(s.ink, InkDrop::SlideDraw, m.stroke);
  if (!s.ink.draw_mode_on) return note_ink_dropped(s.ink, InkDrop::DrawOff, m.stroke);
  handle_ink(s.ink, m, std::nullopt, pointer_drawing_area(s), pointer_style(s), now);
}

void on_slide_ink(PresenterState& s, const protocol::Ink& m, Clock::Mono now) {
  close_idle_stroke(s.ink, now);
  if (!s.ink.slide_draw_on) return note_ink_dropped(s.ink, InkDrop::SlideOff, m.stroke);
  // Slide ink passes its own stroke id and the slide area, where pointer ink passes none and the
  // area around the pointer.
  handle_ink(s.ink, m, m.stroke, slide_drawing_area(s), pointer_style(s), now);
}

void on_ink_shape(PresenterState& s, const protocol::InkShape& m) {
  if (s.ink.slide_draw_on) return log::info(kInkArmTarget, "event=ink_dropped reason=slide_draw");
  if (!s.pointer_on_layer) return log::info(kInkArmTarget, "event=ink_dropped reason=no_cursor");
  const PointerOnLayer& p = *s.pointer_on_layer;
  // Outside draw mode the scale is 1. For example, layer height 500, draw scale 1.5 and size L
  // give a side of 0.2 × 500 × 1.5 × 1.6 = 240.
  const double scale = s.ink.draw_mode_on ? s.ink.draw_scale : 1.0;
  const double side = 0.2 * p.height * scale * pen_size_factor(m.size);
  push_ink_mark(s.ink, square_at({p.x, p.y}, side, s, m.shape,
                                 pen_to_ink(m.color, s.presenter.pointer.color)));
  log::info(kInkArmTarget, "event=ink_shape kind={}", protocol::enum_word(m.shape));
}

void on_ink_undo(PresenterState& s) {
  // Undo removes the last mark of any kind, slide marks included, and does nothing when there are
  // no marks.
  if (s.ink.marks.empty()) return;
  remove_ink_mark(s.ink, s.ink.marks.size() - 1);
  log::info(kInkArmTarget, "event=ink_undo marks={}", s.ink.marks.size());
}

void on_slide_shape(PresenterState& s, const protocol::SlideShape& m) {
  const std::optional<DrawingArea> area = slide_area_or_refuse(s, std::nullopt, false);
  if (!area) return;
  // The side follows the area height: height 1080 at size S gives 0.2 × 1080 × 0.6 = 129.6. The
  // colour is the chosen pen colour, or else the pointer colour.
  const double side = 0.2 * area->extent.y * mark_size_factor(m.size);
  const InkPoint centre = map_point({m.x, m.y}, area->origin, area->extent);
  push_ink_mark(s.ink, square_at(centre, side, s, m.shape,
                                 s.ink.pen_color.value_or(s.presenter.pointer.color)));
  log::info(kInkArmTarget, "event=ink_shape kind={} slide=true", protocol::enum_word(m.shape));
}

void on_slide_shape_set(PresenterState& s, const protocol::SlideShapeSet& m) {
  const std::optional<DrawingArea> area = slide_area_or_refuse(s, "shape_set", m.live);
  if (!area) return;
  FigureMark figure{.geom = FigureBox{},
                    .width = stroke_width(s.presenter.pointer.size),
                    .id = m.id,
                    .key = m.key,
                    .color = m.color,
                    .variant = m.variant};
  const double height = area->extent.y;
  // A circle needs a box and other keys need ends, and any mismatch is dropped as bad_geometry.
  // Box sizes are clamped to 0–4 times the area height, so w 5 at height 1000 becomes 4000;
  // rotation is clamped to ±180.
  if (m.key == protocol::ShapeKey::Circle && m.box) {
    const InkPoint centre = map_point({m.box->cx, m.box->cy}, area->origin, area->extent);
    figure.geom = FigureBox{.cx = centre.x,
                            .cy = centre.y,
                            .w = clamp_number(m.box->w, 0.0, 4.0) * height,
                            .h = clamp_number(m.box->h, 0.0, 4.0) * height,
                            .rot = clamp_number(m.box->rot, -180.0, 180.0)};
  } else if (m.key != protocol::ShapeKey::Circle && m.ends) {
    figure.geom = FigureEnds{.a = map_point(m.ends->a, area->origin, area->extent),
                             .b = map_point(m.ends->b, area->origin, area->extent),
                             .bend = clamp_number(m.ends->bend, -1.0, 1.0)};
  } else {
    return log::info(kInkArmTarget, "event=ink_dropped reason=bad_geometry kind=shape_set key={}",
                     protocol::enum_word(m.key));
  }
  // A figure with the same id is replaced where it stands; otherwise the figure is appended.
  const auto same = find_mark<FigureMark>(s.ink, [&](const FigureMark& f) { return f.id == m.id; });
  const bool added = put_mark(s.ink, same, std::move(figure));
  // Live updates are applied without a log line, matching the quiet refusal above.
  if (!m.live)
    log::info(kInkArmTarget, "event=slide_shape_set key={} variant={} new={} marks={}",
              protocol::enum_word(m.key), protocol::enum_word(m.variant), added,
              s.ink.marks.size());
}

void on_slide_stroke_set(PresenterState& s, const protocol::SlideStrokeSet& m) {
  const std::optional<DrawingArea> area = slide_area_or_refuse(s, "stroke_set", false);
  if (!area) return;
  InkStroke stroke{
      .points = {}, .id = m.id, .width = stroke_width(s.presenter.pointer.size), .color = m.color};
  // Points beyond kMaxStrokePoints are discarded, and the kept count is what gets logged.
  const std::size_t kept = std::min(m.points.size(), kMaxStrokePoints);
  stroke.points.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i)
    stroke.points.push_back(map_point(m.points[i], area->origin, area->extent));
  const auto same = find_mark<InkStroke>(s.ink, [&](const InkStroke& k) { return k.id == m.id; });
  const bool added = put_mark(s.ink, same, std::move(stroke));
  log::info(kInkArmTarget, "event=slide_stroke_set points={} new={} marks={}", kept, added,
            s.ink.marks.size());
}

void on_slide_mark_delete(PresenterState& s, const protocol::SlideMarkDelete& m) {
  if (!s.ink.slide_draw_on)
    return log::info(kInkArmTarget, "event=ink_dropped reason=slide_off kind=mark_delete");
  // Lookup is by id within the requested kind only, so a shape and a stroke with the same id do
  // not collide.
  const std::optional<std::size_t> found =
      m.mark == protocol::MarkKind::Shape
          ? find_mark<FigureMark>(s.ink, [&](const FigureMark& f) { return f.id == m.id; })
          : find_mark<InkStroke>(s.ink, [&](const InkStroke& k) { return k.id == m.id; });
  // An unknown id is not an error; it is only logged as found=false.
  if (found) remove_ink_mark(s.ink, *found);
  log::info(kInkArmTarget, "event=slide_mark_delete mark={} found={} marks={}",
            protocol::enum_word(m.mark), found.has_value(), s.ink.marks.size());
}

}  // namespace

void set_presenter_note(PresenterState& state, std::string text) {
  // note_serial increases on every call, even when the same text arrives again.
  if (state.note) log::info(log::kCommandsTarget, "event=presenter_note_cleared reason=replaced");
  ++state.note_serial;
  state.note = first_chars(std::move(text), kMaxNoteChars);
  // Counts characters of the truncated note, not of the text that was received.
  log::info(log::kCommandsTarget, "event=presenter_note chars={}", utf8_char_count(*state.note));
}

std::optional<DrawingArea> slide_drawing_area(const PresenterState& state) {
  if (!state.pointer_on_layer) return std::nullopt;
  // Uses the slide screen's logical size when it is known, else the layer size; both require the
  // pointer to be on the layer.
  if (state.slide_screen)
    return DrawingArea{{0, 0},
                       {state.slide_screen->logical_width, state.slide_screen->logical_height}};
  return DrawingArea{{0, 0}, {state.pointer_on_layer->width, state.pointer_on_layer->height}};
}

std::optional<DrawingArea> pointer_drawing_area(const PresenterState& state) {
  if (!state.pointer_on_layer) return std::nullopt;
  const PointerOnLayer& p = *state.pointer_on_layer;
  // For example, height 600 and draw scale 1 give d = 120, a 120 by 120 square centred on the
  // pointer.
  const double d = 0.2 * p.height * state.ink.draw_scale;
  return DrawingArea{{p.x - d / 2, p.y - d / 2}, {d, d}};
}

bool apply_ink_message(PresenterState& state, const protocol::Message& message, Clock::Mono now) {
  using T = protocol::MessageType;
  switch (message.type()) {
    case T::PresenterNote:
      // Each case dereferences get_if of the type named by the case. True means the type was
      // handled, even when the handler dropped the message.
      set_presenter_note(state, message.get_if<protocol::PresenterNote>()->text);
      return true;
    case T::DrawMode:
      on_draw_mode(state, *message.get_if<protocol::DrawMode>());
      return true;
    case T::DrawPen:
      on_draw_pen(state, *message.get_if<protocol::DrawPen>());
      return true;
    case T::Ink:
      on_ink(state, *message.get_if<protocol::Ink>(), now);
      return true;
    case T::SlideInk:
      on_slide_ink(state, *message.get_if<protocol::SlideInk>(), now);
      return true;
    case T::InkShape:
      on_ink_shape(state, *message.get_if<protocol::InkShape>());
      return true;
    case T::InkUndo:
      on_ink_undo(state);
      return true;
    case T::SlideShape:
      on_slide_shape(state, *message.get_if<protocol::SlideShape>());
      return true;
    case T::SlideShapeSet:
      on_slide_shape_set(state, *message.get_if<protocol::SlideShapeSet>());
      return true;
    case T::SlideStrokeSet:
      on_slide_stroke_set(state, *message.get_if<protocol::SlideStrokeSet>());
      return true;
    case T::SlideMarkDelete:
      on_slide_mark_delete(state, *message.get_if<protocol::SlideMarkDelete>());
      return true;
    // False means the message is not one of these types and nothing was changed.
    default:
      return false;
  }
}

}  // namespace zuli
