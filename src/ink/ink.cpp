/*
 * Keeps the presenter layer's ink: a bounded list of marks, at most one open stroke that phone
 * messages extend, and the slide-drawing and draw-mode switches. handle_ink sends Start messages
 * to start_stroke, which closes any open stroke and appends a new mark. It sends every other
 * message to continue_stroke, which adds points only when the stroke id matches. The open stroke
 * finds its mark by index, so push_ink_mark and remove_ink_mark shift or drop that index whenever
 * marks move. Added points and switch changes raise ink_revision alone; list changes and a closing
 * stroke raise both revisions. mark_value turns marks into the JSON the page reads.
 */
#include "ink/ink.hpp"

#include <algorithm>
#include <cmath>

#include "util/log.hpp"

namespace zuli {
namespace {

// Log target of every event this file writes.
constexpr std::string_view kTarget = "zuli_desktop_lib::ink";
// An open stroke that gets no points for this long is closed as "quiet" by close_idle_stroke.
constexpr auto kIdleStroke = std::chrono::seconds(2);

// JSON has no NaN or infinity, so a non-finite value becomes null instead of a number.
json::Value number(double v) {
  if (!std::isfinite(v)) return json::Value(nullptr);
  return json::Value(v);
}

// An [x, y] pair; each coordinate goes through number, so a non-finite one becomes null.
json::Value pair_value(InkPoint p) {
  return json::Value::array({number(p.x), number(p.y)});
}

// Both counters rise together whenever marks are added, removed or replaced, and whenever a stroke
// closes.
void raise_both(InkState& ink) {
  ++ink.ink_revision;
  ++ink.marks_revision;
}

// Ends the open stroke; its mark, when it is a stroke, is logged with `closer`.
void close_stroke(InkState& ink, std::string_view closer) {
  if (!ink.open_stroke) return;
  // The index is copied first because reset destroys the OpenStroke that holds it.
  const std::size_t index = ink.open_stroke->index;
  ink.open_stroke.reset();
  // The mark is looked up with a bounds check and a type check, so a stale index or a non-stroke
  // mark only skips the log.
  if (index < ink.marks.size())
    if (const auto* stroke = std::get_if<InkStroke>(&ink.marks[index]))
      log::info(kTarget, "event=ink_stroke points={} closed={}", stroke->points.size(), closer);
  // Both revisions rise whenever an open stroke ends, whether or not it was logged.
  raise_both(ink);
}

void start_stroke(InkState& ink, const protocol::Ink& message,
                  std::optional<std::uint32_t> slide_id, const std::optional<DrawingArea>& area,
                  StrokeStyle pointer, Clock::Mono now) {
  // An older stroke is closed as "new" before the area check, so even a refused start ends it.
  if (ink.open_stroke) close_stroke(ink, "new");
  // No mark is made, and open_stroke stays empty, so the later messages of this stroke are refused
  // as UnknownStroke.
  if (!area) return note_ink_dropped(ink, InkDrop::NoCursor, message.stroke);
  // Width follows the pointer size (L gives 9.0); the pen color, when set, wins over the pointer's
  // color.
  InkStroke stroke{.points = {},
                   .id = slide_id,
                   .width = stroke_width(pointer.size),
                   .color = ink.pen_color.value_or(pointer.color)};
  // The first message of a stroke is held to the same limit as the rest.
  const std::size_t kept = std::min(message.points.size(), kMaxStrokePoints);
  stroke.points.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i)
    stroke.points.push_back(map_point(message.points[i], area->origin, area->extent));
  // This may drop the oldest mark, but the list then holds kMaxMarks again, so marks.size() - 1 is
  // still the new mark's position.
  push_ink_mark(ink, std::move(stroke));
  // Origin and extent are kept so that later messages of this stroke map into the area it started
  // in.
  ink.open_stroke = OpenStroke{.last_point_at = now,
                               .index = ink.marks.size() - 1,
                               .origin = area->origin,
                               .extent = area->extent,
                               .stroke_id = message.stroke};
}

void continue_stroke(InkState& ink, const protocol::Ink& message, Clock::Mono now) {
  // Points for any stroke other than the open one are refused and counted as a drop run.
  if (!ink.open_stroke || ink.open_stroke->stroke_id != message.stroke)
    return note_ink_dropped(ink, InkDrop::UnknownStroke, message.stroke);
  OpenStroke& open = *ink.open_stroke;
  // The time is stamped even when no point fits, so a stroke at its limit is not closed as quiet
  // while messages keep arriving.
  open.last_point_at = now;
  if (open.index < ink.marks.size())
    if (auto* stroke = std::get_if<InkStroke>(&ink.marks[open.index])) {
      // The min keeps the subtraction from wrapping. For example, with 2040 points and a message
      // of 20, room is 8 and the other 12 points are lost.
      const std::size_t room = kMaxStrokePoints - std::min(stroke->points.size(), kMaxStrokePoints);
      const std::size_t added = std::min(room, message.points.size());
      for (std::size_t i = 0; i < added; ++i)
        stroke->points.push_back(map_point(message.points[i], open.origin, open.extent));
      // A message that adds nothing leaves the revision alone.
      if (added > 0) ++ink.ink_revision;
    }
  // End closes the stroke even when no point was added.
  if (message.phase == protocol::StrokePhase::End) close_stroke(ink, "end");
}

}  // namespace

// The words written in drop logs.
std::string_view ink_drop_word(InkDrop reason) {
  switch (reason) {
    case InkDrop::DrawOff:
      return "draw_off";
    case InkDrop::SlideOff:
      return "slide_off";
    case InkDrop::SlideDraw:
      return "slide_draw";
    case InkDrop::NoCursor:
      return "no_cursor";
    case InkDrop::UnknownStroke:
      return "unknown_stroke";
  }
  // Reached only by a value outside the enumerators.
  return "draw_off";
}

std::string_view clear_reason_word(ClearReason reason) {
  switch (reason) {
    case ClearReason::Clear:
      return "clear";
    case ClearReason::Key:
      return "key";
    case ClearReason::Hidden:
      return "hidden";
    case ClearReason::Display:
      return "display";
  }
  // Reached only by a value outside the enumerators.
  return "clear";
}

// Tries each of the four reasons against its word with an exact, case-sensitive compare; "key"
// gives Key.
std::optional<ClearReason> clear_reason_from_word(std::string_view word) {
  for (ClearReason r :
       {ClearReason::Clear, ClearReason::Key, ClearReason::Hidden, ClearReason::Display})
    if (clear_reason_word(r) == word) return r;
  return std::nullopt;
}

double clamp_number(double v, double lo, double hi) {
  // std::clamp keeps a NaN, which the page would draw nowhere.
  return std::clamp(std::isnan(v) ? 0.0 : v, lo, hi);
}

// For example, origin (100, 50), extent (800, 600) and point (0.5, 1.2) give (500, 650), because y
// is clamped to 1.
InkPoint map_point(const protocol::Point& p, InkPoint origin, InkPoint extent) {
  return {origin.x + clamp_number(p.x, 0.0, 1.0) * extent.x,
          origin.y + clamp_number(p.y, 0.0, 1.0) * extent.y};
}

double stroke_width(protocol::MarkSize size) {
  switch (size) {
    case protocol::MarkSize::S:
      return 4.0;
    case protocol::MarkSize::M:
      return 6.0;
    case protocol::MarkSize::L:
      return 9.0;
  }
  // Reached only by a value outside the enumerators; it matches M.
  return 6.0;
}

void handle_ink(InkState& ink, const protocol::Ink& message, std::optional<std::uint32_t> slide_id,
                const std::optional<DrawingArea>& area, StrokeStyle pointer, Clock::Mono now) {
  // Every phase other than Start, End included, continues the open stroke.
  if (message.phase == protocol::StrokePhase::Start)
    start_stroke(ink, message, slide_id, area, pointer, now);
  else
    continue_stroke(ink, message, now);
}

void push_ink_mark(InkState& ink, Mark mark) {
  // Fullness is checked before the push: with 200 marks the list briefly holds 201, then the front
  // is erased, back to 200.
  const bool full = ink.marks.size() >= kMaxMarks;
  ink.marks.push_back(std::move(mark));
  if (full) {
    // Erasing the front shifts every index down by one, so the open stroke's index follows.
    ink.marks.erase(ink.marks.begin());
    if (ink.open_stroke) {
      // The open stroke's mark was the oldest: it ends without a line.
      if (ink.open_stroke->index == 0)
        ink.open_stroke.reset();
      else
        --ink.open_stroke->index;
    }
  }
  raise_both(ink);
}

void remove_ink_mark(InkState& ink, std::size_t index) {
  // An out-of-range index changes nothing and raises no revision.
  if (index >= ink.marks.size()) return;
  ink.marks.erase(ink.marks.begin() + static_cast<std::ptrdiff_t>(index));
  if (ink.open_stroke) {
    // For example, with the open stroke at 5, removing 2 moves it to 4, while removing 5 ends it
    // without a close log.
    if (ink.open_stroke->index == index)
      ink.open_stroke.reset();
    else if (ink.open_stroke->index > index)
      --ink.open_stroke->index;
  }
  raise_both(ink);
}

// For callers that edit or replace a mark in place; the list itself does not change here.
void mark_changed(InkState& ink) {
  raise_both(ink);
}

void set_slide_draw(InkState& ink, bool on) {
  // An unchanged switch logs nothing and raises nothing.
  if (ink.slide_draw_on == on) return;
  log::info(kTarget, "event=slide_draw on={}", on);
  // The open stroke closes on a switch either way, on or off.
  close_stroke(ink, "slide_draw");
  ink.slide_draw_on = on;
  // The pen color is kept while the other switch is still on.
  if (!ink.slide_draw_on && !ink.draw_mode_on) ink.pen_color.reset();
  // Only ink_revision rises here; close_stroke already raised both if a stroke was open.
  ++ink.ink_revision;
}

void set_draw_mode(InkState& ink, double scale, bool on) {
  // A NaN scale stands for the smallest one.
  const double clamped = std::isnan(scale) ? 0.5 : std::clamp(scale, 0.5, 2.0);
  // A change of scale alone still passes, so it raises ink_revision without a log.
  if (ink.draw_mode_on == on && ink.draw_scale == clamped) return;
  if (ink.draw_mode_on != on) log::info(kTarget, "event=draw_mode on={}", on);
  ink.draw_mode_on = on;
  ink.draw_scale = clamped;
  // Turning draw mode off while slide drawing stays on leaves the open stroke open.
  if (!ink.slide_draw_on && !ink.draw_mode_on) {
    close_stroke(ink, "draw_off");
    ink.pen_color.reset();
  }
  ++ink.ink_revision;
}

void clear_ink(InkState& ink, ClearReason reason) {
  // The open stroke is dropped without a close log, even when there are no marks.
  ink.open_stroke.reset();
  // With no marks there is no log and no revision change.
  if (ink.marks.empty()) return;
  log::info(kTarget, "event=ink_cleared reason={} marks={}", clear_reason_word(reason),
            ink.marks.size());
  ink.marks.clear();
  raise_both(ink);
}

void close_idle_stroke(InkState& ink, Clock::Mono now) {
  if (!ink.open_stroke) return;
  const Clock::Mono last = ink.open_stroke->last_point_at;
  // A now earlier than the last point counts as not idle. For example, with the last point at 10.0
  // s, 11.5 s keeps the stroke and 12.0 s closes it.
  if (now < last || now - last < kIdleStroke) return;
  close_stroke(ink, "quiet");
}

void note_ink_dropped(InkState& ink, InkDrop reason, std::uint32_t stroke_id) {
  // A repeat only counts, with no log, and the count stops at UINT32_MAX.
  if (ink.drop_run && ink.drop_run->reason == reason && ink.drop_run->stroke_id == stroke_id) {
    if (ink.drop_run->count < UINT32_MAX) ++ink.drop_run->count;
    return;
  }
  // A run of one was already logged by its own line, so only longer runs log a count. For example,
  // three UnknownStroke drops for stroke 7 and then a NoCursor drop for stroke 8 log stroke 7
  // once, then the run of 3, then stroke 8.
  if (ink.drop_run && ink.drop_run->count >= 2)
    log::info(kTarget, "event=ink_dropped_run reason={} stroke={} count={}",
              ink_drop_word(ink.drop_run->reason), ink.drop_run->stroke_id, ink.drop_run->count);
  ink.drop_run = DropRun{.reason = reason, .stroke_id = stroke_id, .count = 1};
  log::info(kTarget, "event=ink_dropped reason={} stroke={}", ink_drop_word(reason), stroke_id);
}

json::Value points_value(const std::vector<InkPoint>& points) {
  json::Array out;
  out.reserve(points.size());
  for (const InkPoint& p : points) out.push_back(pair_value(p));
  return json::Value(std::move(out));
}

// A stroke adds its id only when it has one; shapes carry no id; figures always carry one.
json::Value mark_value(const Mark& mark) {
  if (const auto* stroke = std::get_if<InkStroke>(&mark)) {
    json::Value out = json::Value::object({{"type", "stroke"}});
    if (stroke->id) out.set("id", json::Value(*stroke->id));
    out.set("points", points_value(stroke->points));
    out.set("color", std::string(protocol::enum_word(stroke->color)));
    out.set("width", number(stroke->width));
    return out;
  }
  if (const auto* shape = std::get_if<ShapeMark>(&mark)) {
    return json::Value::object({{"type", "shape"},
                                {"kind", protocol::enum_word(shape->kind)},
                                {"rect", json::Value::object({{"x", number(shape->x)},
                                                              {"y", number(shape->y)},
                                                              {"w", number(shape->w)},
                                                              {"h", number(shape->h)}})},
                                {"color", protocol::enum_word(shape->color)},
                                {"width", number(shape->width)}});
  }
  // After the stroke and shape checks, the only alternative left is FigureMark.
  const auto& figure = std::get<FigureMark>(mark);
  json::Value geom;
  // A box gives {"box": {cx, cy, w, h, rot}}; the ends form gives {"ends": {a, b, bend}}, with a
  // and b as [x, y] pairs.
  if (const auto* box = std::get_if<FigureBox>(&figure.geom))
    geom = json::Value::object({{"box", json::Value::object({{"cx", number(box->cx)},
                                                             {"cy", number(box->cy)},
                                                             {"w", number(box->w)},
                                                             {"h", number(box->h)},
                                                             {"rot", number(box->rot)}})}});
  else {
    const auto& ends = std::get<FigureEnds>(figure.geom);
    geom = json::Value::object({{"ends", json::Value::object({{"a", pair_value(ends.a)},
                                                              {"b", pair_value(ends.b)},
                                                              {"bend", number(ends.bend)}})}});
  }
  return json::Value::object({{"type", "figure"},
                              {"id", json::Value(figure.id)},
                              {"key", protocol::enum_word(figure.key)},
                              {"variant", protocol::enum_word(figure.variant)},
                              {"color", protocol::enum_word(figure.color)},
                              {"width", number(figure.width)},
                              {"geom", std::move(geom)}});
}

}  // namespace zuli
