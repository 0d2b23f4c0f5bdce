/*
 * Ends away views and publishes the away state. end_view is the shared closing path: it logs,
 * flushes the input summary, records the view summary, turns presentation off, queues AwayClosed
 * and RemoteState when a sink is given, and hides the badge. close_view, close_named_view,
 * away_phone_removed and away_step take the view under outer_lock and hand it to end_view.
 * away_ticker calls away_step every two seconds with the process-wide PowerState locked, and
 * away_step queues the four state bytes only when they change. away_link_lost and
 * away_phone_removed bump the generation, so an open request already handed over is answered
 * failed.
 */
#include "remote_access/view/away_state.hpp"

#include "connection/relay_link.hpp"
#include "core/core.hpp"
#include "input_clock/input_clock.hpp"
#include "message_sink/message_sink.hpp"
#include "message_sink/relay_sink.hpp"
#include "pointer_smooth/pointer_smoothing.hpp"
#include "protocol/message.hpp"
#include "protocol/record.hpp"
#include "remote_access/input_summary/away_input_summary.hpp"
#include "remote_access/view/away_ui.hpp"
#include "remote_access/view_timing/view_summary.hpp"
#include "util/log.hpp"

#include <mutex>
#include <vector>

namespace zuli {
namespace {

using protocol::CloseReason;

// When unavailable all four bytes are 0 whatever the flags say; otherwise byte 0 is 1 and the
// others mirror battery, lock and screen permission.
AwayStateBytes step_bytes(const AwayInput& input) {
  if (!input.available) return {0, 0, 0, 0};
  return {1, static_cast<std::uint8_t>(input.on_battery), static_cast<std::uint8_t>(input.locked),
          static_cast<std::uint8_t>(input.screen_permission)};
}

}  // namespace

// Maps a close reason to the word in the view summary; Closed and Stopped both count as user,
// Removed as other.
std::string_view ended_by_word(CloseReason reason) {
  switch (reason) {
    case CloseReason::Closed:
    case CloseReason::Stopped:
      return "user";
    case CloseReason::Idle:
      return "idle";
    case CloseReason::SwitchOff:
      return "switch_off";
    case CloseReason::Locked:
      return "locked";
    case CloseReason::Removed:
      return "other";
    case CloseReason::Replaced:
      return "replaced";
    case CloseReason::DesktopOffline:
      return "network";
  }
  return "other";
}

// Only a byte equal to 1 sets a flag, so power is Battery only when bytes[1] is 1.
protocol::AwayState away_state_message(const AwayStateBytes& bytes) {
  return protocol::AwayState{
      .on = bytes[0] == 1,
      .power = bytes[1] == 1 ? protocol::PowerSource::Battery : protocol::PowerSource::Ac,
      .locked = bytes[2] == 1,
      .screen_permission = bytes[3] == 1};
}

protocol::AwayState away_state_flags(AwayAccess& away) {
  return away_state_message(away_state_bytes(away));
}

// The view must already be removed from AwayAccess. With a null sink nothing is queued, but the
// summary, presentation flag and badge still change.
void end_view(Core& core, AwayView view, MessageSink* sink, AwayUi& ui, CloseReason reason,
              Clock::Mono now) {
  log::info(log::kAwayTarget, "event=away_closed reason={} view_id={} open_s={}",
            protocol::enum_word(reason), view.view_id, whole_seconds_since(view.opened_at, now));
  away_input_summary().flush_away_input_summary();
  record_view_summary(view_timings(), core.diag_store.get(), view.view_id, ended_by_word(reason));
  core.presentation_on.store(false);
  // The remote pointer is reset only when remote control is off as well.
  if (!core.remote_control_on.load() && core.pointer_smoothing)
    core.pointer_smoothing->reset_remote_pointer();
  if (sink != nullptr) {
    sink->queue_message(protocol::AwayClosed{.view_id = view.view_id, .reason = reason});
    sink->queue_message(protocol::RemoteState{.allowed = core.remote_control_on.load() ||
                                                         core.presentation_on.load()});
  }
  ui.hide_away_badge();
}

// Returns false when no view was open, and then nothing is logged or sent.
bool close_view(Core& core, MessageSink* sink, AwayUi& ui, CloseReason reason, const Clock& clock) {
  AwayAccess& away = core.away_access_state;
  std::lock_guard outer(away.outer_lock);
  std::optional<AwayView> taken = take_view(away);
  if (!taken) return false;
  end_view(core, std::move(*taken), sink, ui, reason, clock.now());
  return true;
}

bool close_named_view(Core& core, MessageSink& sink, AwayUi& ui, std::string_view view_id,
                      const Clock& clock) {
  AwayAccess& away = core.away_access_state;
  std::lock_guard outer(away.outer_lock);
  std::optional<AwayView> taken;
  {
    std::lock_guard guard(away.view_lock);
    // Only the named view closes, so a stale id leaves a newer view open.
    if (away.view && away.view->view_id == view_id) {
      taken = std::move(away.view);
      away.view.reset();
    }
  }
  if (!taken) return false;
  end_view(core, std::move(*taken), &sink, ui, CloseReason::Closed, clock.now());
  return true;
}

void away_link_lost(Core& core, AwayUi& ui, const Clock& clock) {
  AwayAccess& away = core.away_access_state;
  // An open task compares the generation under outer_lock, so a request handed over before this
  // bump is answered failed; the null sink sends nothing over the lost link.
  away.generation.fetch_add(1);
  away.link_live.store(false);
  (void)close_view(core, nullptr, ui, CloseReason::DesktopOffline, clock);
}

void away_phone_removed(Core& core, MessageSink* sink, AwayUi& ui, std::string_view phone_id,
                        const Clock& clock) {
  AwayAccess& away = core.away_access_state;
  // Bumped before outer_lock is taken, so an open waiting on that lock sees the new generation.
  away.generation.fetch_add(1);
  std::lock_guard outer(away.outer_lock);
  std::optional<AwayView> taken;
  {
    std::lock_guard guard(away.view_lock);
    if (away.view && away.view->phone_id == phone_id) {
      taken = std::move(away.view);
      away.view.reset();
    }
  }
  if (taken) end_view(core, std::move(*taken), sink, ui, CloseReason::Removed, clock.now());
}

PowerState::PowerState() {
  log::info(log::kAwayTarget, "event=away_dim outcome=unavailable");
}

namespace {
std::atomic<PowerState*>& power_slot() {
  static std::atomic<PowerState*> slot{nullptr};
  return slot;
}
// Serialises making the PowerState. Every one made is kept for the life of the
// process: a ticker may still be stepping one that a reset for tests let go.
struct PowerStates {
  std::mutex lock;
  std::vector<PowerState*> made;
};
PowerStates& power_states() {
  static auto* states = new PowerStates;
  return *states;
}
}  // namespace

// Creates the state on first call under states.lock, so concurrent first calls make one; after a
// reset the next call makes a new one and the old one stays in made.
PowerState& power_state() {
  auto& states = power_states();
  std::lock_guard guard(states.lock);
  PowerState* state = power_slot().load();
  if (!state) {
    state = states.made.emplace_back(new PowerState());
    power_slot().store(state);
  }
  return *state;
}

// Never creates; null before the first power_state call or after a reset.
PowerState* power_state_if_made() {
  return power_slot().load();
}

void reset_power_state_for_tests() {
  auto& states = power_states();
  std::lock_guard guard(states.lock);
  power_slot().store(nullptr);
}

void away_step(PowerState& power, Core& core, MessageSink* sink, AwayUi& ui, AwayInput input,
               const Clock& clock) {
  // A stopped state makes every step a no-op, including the view closes.
  if (power.stopped) return;
  AwayAccess& away = core.away_access_state;
  const bool available = input.available && away.in_force.load() && away.on.load();
  // Input the switch makes unavailable is replaced with defaults, so the published bytes are all
  // zero.
  if (input.available && !available) input = AwayInput{};
  const AwayStateBytes bytes = step_bytes(input);
  // The first step always publishes; later steps publish only when a byte changed.
  const bool changed = !power.last_published || *power.last_published != bytes;
  power.last_published = bytes;

  // Available and unlocked closes the view only once idle; available and locked closes it as
  // Locked; otherwise it closes as SwitchOff.
  if (available && !input.locked) {
    std::lock_guard outer(away.outer_lock);
    const Clock::Mono now = clock.now();
    std::optional<AwayView> taken;
    {
      std::lock_guard guard(away.view_lock);
      if (away.view &&
          whole_seconds_since(away.view->last_activity, now) >= kAwayViewIdle.count()) {
        taken = std::move(away.view);
        away.view.reset();
      }
    }
    if (taken) end_view(core, std::move(*taken), sink, ui, CloseReason::Idle, now);
  } else if (available) {
    (void)close_view(core, sink, ui, CloseReason::Locked, clock);
  } else {
    (void)close_view(core, sink, ui, CloseReason::SwitchOff, clock);
  }

  if (changed) {
    {
      std::lock_guard guard(away.state_lock);
      away.published_state = bytes;
    }
    if (sink != nullptr) sink->queue_message(away_state_flags(away));
  }

  // Warns once per PowerState when keep-awake is wanted but not held; refusals counts those
  // warnings.
  const bool wanted = available && !input.on_battery;
  if (wanted && !power.keep_awake_held && !power.refusal_logged) {
    power.refusal_logged = true;
    ++power.refusals;
    log::warn(log::kAwayTarget, "event=away_keep_awake outcome=refused");
  }
}

// Only the relay pause and the switch are read; battery, lock and idle are always reported as
// false or zero, and screen permission mirrors availability.
AwayInput ticker_input(Core& core) {
  const AwayAccess& away = core.away_access_state;
  const bool available = !core.relay_paused.load() && away.in_force.load() && away.on.load();
  return AwayInput{.idle_seconds = 0,
                   .available = available,
                   .on_battery = false,
                   .locked = false,
                   .screen_permission = available};
}

// Closes any view as SwitchOff first, then steps with default input so the zero bytes are
// published if they differ.
void refresh_keep_awake(Core& core, MessageSink* sink, AwayUi& ui, const Clock& clock) {
  (void)close_view(core, sink, ui, CloseReason::SwitchOff, clock);
  if (PowerState* power = power_state_if_made()) {
    std::lock_guard guard(power->lock);
    away_step(*power, core, sink, ui, AwayInput{}, clock);
  }
}

// The ticker ends when Core is gone, no PowerState exists or it is stopped; power->lock is held
// across the step, so refresh_keep_awake cannot interleave with it.
void away_ticker(std::weak_ptr<Core> weak_core, std::shared_ptr<const Clock> clock) {
  for (;;) {
    clock->sleep_for(std::chrono::seconds(2));
    const std::shared_ptr<Core> core = weak_core.lock();
    if (!core) return;
    AwayInput input = ticker_input(*core);
    PowerState* power = power_state_if_made();
    if (power == nullptr) return;
    std::lock_guard guard(power->lock);
    if (power->stopped) return;
    // The pause is read again under the lock, since it may have changed after ticker_input.
    if (core->relay_paused.load()) input = AwayInput{};
    RelaySink sink(*core);
    away_step(*power, *core, &sink, *away_ui(*core), input, *clock);
  }
}

bool away_stop(Core& core, MessageSink& sink, AwayUi& ui, const Clock& clock) {
  if (core.input_clock) {
    if (auto remote = core.input_clock->latest_remote_input()) {
      const Clock::Mono now = clock.now();
      // A stop within kStopRemoteGuard of the latest remote input is ignored, as is one whose
      // remote input is stamped after now.
      if (*remote > now || now - *remote < kStopRemoteGuard) {
        log::info(log::kAwayTarget, "event=away_stop outcome=ignored_remote");
        return false;
      }
    }
  }
  return close_view(core, &sink, ui, CloseReason::Stopped, clock);
}

// At exit only the view summary is recorded: no messages, badge change or presentation change.
bool end_view_at_exit(Core& core) {
  std::optional<AwayView> taken = take_view(core.away_access_state);
  if (!taken) return false;
  record_view_summary(view_timings(), core.diag_store.get(), taken->view_id, "other");
  return true;
}

}  // namespace zuli
