// Presenter overlay and ink: "presenter", "presenter_note", "presenter_clear", "presenter_layer",
// "draw_mode", "ink", "ink_shape", "ink_undo", "draw_pen"; and the ink types that slide drawing
// shares (the record Ink, the colours, shapes and sizes). Points are fractions 0..1 of their
// drawing area; the readers take any number and the overlay clamps when it places them.
#pragma once

#include "protocol/record.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zuli::protocol {

enum class StrokePhase : std::uint8_t { Start, Move, End };
ZULI_ENUM_WORDS(StrokePhase, "start", "move", "end")

enum class InkColor : std::uint8_t { Red, Amber, Blue, Lilac, Teal };
ZULI_ENUM_WORDS(InkColor, "red", "amber", "blue", "lilac", "teal")

// An ink colour, or "pointer": the presenter pointer's colour.
enum class PenColor : std::uint8_t { Pointer, Red, Amber, Blue, Lilac, Teal };
ZULI_ENUM_WORDS(PenColor, "pointer", "red", "amber", "blue", "lilac", "teal")

enum class InkShapeKind : std::uint8_t { Circle, Rect, Triangle, Underline, Arrow, Check, Cross };
ZULI_ENUM_WORDS(InkShapeKind, "circle", "rect", "triangle", "underline", "arrow", "check", "cross")

enum class MarkSize : std::uint8_t { S, M, L };
ZULI_ENUM_WORDS(MarkSize, "s", "m", "l")

// A mark size, or "window": as large as the ink window.
enum class PenSize : std::uint8_t { S, M, L, Window };
ZULI_ENUM_WORDS(PenSize, "s", "m", "l", "window")

enum class PointerShape : std::uint8_t { Dot, Spotlight, Ring, Arrow, Highlighter };
ZULI_ENUM_WORDS(PointerShape, "dot", "spotlight", "ring", "arrow", "highlighter")

enum class NoteShape : std::uint8_t { Sticky, Bubble, Outline, Marker };
ZULI_ENUM_WORDS(NoteShape, "sticky", "bubble", "outline", "marker")

// How the overlay marks the pointer. Its colour is also the default ink
// colour, its size sets the line width of every ink mark.
struct PointerStyle {
  PointerShape shape = PointerShape::Dot;
  InkColor color = InkColor::Red;
  MarkSize size = MarkSize::M;
  bool shown = false;
  bool operator==(const PointerStyle&) const = default;
};
ZULI_RECORD(PointerStyle, shape, color, size, shown)

// How the presenter note is drawn.
struct NoteStyle {
  NoteShape shape = NoteShape::Sticky;
  MarkSize size = MarkSize::M;
  bool operator==(const NoteStyle&) const = default;
};
ZULI_RECORD(NoteStyle, shape, size)

// The phone's presenter settings; answered with "presenter_layer".
struct Presenter {
  bool on = false;
  bool blank = false;
  PointerStyle pointer;
  NoteStyle note;
  bool operator==(const Presenter&) const = default;
};
ZULI_RECORD(Presenter, on, blank, pointer, note)

// The presenter note's text, replacing an earlier one.
struct PresenterNote {
  std::string text;
  bool operator==(const PresenterNote&) const = default;
};
ZULI_RECORD(PresenterNote, text)

// Removes the note and every ink mark.
struct PresenterClear {
  bool operator==(const PresenterClear&) const = default;
};
ZULI_RECORD(PresenterClear)

// The desktop's answer to each "presenter".
struct PresenterLayer {
  bool shown = false;
  bool blank = false;
  bool operator==(const PresenterLayer&) const = default;
};
ZULI_RECORD(PresenterLayer, shown, blank)

// Draw mode and the scale of the ink window (the overlay clamps it to 0.5..2).
struct DrawMode {
  bool on = false;
  double scale = 1;
  bool operator==(const DrawMode&) const = default;
};
ZULI_RECORD(DrawMode, on, scale)

// One step of a free-hand stroke ("ink", and "slide_ink" through SlideInk).
// The list of points is as long as the frame allows; the overlay keeps at
// most the first 2048 points of a stroke.
struct Ink {
  std::uint32_t stroke = 0;
  StrokePhase phase = StrokePhase::Start;
  std::vector<Point> points;
  bool operator==(const Ink&) const = default;
};
ZULI_RECORD(Ink, stroke, phase, points)

// One shape mark at the pointer.
struct InkShape {
  InkShapeKind shape = InkShapeKind::Circle;
  PenColor color = PenColor::Pointer;
  PenSize size = PenSize::M;
  bool operator==(const InkShape&) const = default;
};
ZULI_RECORD(InkShape, shape, color, size)

// Removes the latest ink mark.
struct InkUndo {
  bool operator==(const InkUndo&) const = default;
};
ZULI_RECORD(InkUndo)

// The pen colour of the strokes and slide shapes drawn afterwards.
struct DrawPen {
  InkColor color = InkColor::Red;
  bool operator==(const DrawPen&) const = default;
};
ZULI_RECORD(DrawPen, color)

}  // namespace zuli::protocol
