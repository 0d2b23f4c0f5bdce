// Remote-access state: every way an open view ends, the state step that the
// "away" thread runs every 2 s (idle and switch-off closes, the away_state
// sent on a change, the keep-awake policy), and the user's stop.
//
// Lock order: the PowerState lock, then AwayAccess::outer_lock, then
// AwayAccess::view_lock. Views end under outer_lock with view_lock released;
// messages and AwayUi calls happen there.
//
// This desktop has no means of keeping the computer awake or dimming the
// screen, and no lock or battery source: keep-awake is refused and logged once,
// dimming is logged unavailable once, locked and on_battery are always 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "protocol/records_approval.hpp"
#include "protocol/records_view.hpp"
#include "remote_access/access/away_access.hpp"
#include "util/clock.hpp"

namespace zuli {

struct Core;
class MessageSink;
class AwayUi;

// The word recorded as ended_by in the view summary for each close reason.
std::string_view ended_by_word(protocol::CloseReason reason);

// The away_state message of four state bytes.
protocol::AwayState away_state_message(const AwayStateBytes& bytes);
// away_state_bytes(Core's AwayAccess) as a message.
protocol::AwayState away_state_flags(AwayAccess& away);

// Ends a view already taken out of the slot: logs
// "event=away_closed reason={} view_id={} open_s={}", flushes the away-input
// summary, records the view summary, clears presentation_on (resetting the
// remote pointer when mouse control is off too), with a sink sends
// away_closed then remote_state, and hides the badge.
void end_view(Core& core, AwayView view, MessageSink* sink, AwayUi& ui,
              protocol::CloseReason reason, Clock::Mono now);

// Takes the open view out under outer_lock and view_lock and ends it; true
// when a view was open.
bool close_view(Core& core, MessageSink* sink, AwayUi& ui, protocol::CloseReason reason,
                const Clock& clock);

// away_close from the phone: ends the open view with "closed" when its id
// matches; another id is ignored without an answer.
bool close_named_view(Core& core, MessageSink& sink, AwayUi& ui, std::string_view view_id,
                      const Clock& clock);

// The relay link starts, is lost or is paused: a new generation, not live,
// an open view ended ("desktop_offline") without telling the phone.
void away_link_lost(Core& core, AwayUi& ui, const Clock& clock);

// An approved phone was removed: a new generation, and an open view of that
// phone ends with "removed".
void away_phone_removed(Core& core, MessageSink* sink, AwayUi& ui, std::string_view phone_id,
                        const Clock& clock);

// The input of one state step.
struct AwayInput {
  double idle_seconds = 0;
  bool available = false;
  bool on_battery = false;
  bool locked = false;
  bool screen_permission = false;
};

// Keep-awake and dim state, and the bytes of the previous step. Guarded by
// `lock`, which comes before AwayAccess::outer_lock.
struct PowerState {
  // Logs "event=away_dim outcome=unavailable".
  PowerState();
  std::mutex lock;
  bool keep_awake_held = false;
  std::uint64_t refusals = 0;
  bool refusal_logged = false;
  bool dimmed = false;
  bool dim_supported = false;
  bool dim_logged = true;
  std::optional<AwayStateBytes> last_published;
  bool stopped = false;
};

// The process-wide PowerState, made on the first call; null before it.
PowerState& power_state();
PowerState* power_state_if_made();
// Back to before the first call, for tests that share it: power_state_if_made()
// answers null, and the next power_state() makes a fresh one.
void reset_power_state_for_tests();

// One state step; the caller holds power.lock.
void away_step(PowerState& power, Core& core, MessageSink* sink, AwayUi& ui, AwayInput input,
               const Clock& clock);

// The input the ticker builds from Core: available while the link is not
// paused and remote access is on and in force; screen_permission with it.
AwayInput ticker_input(Core& core);

// Applies the end of remote access at once: close_view with "switch_off",
// then, when the PowerState exists, a step with an all-false input.
void refresh_keep_awake(Core& core, MessageSink* sink, AwayUi& ui, const Clock& clock);

// The body of the thread "away": every 2 s on `clock`, a step with the
// ticker's input through a RelaySink and the installed AwayUi. Ends when the
// PowerState was never made or is stopped, or when Core is gone (the program
// keeps its Core for the whole run; a test's Core is let go).
void away_ticker(std::weak_ptr<Core> core, std::shared_ptr<const Clock> clock);

// How recent a remote input must be for a stop click to count as made through
// the remote pointer.
inline constexpr std::chrono::milliseconds kStopRemoteGuard{500};

// The user's stop (badge button, tray item): false and
// "event=away_stop outcome=ignored_remote" when remote input came less than
// 500 ms ago; otherwise ends the view with "stopped" and answers whether one
// was open.
bool away_stop(Core& core, MessageSink& sink, AwayUi& ui, const Clock& clock);

// At exit: takes the open view out (view_lock only) and records its summary
// ("other"), telling no one. True when a view was open, so that the caller
// writes the diagnostics queue.
bool end_view_at_exit(Core& core);

}  // namespace zuli
