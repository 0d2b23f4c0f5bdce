// PresenterState: what the phone asked of the presenter layer and what the
// layer found out, behind the one `presenter` lock of Core. The phone-message
// dispatcher, the core loop's slide-screen handling, sign-out and the
// "presenter-layer" thread share it; none of them holds the lock while it
// emits a window event, operates a window, queues a message or asks the shell
// about displays.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ink/ink.hpp"
#include "protocol/records_presenter.hpp"
#include "util/clock.hpp"

namespace zuli {

// The pointer relative to the layer window's top-left corner and the window's
// size, in logical pixels.
struct PointerOnLayer {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PointerOnLayer&) const = default;
};

// A rectangle of the desktop in physical pixels.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The display chosen for slide drawing: its rectangle in physical pixels and
// its size in logical pixels.
struct SlideScreen {
  ScreenRect rect;
  double logical_width = 0;
  double logical_height = 0;
  bool operator==(const SlideScreen&) const = default;
};

// The slide screen's place in the display list.
struct SlideScreenSlot {
  std::uint64_t index = 0;
  std::uint64_t count = 0;
  bool operator==(const SlideScreenSlot&) const = default;
};

struct PresenterState {
  // Written only by the layer's pointer tick; none while the layer is hidden.
  std::optional<PointerOnLayer> pointer_on_layer;
  std::optional<SlideScreen> slide_screen;
  std::optional<SlideScreenSlot> slide_screen_slot;
  InkState ink;
  std::optional<std::string> note;
  std::uint64_t note_serial = 0;
  // The last presenter message and when it arrived (none before the first).
  protocol::Presenter presenter;
  std::optional<Clock::Mono> presenter_at;
  // The phone moved slide drawing to another display (slide_screen_next).
  bool screen_moved = false;
  // A full-screen window was seen on a display while screen_moved was set.
  bool show_seen = false;
};

// A presenter message counts for this long after it arrived; exactly this old
// it still counts.
inline constexpr std::chrono::seconds kPresenterQuiet{6};

// Whether the layer is shown by the stored presenter message at `now`, given
// whether the phone may control the desktop (mouse control or a remote view).
bool presenter_shown(const PresenterState& state, Clock::Mono now, bool control_on);

// The numbers sent to the phone in slide_screens: the count limited to 1..64
// and the index to count - 1.
struct ClampedScreens {
  std::uint32_t count = 1;
  std::uint32_t current = 0;
  bool operator==(const ClampedScreens&) const = default;
};
ClampedScreens clamp_screens(SlideScreenSlot slot);

// Slide drawing is on and the layer sits on a slide screen.
inline bool drawing_on_slide_screen(const PresenterState& s) {
  return s.slide_screen.has_value() && s.ink.slide_draw_on;
}

}  // namespace zuli
