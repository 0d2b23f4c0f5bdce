#include "remote_access/input/away_input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/core.hpp"
#include "input_clock/input_clock.hpp"
#include "message_sink/message_sink.hpp"
#include "platform/platform.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "protocol/away_input_kind.hpp"
#include "protocol/message.hpp"
#include "remote_access/input_summary/away_input_summary.hpp"
#include "remote_access/window_do/window_do.hpp"
#include "remote_control/remote_control.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"
#include "utterance/current_utterance.hpp"
#include "utterance/flatten_line_breaks.hpp"

namespace zuli {
namespace {

using namespace std::chrono_literals;
using protocol::AwayInputReason;
using protocol::WindowReason;
using T = protocol::MessageType;

constexpr std::string_view kTarget = "zuli_desktop_lib::remote_access::input";
constexpr auto kPointerPause = 30ms;
constexpr auto kTypingPoll = 25ms;
constexpr std::uint32_t kDragMinMs = 100;
constexpr std::uint32_t kDragMaxMs = 3000;
constexpr std::uint32_t kDragMovesPerSecond = 60;

// Rounded half away from zero into 32 bits, saturating; not a number gives 0.
std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

std::optional<std::int32_t> map_axis(double start, double length, double fraction) {
  if (!std::isfinite(start) || !std::isfinite(length) || length < 1) return std::nullopt;
  if (std::isnan(fraction) || fraction < 0 || fraction > 1) return std::nullopt;
  const double low = std::round(start);
  const double high = std::max(std::round(start + length) - 1, low);
  return round_to_i32(std::clamp(std::round(start + fraction * length), low, high));
}

// Unicode scalar values of well-formed UTF-8: every byte that does not
// continue a sequence starts one.
std::uint64_t scalar_count(std::string_view text) {
  return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

InputAction at(InputKind kind, DesktopPixel pixel) {
  InputAction action = InputAction::of(kind);
  action.a = pixel.x;
  action.b = pixel.y;
  return action;
}

// How a key, text or window request ended: the outcome word and, unless it
// is "ok", the reason the phone is given.
template <typename Reason>
struct Answered {
  std::string_view outcome;
  std::optional<Reason> reason;
};

struct ScrollCarry {
  Clock::Mono received{};
  std::uint32_t display = 0;
  DesktopPixel point;
  double dx = 0;
  double dy = 0;
};

}  // namespace

std::optional<DesktopPixel> map_point_to_display(const std::vector<DisplayRect>& rects,
                                                 std::uint32_t display, double x, double y) {
  if (display >= rects.size()) return std::nullopt;
  const DisplayRect& rect = rects[display];
  auto px = map_axis(rect.left, rect.width, x);
  auto py = map_axis(rect.top, rect.height, y);
  if (!px || !py) return std::nullopt;
  return DesktopPixel{*px, *py};
}

std::expected<void, ViewRefusal> check_view_for_input(const AppHost& host, std::string_view view_id,
                                                      Clock::Mono received) {
  if (!host.remote_access_active()) return std::unexpected(ViewRefusal{"not_open", false});
  if (host.desktop_locked()) return std::unexpected(ViewRefusal{"locked", true});
  if (!host.view_open(view_id)) return std::unexpected(ViewRefusal{"not_open", false});
  if (!host.touch_open_view(view_id, received))
    return std::unexpected(ViewRefusal{"not_open", false});
  return {};
}

struct AwayInputWorker::State {
  explicit State(AwayInputEnv e) : env(std::move(e)) {}

  AwayInputEnv env;
  std::optional<ScrollCarry> carry;
  SavedPlacements placements;
  // The Core while a request is handled.
  std::shared_ptr<Core> held;

  Core& core() { return *held; }
  const Clock& clock() { return *env.clock; }
  Clock::Mono now() { return env.clock->now(); }

  std::chrono::nanoseconds age(Clock::Mono received) {
    return std::max(now() - received, Clock::Mono::duration::zero());
  }

  void sleep(std::chrono::nanoseconds duration) { env.clock->sleep_for(duration); }

  // A button held down for mouse control is let go before the phone points.
  void release_held_pointer() {
    if (core().pointer_smoothing && core().pointer_smoothing->button_held.load())
      core().pointer_smoothing->reset_remote_pointer();
  }

  // One platform action; pointer moves, clicks and button actions raise both
  // input instants, anything else (the wheel) only the synthetic one.
  bool inject_pointer_step(const InputAction& action) {
    if (!core().platform || core().platform->send_input(action)) return false;
    if (action.kind == InputKind::Scroll)
      core().input_clock->raise_synthetic_input(now());
    else
      core().input_clock->note_remote_input(now());
    return true;
  }

  // Waits while dictated text is being typed, at most until 2.5 s after the
  // request arrived.
  bool wait_for_typing_idle(Clock::Mono received) {
    const Clock::Mono deadline = received + kKeyRequestAge;
    for (;;) {
      const Clock::Mono at = now();
      bool busy = false;
      {
        std::lock_guard guard(core().utterance.lock);
        busy = still_typing(core().utterance.value, at);
      }
      if (!busy) return true;
      if (at >= deadline) return false;
      sleep(std::min<std::chrono::nanoseconds>(kTypingPoll, deadline - at));
    }
  }

  // The view checks again after waiting for typing; the view is not touched.
  std::optional<ViewRefusal> view_gone_meanwhile(std::string_view view_id) {
    if (!env.host->remote_access_active()) return ViewRefusal{"not_open", false};
    if (env.host->desktop_locked()) return ViewRefusal{"locked", true};
    if (!env.host->view_open(view_id)) return ViewRefusal{"not_open", false};
    return std::nullopt;
  }

  std::string_view tap(const protocol::AwayTap& r, Clock::Mono received) {
    if (age(received) >= kPointerRequestAge) return "stale";
    if (auto ok = check_view_for_input(*env.host, r.view_id, received); !ok)
      return ok.error().outcome;
    auto pixel = map_point_to_display(env.host->current_display_rects(), r.display, r.x, r.y);
    if (!pixel) return "no_point";
    release_held_pointer();
    if (!inject_pointer_step(at(InputKind::MoveTo, *pixel))) return "not_applied";
    sleep(kPointerPause);
    const InputKind click = r.kind == protocol::TapKind::Double  ? InputKind::DoubleClick
                            : r.kind == protocol::TapKind::Right ? InputKind::RightClick
                                                                 : InputKind::Click;
    return inject_pointer_step(InputAction::of(click)) ? "ok" : "not_applied";
  }

  std::string_view drag(const protocol::AwayDrag& r, Clock::Mono received) {
    if (age(received) >= kPointerRequestAge) return "stale";
    if (auto ok = check_view_for_input(*env.host, r.view_id, received); !ok)
      return ok.error().outcome;
    const auto rects = env.host->current_display_rects();
    auto start = map_point_to_display(rects, r.display, r.x0, r.y0);
    auto end = map_point_to_display(rects, r.display, r.x1, r.y1);
    if (!start || !end) return "no_point";
    release_held_pointer();
    if (!inject_pointer_step(at(InputKind::MoveTo, *start))) return "not_applied";
    sleep(kPointerPause);
    if (!inject_pointer_step(at(InputKind::DragPress, *start))) return "not_applied";

    // The duration is clamped before it is turned into steps.
    const std::uint64_t ms = std::clamp(r.ms, kDragMinMs, kDragMaxMs);
    const std::uint64_t steps = (ms * kDragMovesPerSecond + 999) / 1000;
    const std::chrono::nanoseconds interval{static_cast<std::int64_t>(ms * 1'000'000 / steps)};
    DesktopPixel last = *start;
    bool moved = true;
    for (std::uint64_t i = 1; i <= steps; ++i) {
      sleep(interval);
      const double f = static_cast<double>(i) / static_cast<double>(steps);
      last = i == steps ? *end
                        : DesktopPixel{round_to_i32(start->x + f * (double(end->x) - start->x)),
                                       round_to_i32(start->y + f * (double(end->y) - start->y))};
      if (!inject_pointer_step(at(InputKind::DragTo, last))) {
        moved = false;
        break;
      }
    }
    // The button goes up whatever became of the moves.
    const bool released = inject_pointer_step(at(InputKind::DragRelease, last));
    return moved && released ? "ok" : "not_applied";
  }

  std::string_view point(const protocol::AwayPoint& r, Clock::Mono received) {
    if (age(received) >= kPointerRequestAge) return "stale";
    if (auto ok = check_view_for_input(*env.host, r.view_id, received); !ok)
      return ok.error().outcome;
    auto pixel = map_point_to_display(env.host->current_display_rects(), r.display, r.x, r.y);
    if (!pixel) return "no_point";
    release_held_pointer();
    return inject_pointer_step(at(InputKind::MoveTo, *pixel)) ? "ok" : "not_applied";
  }

  std::string_view scroll(const protocol::AwayScroll& r, Clock::Mono received) {
    if (age(received) >= kPointerRequestAge) return "stale";
    if (auto ok = check_view_for_input(*env.host, r.view_id, received); !ok)
      return ok.error().outcome;
    // The amounts are bounded before they are multiplied by the display's size.
    auto bounded = [](double d) { return std::isfinite(d) && std::abs(d) <= 1; };
    if (!bounded(r.dx) || !bounded(r.dy)) return "bad_delta";
    const auto rects = env.host->current_display_rects();
    auto pixel = map_point_to_display(rects, r.display, r.x, r.y);
    if (!pixel) return "no_point";
    const DisplayRect& rect = rects[r.display];

    const bool carried =
        carry && carry->display == r.display && carry->point == *pixel &&
        std::max(received - carry->received, Clock::Mono::duration::zero()) <= kScrollCarryTime;
    double rest_x = 0;
    double rest_y = 0;
    if (carried) {
      rest_x = carry->dx;
      rest_y = carry->dy;
    } else {
      carry.reset();
      release_held_pointer();
      if (!inject_pointer_step(at(InputKind::MoveTo, *pixel))) return "not_applied";
    }
    const double vx = r.dx * rect.width + rest_x;
    const double vy = r.dy * rect.height + rest_y;
    const std::int32_t rx = round_to_i32(vx);
    const std::int32_t ry = round_to_i32(vy);
    carry = ScrollCarry{
        .received = received, .display = r.display, .point = *pixel, .dx = vx - rx, .dy = vy - ry};
    if (rx == 0 && ry == 0) return "ok";
    InputAction wheel = InputAction::of(InputKind::Scroll);
    wheel.a = rx;
    wheel.b = ry;
    return inject_pointer_step(wheel) ? "ok" : "not_applied";
  }

  Answered<AwayInputReason> key(const protocol::AwayKey& r, Clock::Mono received) {
    using A = Answered<AwayInputReason>;
    if (age(received) >= kKeyRequestAge) return A{"stale", AwayInputReason::Failed};
    if (auto ok = check_view_for_input(*env.host, r.view_id, received); !ok)
      return refused(ok.error());
    if (!wait_for_typing_idle(received)) return A{"typing", AwayInputReason::Failed};
    if (auto gone = view_gone_meanwhile(r.view_id)) return refused(*gone);
    if (!core().remote_control_state->remote_key_allowed(received))
      return A{"limited", AwayInputReason::Failed};

    const std::uint32_t count =
        std::min(r.repeat.value_or(1) == 0 ? 1u : r.repeat.value_or(1), kAwayKeyMaxRepeat);
    InputAction stroke = InputAction::of(InputKind::RemoteKey);
    stroke.remote_key = static_cast<std::uint8_t>(r.key);
    if (r.key != protocol::AwayKeyName::PreviousApp) {
      for (protocol::KeyMod mod : r.mods) {
        stroke.cmd |= mod == protocol::KeyMod::Cmd;
        stroke.opt |= mod == protocol::KeyMod::Opt;
        stroke.ctrl |= mod == protocol::KeyMod::Ctrl;
        stroke.shift |= mod == protocol::KeyMod::Shift;
      }
    }
    Platform* platform = core().platform.get();
    if (!platform || platform->send_input(stroke)) return A{"not_applied", AwayInputReason::Failed};
    bool all_sent = true;
    for (std::uint32_t i = 1; i < count && all_sent; ++i) all_sent = !platform->send_input(stroke);
    core().input_clock->note_input();
    if (!all_sent) return A{"not_applied", AwayInputReason::Failed};
    return A{"ok", std::nullopt};
  }

  Answered<AwayInputReason> text(const protocol::AwayText& r, Clock::Mono received) {
    using A = Answered<AwayInputReason>;
    if (age(received) >= kKeyRequestAge) return A{"stale", AwayInputReason::Failed};
    if (auto ok = check_view_for_input(*env.host, r.view_id, received); !ok)
      return refused(ok.error());
    if (scalar_count(r.text) > kAwayTextMaxChars) return A{"too_long", AwayInputReason::Failed};
    const std::string flat = flatten_line_breaks(r.text);
    if (flat.empty()) return A{"empty", AwayInputReason::Failed};
    if (!wait_for_typing_idle(received)) return A{"typing", AwayInputReason::Failed};
    if (auto gone = view_gone_meanwhile(r.view_id)) return refused(*gone);
    Platform* platform = core().platform.get();
    if (!platform) return A{"untrusted", AwayInputReason::Failed};
    const FocusTarget target = platform->focused_target();
    const TypeReport report = platform->type_into_reported(target, flat);
    core().input_clock->note_input();
    switch (report.outcome) {
      case TypeOutcome::typed:
        return A{"ok", std::nullopt};
      case TypeOutcome::no_focus:
        return A{"no_focus", AwayInputReason::NoFocus};
      case TypeOutcome::app_changed:
        return A{"app_changed", AwayInputReason::Failed};
      case TypeOutcome::untrusted:
        break;
    }
    return A{"untrusted", AwayInputReason::Failed};
  }

  Answered<WindowReason> window(const protocol::WindowDo& r, Clock::Mono received) {
    using A = Answered<WindowReason>;
    if (age(received) >= kKeyRequestAge) return A{"stale", WindowReason::Failed};
    if (auto ok = check_view_for_input(*env.host, r.view_id, received); !ok)
      return window_refused(ok.error());
    const auto rects = env.host->current_display_rects();
    if (r.display >= rects.size()) return A{"no_display", WindowReason::Failed};
    const DisplayRect display = rects[r.display];
    if (!wait_for_typing_idle(received)) return A{"typing", WindowReason::Failed};
    if (auto gone = view_gone_meanwhile(r.view_id)) return window_refused(*gone);
    if (!core().remote_control_state->remote_key_allowed(received))
      return A{"limited", WindowReason::Failed};
    if (!core().platform || !core().platform->accessibility_granted())
      return A{"no_permission", WindowReason::NoPermission};
    std::optional<DisplayRect> area;
    if (const auto areas = env.host->all_display_rects(); r.display < areas.size())
      area = areas[r.display];
    if (!env.mover) return A{"failed", WindowReason::Failed};
    auto done = do_window_action(*env.mover, placements, r.action, display, area, clock());
    if (!done) return A{done.error().outcome, done.error().reason};
    core().input_clock->note_input();
    return A{"ok", std::nullopt};
  }

  static Answered<AwayInputReason> refused(const ViewRefusal& refusal) {
    return {refusal.outcome, refusal.locked ? AwayInputReason::Locked : AwayInputReason::NotOpen};
  }
  static Answered<WindowReason> window_refused(const ViewRefusal& refusal) {
    return {refusal.outcome, refusal.locked ? WindowReason::Locked : WindowReason::NotOpen};
  }

  void answer(std::uint32_t seq, const Answered<AwayInputReason>& a) {
    if (env.sink)
      env.sink->queue_message(
          protocol::AwayResult{.seq = seq, .ok = !a.reason.has_value(), .reason = a.reason});
  }
  void answer(std::uint32_t seq, const Answered<WindowReason>& a) {
    if (env.sink)
      env.sink->queue_message(
          protocol::WindowDone{.seq = seq, .ok = !a.reason.has_value(), .reason = a.reason});
  }
};

AwayInputWorker::AwayInputWorker(AwayInputEnv env)
    : state_(std::make_unique<State>(std::move(env))) {}

AwayInputWorker::~AwayInputWorker() = default;

void AwayInputWorker::handle(const AwayInputRequest& request) {
  State& s = *state_;
  const protocol::Message& message = request.message;
  const std::string_view kind = protocol::away_input_kind(message.type());
  if (kind.empty()) return;
  s.held = s.env.core.lock();
  if (!s.held) return;
  const Clock::Mono started = s.now();
  if (message.type() != T::AwayScroll) s.carry.reset();

  std::string_view outcome;
  std::optional<std::uint64_t> chars;
  if (const auto* tap = message.get_if<protocol::AwayTap>()) {
    outcome = s.tap(*tap, request.received);
  } else if (const auto* drag = message.get_if<protocol::AwayDrag>()) {
    outcome = s.drag(*drag, request.received);
  } else if (const auto* point = message.get_if<protocol::AwayPoint>()) {
    outcome = s.point(*point, request.received);
  } else if (const auto* scroll = message.get_if<protocol::AwayScroll>()) {
    outcome = s.scroll(*scroll, request.received);
  } else if (const auto* key = message.get_if<protocol::AwayKey>()) {
    auto answered = s.key(*key, request.received);
    s.answer(key->seq, answered);
    outcome = answered.outcome;
  } else if (const auto* text = message.get_if<protocol::AwayText>()) {
    auto answered = s.text(*text, request.received);
    s.answer(text->seq, answered);
    outcome = answered.outcome;
    chars = scalar_count(text->text);
  } else if (const auto* window = message.get_if<protocol::WindowDo>()) {
    auto answered = s.window(*window, request.received);
    s.answer(window->seq, answered);
    outcome = answered.outcome;
  }
  s.env.summary->record_away_input(kind, outcome, started, chars);
  s.core().input_clock->finish_pending_remote_input();
  s.held.reset();
}

void away_input_worker(AwayInputReceiver queue, AwayInputEnv env) {
  AwayInputWorker worker(std::move(env));
  while (auto request = queue.recv()) worker.handle(*request);
}

bool start_away_input_thread(AwayInputReceiver queue, AwayInputEnv env) {
  auto started = spawn_thread(ThreadOptions{.name = "away-input", .stack_bytes = 0},
                              [queue = std::move(queue), env = std::move(env)]() mutable {
                                away_input_worker(std::move(queue), std::move(env));
                              });
  if (!started) {
    log::warn(kTarget, "event=away_input_thread outcome=failed");
    return false;
  }
  started->detach();
  return true;
}

}  // namespace zuli
