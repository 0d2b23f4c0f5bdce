/*
 * Runs one tick of the presenter layer. layer_step works out from the presenter state whether the
 * layer shows, places and sizes its window on a display, and sends the pointer, note and ink to
 * the page through the desk. It also tells the phone through the sink about visibility and slide
 * screens. layer_ticker repeats it on its own thread and keeps all memory between ticks in one
 * LayerTickState. The presenter lock is held only in short sections and released around desk calls
 * and note clearing, so anything read before a desk query is checked again afterwards.
 */
#include "layer/layer_step.hpp"

#include <algorithm>
#include <cmath>

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "layer/layer_placement.hpp"
#include "layer/presenter_note.hpp"
#include "message_sink/message_sink.hpp"
#include "message_sink/relay_sink.hpp"
#include "protocol/message.hpp"
#include "util/log.hpp"
#include "util/saturate.hpp"

namespace zuli {
namespace {

constexpr std::string_view kTarget = "zuli_desktop_lib::layer";

json::Value pointer_style_value(const protocol::PointerStyle& p) {
  return json::Value::object({{"shape", protocol::enum_word(p.shape)},
                              {"color", protocol::enum_word(p.color)},
                              {"size", protocol::enum_word(p.size)},
                              {"shown", p.shown}});
}

void send_slide_screens(MessageSink& sink, SlideScreenSlot slot) {
  // The phone gets the clamped count and current index, and the log lines report the same clamped
  // values.
  const ClampedScreens screens = clamp_screens(slot);
  sink.queue_message(protocol::SlideScreens{.count = screens.count, .current = screens.current});
}

void set_slide_screen(PresenterState& s, const LayerPlacement& placement) {
  s.slide_screen = placement.screen;
  // Clearing screen_moved stops watch_show from watching until the phone moves slide drawing
  // again.
  s.screen_moved = false;
  s.slide_screen_slot = placement.slot;
}

// A4: the displays changed while slide drawing uses a slide screen.
void on_displays_changed(LayerTickState& tick, LayerDesk& desk, Core& core, MessageSink& sink) {
  // Reads the taken rectangle under the lock, then releases it. If that exact rectangle is still
  // listed, only its slot changes: displays reordered from [A,B] to [B,A] with A taken give slot
  // {1, 2}. Otherwise a new placement is chosen.
  Guarded<PresenterState>& presenter = *core.presenter;
  std::optional<ScreenRect> taken;
  {
    std::lock_guard guard(presenter.lock);
    if (drawing_on_slide_screen(presenter.value)) taken = presenter.value.slide_screen->rect;
  }
  if (!taken) return;
  SlideScreenSlot slot;
  const auto same = std::find_if(tick.displays.begin(), tick.displays.end(),
                                 [&](const LayerDisplay& d) { return d.rect() == *taken; });
  if (same != tick.displays.end()) {
    slot = {static_cast<std::uint64_t>(same - tick.displays.begin()), tick.displays.size()};
    std::lock_guard guard(presenter.lock);
    presenter.value.slide_screen_slot = slot;
  } else {
    // place_layer_window queries the desk without the lock, so slide drawing is checked again
    // before the note is cleared and the screen replaced.
    const std::optional<LayerPlacement> placement = place_layer_window(desk);
    if (!placement) return;
    {
      std::lock_guard guard(presenter.lock);
      if (!drawing_on_slide_screen(presenter.value)) return;
    }
    // clear_presenter_note takes the guarded presenter itself, so it runs between lock sections
    // and not inside one.
    clear_presenter_note(presenter, ClearReason::Display);
    std::lock_guard guard(presenter.lock);
    set_slide_screen(presenter.value, *placement);
    slot = placement->slot;
  }
  const ClampedScreens screens = clamp_screens(slot);
  log::info(kTarget, "event=slide_screens reason=displays count={} current={}", screens.count,
            screens.current);
  send_slide_screens(sink, slot);
}

// B: after the phone moved slide drawing to another display, a show that
// covered a display and then went away brings slide drawing back.
void watch_show(LayerTickState& tick, LayerDesk& desk, Core& core, MessageSink& sink) {
  Guarded<PresenterState>& presenter = *core.presenter;
  // Watching happens only while the phone has moved slide drawing and drawing is still on the
  // slide screen.
  auto watching = [](const PresenterState& s) {
    return s.screen_moved && drawing_on_slide_screen(s);
  };
  {
    std::lock_guard guard(presenter.lock);
    if (!watching(presenter.value)) return;
  }
  const std::vector<ScreenRect> candidates = desk.window_rects();
  const std::vector<ScreenRect> rects = display_rects(tick.displays);
  // A show counts as running when any candidate window covers any current display within one
  // pixel.
  const bool running = std::any_of(candidates.begin(), candidates.end(), [&](const ScreenRect& c) {
    return std::any_of(rects.begin(), rects.end(),
                       [&](const ScreenRect& r) { return within_one_pixel(c, r); });
  });
  ScreenRect taken;
  {
    std::lock_guard guard(presenter.lock);
    PresenterState& s = presenter.value;
    // Checked again because the lock was released for the desk query.
    if (!watching(s)) return;
    // Seeing a show only sets show_seen. The reset happens on a later check, when no candidate
    // covers a display anymore.
    if (running) {
      s.show_seen = true;
      return;
    }
    if (!s.show_seen) return;
    taken = s.slide_screen->rect;
  }
  const std::optional<LayerPlacement> placement = place_layer_window(desk);
  if (!placement) return;
  {
    std::lock_guard guard(presenter.lock);
    if (!watching(presenter.value)) return;
  }
  // The note survives when the new placement is the display already taken, and is cleared
  // otherwise.
  if (placement->screen.rect != taken) clear_presenter_note(presenter, ClearReason::Display);
  {
    std::lock_guard guard(presenter.lock);
    set_slide_screen(presenter.value, *placement);
  }
  const ClampedScreens screens = clamp_screens(placement->slot);
  log::info(log::kCommandsTarget, "event=slide_screen_reset reason={} count={} current={}",
            "show_gone", screens.count, screens.current);
  send_slide_screens(sink, placement->slot);
}

std::optional<std::size_t> display_index(const std::vector<LayerDisplay>& displays,
                                         const LayerDisplay& display) {
  // Matches on all five numbers, scale included.
  const auto it = std::find(displays.begin(), displays.end(), display);
  if (it == displays.end()) return std::nullopt;
  return static_cast<std::size_t>(it - displays.begin());
}

}  // namespace

std::string_view layer_off_word(LayerOffReason reason) {
  switch (reason) {
    case LayerOffReason::Off:
      return "off";
    case LayerOffReason::Quiet:
      return "quiet";
    case LayerOffReason::ControlOff:
      return "control_off";
  }
  // Reached only for a value outside the listed enumerators.
  return "off";
}

bool LayerView::operator==(const LayerView& other) const {
  if (shown != other.shown) return false;
  // Hidden views compare by reason alone, and shown views by blank and pointer. A change in an
  // ignored field therefore sends no new layer-state event.
  if (!shown) return reason == other.reason;
  return blank == other.blank && pointer == other.pointer;
}

LayerView compute_layer_view(const PresenterState& state, Clock::Mono now, bool control_on) {
  if (!state.presenter_at || !state.presenter.on) return LayerView::hidden(LayerOffReason::Off);
  const Clock::Mono at = *state.presenter_at;
  // A presenter_at later than now counts as no time elapsed, rather than a negative span.
  const auto elapsed = now > at ? now - at : Clock::Mono::duration::zero();
  // The order of checks decides the reported reason: off first, then quiet, then control off.
  if (elapsed > kPresenterQuiet) return LayerView::hidden(LayerOffReason::Quiet);
  if (!control_on) return LayerView::hidden(LayerOffReason::ControlOff);
  return LayerView::showing(state.presenter.blank, state.presenter.pointer);
}

json::Value layer_state_value(const LayerView& view) {
  protocol::PointerStyle pointer = view.pointer;
  // A hidden view sends a default pointer style with shown set to true, and blank is forced to
  // false.
  if (!view.shown) pointer = protocol::PointerStyle{.shown = true};
  return json::Value::object({{"shown", view.shown},
                              {"blank", view.shown && view.blank},
                              {"pointer", pointer_style_value(pointer)}});
}

void layer_pointer_and_screens(LayerTickState& tick, LayerDesk& desk, Core& core, MessageSink& sink,
                               bool blank, Clock::Mono now) {
  Guarded<PresenterState>& presenter = *core.presenter;

  // A. The displays, at most once a second; B. the show watch after each check.
  bool checked = false;
  // The first read after a reset stores the list without comparing it, so on_displays_changed does
  // not run for it.
  if (!tick.displays_checked_at) {
    tick.displays = desk.monitor_rects();
    tick.displays_checked_at = now;
    checked = true;
  } else if (now > *tick.displays_checked_at &&
             now - *tick.displays_checked_at >= std::chrono::seconds(1)) {
    std::vector<LayerDisplay> fresh = desk.monitor_rects();
    const bool changed = fresh != tick.displays;
    tick.displays = std::move(fresh);
    tick.displays_checked_at = now;
    if (changed) on_displays_changed(tick, desk, core, sink);
    checked = true;
  }
  // watch_show runs after every display read, the first one included, and is skipped between
  // reads.
  if (checked) watch_show(tick, desk, core, sink);

  // C. The pointer.
  const std::optional<DeskPointer> pointer = desk.pointer_position();
  // Without a pointer nothing below runs: the window stays where it was and no pointer event is
  // sent.
  if (!pointer) return;
  std::optional<std::size_t> held;
  // While blank, the layer stays on the display it was placed on, as long as that exact display is
  // still listed, whatever the pointer does.
  if (blank && tick.placed_display) held = display_index(tick.displays, *tick.placed_display);
  std::optional<ScreenRect> slide_screen;
  {
    std::lock_guard guard(presenter.lock);
    if (drawing_on_slide_screen(presenter.value)) slide_screen = presenter.value.slide_screen->rect;
  }
  auto by_pointer = [&]() -> std::optional<std::size_t> {
    if (held) return held;
    const std::vector<ScreenRect> rects = display_rects(tick.displays);
    return monitor_at_point(pointer->x, pointer->y, rects);
  };
  std::optional<std::size_t> target;
  bool had_slide_screen = false;
  // A listed slide screen takes the layer there. If its rectangle has left the list, the pointer
  // decides instead.
  if (slide_screen) {
    tick.last_slide_screen = slide_screen;
    const auto it = std::find_if(tick.displays.begin(), tick.displays.end(),
                                 [&](const LayerDisplay& d) { return d.rect() == *slide_screen; });
    target = it != tick.displays.end()
                 ? std::optional<std::size_t>(static_cast<std::size_t>(it - tick.displays.begin()))
                 : by_pointer();
  } else {
    // had_slide_screen marks the tick on which slide drawing stopped, so the move that follows
    // does not clear the note.
    had_slide_screen = tick.last_slide_screen.has_value();
    tick.last_slide_screen.reset();
    target = by_pointer();
  }
  if (!target) return;
  // Copied, because tick.placed_display is overwritten below.
  const LayerDisplay display = tick.displays[*target];

  if (tick.placed_display != display) {
    // The note is cleared only when the pointer moves the layer from one display to another. It is
    // kept on the first placement and while a slide screen drives the move or has just stopped
    // doing so.
    if (tick.placed_display && !slide_screen && !had_slide_screen)
      clear_presenter_note(presenter, ClearReason::Display);
    // Saturating conversions clamp out-of-range coordinates instead of overflowing.
    desk.set_layer_position(saturating_i32(display.x), saturating_i32(display.y));
    desk.set_layer_size(saturating_u32(display.width), saturating_u32(display.height));
    tick.placed_display = display;
    // Forces the pointer to be sent again on the new display, even when its logical coordinates
    // are unchanged.
    tick.pointer_sent.reset();
  }

  // Logical coordinates relative to the display's top-left corner. For a display at x = 1920 with
  // scale 2, a pointer at x = 2120 gives 100.
  const PointerOnLayer on_layer{(pointer->x - display.x) / display.scale,
                                (pointer->y - display.y) / display.scale,
                                display.width / display.scale, display.height / display.scale};
  {
    std::lock_guard guard(presenter.lock);
    presenter.value.pointer_on_layer = on_layer;
  }
  const LayerPoint point{on_layer.x, on_layer.y};
  // Sent only when the logical point changes.
  if (tick.pointer_sent != point) {
    desk.emit("layer-pointer",
              json::Value::object({{"x", finite_number(point.x)}, {"y", finite_number(point.y)}}));
    tick.pointer_sent = point;
  }
}

std::optional<InkSnapshot> take_ink_snapshot(const std::optional<LayerTickState::SentInk>& last,
                                             const InkState& ink,
                                             const std::optional<InkWindow>& window,
                                             std::vector<Mark>& spare) {
  // Four outcomes. A first send or a new marks revision sends the full list. A new ink revision
  // alone sends only the open stroke's points. A new window alone sends just the window. Nothing
  // changed gives none.
  InkSnapshot snapshot{.window = window, .marks = std::nullopt, .open = std::nullopt};
  if (!last || last->marks_revision != ink.marks_revision) {
    // Copies into the reused buffer. The caller moves the list back into spare after emitting it.
    spare = ink.marks;  // assigns into the strokes' existing point buffers
    snapshot.marks = std::move(spare);
  } else if (last->ink_revision != ink.ink_revision) {
    // The open stroke is sent only if its index is in range and names an InkStroke. Otherwise the
    // event carries only the window.
    if (ink.open_stroke && ink.open_stroke->index < ink.marks.size())
      if (const auto* stroke = std::get_if<InkStroke>(&ink.marks[ink.open_stroke->index]))
        snapshot.open = InkSnapshot::Open{ink.open_stroke->index, stroke->points};
  } else if (last->window == window) {
    return std::nullopt;
  }
  return snapshot;
}

std::optional<InkSnapshot> take_ink_snapshot(const std::optional<LayerTickState::SentInk>& last,
                                             const InkState& ink,
                                             const std::optional<InkWindow>& window) {
  std::vector<Mark> spare;
  return take_ink_snapshot(last, ink, window, spare);
}

json::Value ink_event_value(const InkSnapshot& snapshot) {
  // The window is null when no draw-mode window is active.
  json::Value window(nullptr);
  if (snapshot.window)
    window = json::Value::object({{"x", finite_number(snapshot.window->x)},
                                  {"y", finite_number(snapshot.window->y)},
                                  {"d", finite_number(snapshot.window->d)}});
  json::Value event = json::Value::object({{"window", std::move(window)}});
  // marks and open are exclusive, and a full list takes precedence.
  if (snapshot.marks) {
    json::Array marks;
    marks.reserve(snapshot.marks->size());
    for (const Mark& mark : *snapshot.marks) marks.push_back(mark_value(mark));
    event.set("marks", json::Value(std::move(marks)));
  } else if (snapshot.open) {
    event.set("open", json::Value::object({{"index", json::Value(snapshot.open->index)},
                                           {"points", points_value(snapshot.open->points)}}));
  }
  return event;
}

void layer_step(LayerTickState& tick, LayerDesk& desk, Core& core, MessageSink& sink,
                Clock::Mono now) {
  Guarded<PresenterState>& presenter = *core.presenter;
  // Either remote control or presentation counts as control being on.
  const bool control_on = core.remote_control_on.load() || core.presentation_on.load();
  LayerView view;
  {
    std::lock_guard guard(presenter.lock);
    view = compute_layer_view(presenter.value, now, control_on);
  }

  // On a change of view only: a page event, a message to the phone and a log line.
  if (view != tick.last_view) {
    desk.emit("layer-state", layer_state_value(view));
    sink.queue_message(
        protocol::PresenterLayer{.shown = view.shown, .blank = view.shown && view.blank});
    if (!view.shown) {
      log::info(kTarget, "event=presenter_layer shown=false reason={}",
                layer_off_word(view.reason));
      // Hides the window only if it was shown. The resets make the next show read the displays at
      // once, place the window again and resend the pointer.
      if (tick.last_view.shown) desk.hide_layer();
      tick.placed_display.reset();
      tick.displays_checked_at.reset();
      tick.pointer_sent.reset();
      std::lock_guard guard(presenter.lock);
      presenter.value.pointer_on_layer.reset();
    } else {
      log::info(kTarget,
                "event=presenter_layer shown=true reason=on blank={} pointer={} pointer_shown={}",
                view.blank, protocol::enum_word(view.pointer.shape), view.pointer.shown);
      if (!tick.last_view.shown) {
        // Placed first, then shown.
        layer_pointer_and_screens(tick, desk, core, sink, view.blank, now);
        desk.show_layer();
      }
    }
    tick.last_view = view;
  }

  const bool shown = tick.last_view.shown;
  if (shown) layer_pointer_and_screens(tick, desk, core, sink, tick.last_view.blank, now);

  // The note: taken away while hidden, shown where the pointer was last sent.
  bool send_note = false;
  std::optional<NoteView> note_view;
  {
    std::lock_guard guard(presenter.lock);
    PresenterState& s = presenter.value;
    // While hidden, the note is dropped.
    if (!shown && s.note) {
      s.note.reset();
      log::info(kTarget, "event=presenter_note_cleared reason=hidden");
    }
    // The note with this serial is already shown, so nothing is sent.
    if (s.note && tick.note_shown && tick.note_serial_shown == s.note_serial) {
      // Already on the page.
    } else if (s.note && s.presenter_at && tick.pointer_sent) {
      note_view = NoteView{.text = *s.note,
                           .x = tick.pointer_sent->x,
                           .y = tick.pointer_sent->y,
                           .shape = s.presenter.note.shape,
                           .size = s.presenter.note.size,
                           .color = s.presenter.pointer.color};
      tick.note_shown = true;
      tick.note_serial_shown = s.note_serial;
      send_note = true;
    } else if (tick.note_shown) {
      tick.note_shown = false;
      send_note = true;
    }
  }
  if (send_note) show_layer_note(desk, note_view);

  // While hidden both drawing switches stay off and the ink stays empty. The
  // ink event is built from a copy after the lock is released, and not at all
  // while the page has not yet taken the previous one: the next step sends
  // what changed meanwhile.
  const bool ink_busy = desk.ink_busy();
  std::optional<InkSnapshot> ink_snapshot;
  bool slide_draw_on = false;
  {
    std::lock_guard guard(presenter.lock);
    PresenterState& s = presenter.value;
    if (!shown) {
      set_slide_draw(s.ink, false);
      set_draw_mode(s.ink, 1.0, false);
      s.screen_moved = false;
      clear_ink(s.ink, ClearReason::Hidden);
    }
    close_idle_stroke(s.ink, now);

    // While the page is busy, last_ink is not updated. The next snapshot then compares against
    // what was actually sent and covers everything changed meanwhile.
    if (!ink_busy) {
      std::optional<InkWindow> window;
      if (s.pointer_on_layer && s.ink.draw_mode_on && !s.ink.slide_draw_on)
        window = InkWindow{s.pointer_on_layer->x, s.pointer_on_layer->y,
                           s.pointer_on_layer->height * 0.2 * s.ink.draw_scale};
      ink_snapshot = take_ink_snapshot(tick.last_ink, s.ink, window, tick.spare_marks);
      // Recorded even when the snapshot is none, because an empty result already means nothing
      // changed.
      tick.last_ink = LayerTickState::SentInk{window, s.ink.ink_revision, s.ink.marks_revision};
    }
    slide_draw_on = s.ink.slide_draw_on;
  }
  if (ink_snapshot) {
    desk.emit_ink(ink_event_value(*ink_snapshot));
    // The sent list goes back to spare_marks, so its point buffers are reused on the next full
    // copy.
    if (ink_snapshot->marks) tick.spare_marks = std::move(*ink_snapshot->marks);
  }

  // The tray line is switched only when slide drawing changes.
  if (slide_draw_on != tick.tray_viewing) {
    tick.tray_viewing = slide_draw_on;
    desk.set_screen_viewing(slide_draw_on);
  }
}

void layer_ticker(std::weak_ptr<Core> weak_core, std::shared_ptr<LayerDesk> desk,
                  std::shared_ptr<const Clock> clock, std::stop_token stop) {
  LayerTickState tick;
  while (!stop.stop_requested()) {
    {
      // The core is held only for one step. Once it is gone the ticker ends, and no strong
      // reference is kept while sleeping.
      const std::shared_ptr<Core> core = weak_core.lock();
      if (!core) return;
      RelaySink sink(*core);
      layer_step(tick, *desk, *core, sink, clock->now());
    }
    // The interval depends on whether the layer is shown.
    clock->sleep_for(tick.last_view.shown ? kShownTick : kHiddenTick);
  }
}

}  // namespace zuli
