#include "ink/ink.hpp"

#include <algorithm>
#include <cmath>

#include "util/log.hpp"

namespace zuli {
namespace {

constexpr std::string_view kTarget = "zuli_desktop_lib::ink";
constexpr auto kIdleStroke = std::chrono::seconds(2);

json::Value number(double v) {
  if (!std::isfinite(v)) return json::Value(nullptr);
  return json::Value(v);
}

void raise_both(InkState& ink) {
  ++ink.ink_revision;
  ++ink.marks_revision;
}

// Ends the open stroke; its mark, when it is a stroke, is logged with `closer`.
void close_stroke(InkState& ink, std::string_view closer) {
  if (!ink.open_stroke) return;
  const std::size_t index = ink.open_stroke->index;
  ink.open_stroke.reset();
  if (index < ink.marks.size())
    if (const auto* stroke = std::get_if<InkStroke>(&ink.marks[index]))
      log::info(kTarget, "event=ink_stroke points={} closed={}", stroke->points.size(), closer);
  raise_both(ink);
}

}  // namespace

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
  return "clear";
}

std::optional<ClearReason> clear_reason_from_word(std::string_view word) {
  for (ClearReason r :
       {ClearReason::Clear, ClearReason::Key, ClearReason::Hidden, ClearReason::Display})
    if (clear_reason_word(r) == word) return r;
  return std::nullopt;
}

void set_slide_draw(InkState& ink, bool on) {
  if (ink.slide_draw_on == on) return;
  log::info(kTarget, "event=slide_draw on={}", on);
  close_stroke(ink, "slide_draw");
  ink.slide_draw_on = on;
  if (!ink.slide_draw_on && !ink.draw_mode_on) ink.pen_color.reset();
  ++ink.ink_revision;
}

void set_draw_mode(InkState& ink, double scale, bool on) {
  // std::clamp keeps a NaN; the smallest scale stands in for it.
  const double clamped = std::isnan(scale) ? 0.5 : std::clamp(scale, 0.5, 2.0);
  if (ink.draw_mode_on == on && ink.draw_scale == clamped) return;
  if (ink.draw_mode_on != on) log::info(kTarget, "event=draw_mode on={}", on);
  ink.draw_mode_on = on;
  ink.draw_scale = clamped;
  if (!ink.slide_draw_on && !ink.draw_mode_on) {
    close_stroke(ink, "draw_off");
    ink.pen_color.reset();
  }
  ++ink.ink_revision;
}

void clear_ink(InkState& ink, ClearReason reason) {
  ink.open_stroke.reset();
  if (ink.marks.empty()) return;
  log::info(kTarget, "event=ink_cleared reason={} marks={}", clear_reason_word(reason),
            ink.marks.size());
  ink.marks.clear();
  raise_both(ink);
}

void close_idle_stroke(InkState& ink, Clock::Mono now) {
  if (!ink.open_stroke) return;
  const Clock::Mono last = ink.open_stroke->last_point_at;
  if (now < last || now - last < kIdleStroke) return;
  close_stroke(ink, "quiet");
}

json::Value points_value(const std::vector<InkPoint>& points) {
  json::Array out;
  out.reserve(points.size());
  for (const InkPoint& p : points) out.push_back(json::Value::array({number(p.x), number(p.y)}));
  return json::Value(std::move(out));
}

json::Value mark_value(const Mark& mark) {
  const InkStroke& stroke = std::get<InkStroke>(mark);
  json::Value out = json::Value::object({{"type", "stroke"}});
  if (stroke.id) out.set("id", json::Value(*stroke.id));
  out.set("points", points_value(stroke.points));
  out.set("color", std::string(protocol::enum_word(stroke.color)));
  out.set("width", number(stroke.width));
  return out;
}

}  // namespace zuli
