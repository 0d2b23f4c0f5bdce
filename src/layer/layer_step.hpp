// The presenter layer's step, run by the thread "presenter-layer" every 16 ms
// while the layer is shown and every 200 ms while it is hidden. A step decides
// the layer's view from the phone's last presenter message, shows or hides
// the window, tells the page and the phone only what changed, keeps the window
// on its display and the pointer on the page (the pointer tick), watches the
// displays and a running show for slide drawing, and sends the note, the ink
// and the tray's screen-viewing line when they changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "ink/ink.hpp"
#include "layer/layer_desk.hpp"
#include "presenter/presenter_state.hpp"
#include "protocol/records_presenter.hpp"
#include "util/clock.hpp"

namespace zuli {

struct Core;
class MessageSink;

enum class LayerOffReason : std::uint8_t { Off, Quiet, ControlOff };
std::string_view layer_off_word(LayerOffReason reason);

// The layer shown (blank or not, with a pointer style) or hidden for a reason.
struct LayerView {
  bool shown = false;
  bool blank = false;
  protocol::PointerStyle pointer;
  LayerOffReason reason = LayerOffReason::Off;

  static LayerView hidden(LayerOffReason why) { return {false, false, {}, why}; }
  static LayerView showing(bool blank, protocol::PointerStyle pointer) {
    return {true, blank, pointer, LayerOffReason::Off};
  }
  // Hidden views compare by reason, shown ones by blank and pointer style.
  bool operator==(const LayerView& other) const;
};

// The view of the stored presenter message at `now`.
LayerView compute_layer_view(const PresenterState& state, Clock::Mono now, bool control_on);
// The "layer-state" payload of a view.
json::Value layer_state_value(const LayerView& view);

// The ink window: centred on the pointer, `d` across, in logical pixels.
struct InkWindow {
  double x = 0;
  double y = 0;
  double d = 0;
  bool operator==(const InkWindow&) const = default;
};

struct LayerPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LayerPoint&) const = default;
};

// What the thread keeps between steps; it alone uses it.
struct LayerTickState {
  LayerView last_view = LayerView::hidden(LayerOffReason::Off);
  bool tray_viewing = false;
  // The ink last sent: never (none), then the window with both revisions.
  struct SentInk {
    std::optional<InkWindow> window;
    std::uint64_t ink_revision = 0;
    std::uint64_t marks_revision = 0;
  };
  std::optional<SentInk> last_ink;
  std::vector<Mark> spare_marks;  // the last copy of the marks, for the next one
  bool note_shown = false;
  std::uint64_t note_serial_shown = 0;
  // The pointer tick's fields.
  std::optional<LayerDisplay> placed_display;
  std::optional<LayerPoint> pointer_sent;
  std::optional<ScreenRect> last_slide_screen;
  std::vector<LayerDisplay> displays;
  std::optional<Clock::Mono> displays_checked_at;
};

// The ink the page is to receive, copied under the presenter lock so that the
// event is built once the lock is released. The page takes either every mark
// or the points of one stroke, so the marks are copied only when a mark
// changed and otherwise at most the open stroke's points.
struct InkSnapshot {
  std::optional<InkWindow> window;
  std::optional<std::vector<Mark>> marks;
  struct Open {
    std::size_t index = 0;
    std::vector<InkPoint> points;
  };
  std::optional<Open> open;
};

// What changed since the ink last sent (call with the presenter lock held);
// nothing when nothing did. The marks are copied into `spare` (the marks of
// an earlier snapshot, whose memory is reused), which then moves into the
// snapshot; `spare` is left alone when the marks are not copied.
std::optional<InkSnapshot> take_ink_snapshot(const std::optional<LayerTickState::SentInk>& last,
                                             const InkState& ink,
                                             const std::optional<InkWindow>& window,
                                             std::vector<Mark>& spare);
std::optional<InkSnapshot> take_ink_snapshot(const std::optional<LayerTickState::SentInk>& last,
                                             const InkState& ink,
                                             const std::optional<InkWindow>& window);
// The "layer-ink" payload of a snapshot.
json::Value ink_event_value(const InkSnapshot& snapshot);

// One step at `now`; messages for the phone go to `sink`.
void layer_step(LayerTickState& tick, LayerDesk& desk, Core& core, MessageSink& sink,
                Clock::Mono now);

// The pointer tick, run while the layer is shown: the display check (at most
// once a second), the show watch after a slide_screen_next, and the pointer.
void layer_pointer_and_screens(LayerTickState& tick, LayerDesk& desk, Core& core, MessageSink& sink,
                               bool blank, Clock::Mono now);

inline constexpr std::chrono::milliseconds kShownTick{16};
inline constexpr std::chrono::milliseconds kHiddenTick{200};

// Body of the thread "presenter-layer": a step, then a sleep of 16 ms while the
// layer is shown or 200 ms while it is hidden, on `clock`. Ends once Core is
// gone or a stop was requested (checked before each step).
void layer_ticker(std::weak_ptr<Core> core, std::shared_ptr<LayerDesk> desk,
                  std::shared_ptr<const Clock> clock, std::stop_token stop = {});

}  // namespace zuli
