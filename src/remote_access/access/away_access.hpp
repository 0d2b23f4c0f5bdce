// AwayAccess: the remote-access state kept in Core. The user's switch, whether
// remote access is in force on the current relay link, the one open remote
// view, the counter that invalidates openings in flight, the remembered view
// nonces and the away_state last published. This header is the record and the
// small reads and writes of the view slot; opening, ending and the state step
// live in src/away.
//
// Lock order: outer_lock before view_lock. state_lock is taken alone. Every
// operation that opens or ends a view holds outer_lock; the view slot and
// seen_nonces are read or written only under view_lock.
//
// Nothing in the program raises in_force: remote access stays dormant unless a
// caller (a test, or a future policy) stores true there.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "remote_access/crypto/secret.hpp"
#include "util/clock.hpp"

namespace zuli {

// How long a view may go without activity before it counts as gone.
inline constexpr std::chrono::seconds kAwayViewIdle{600};

// The open remote view.
struct AwayView {
  std::string view_id;     // version-4 UUID, 36 lowercase characters
  std::string phone_id;    // the approved phone's id
  std::string phone_name;  // the approved phone's name
  Clock::Mono opened_at{};
  SecretKey view_key;
  // Starts at opened_at; moved by picture asks and input (touch_open_view).
  Clock::Mono last_activity{};
};

using ViewNonce = std::array<std::uint8_t, 16>;

// The four bytes of away_state: on, power (0 ac, 1 battery), locked,
// screen_permission. A first byte of 2 means nothing was published yet.
using AwayStateBytes = std::array<std::uint8_t, 4>;
inline constexpr AwayStateBytes kNothingPublished{2, 0, 0, 0};

struct AwayAccess {
  std::mutex outer_lock;
  std::mutex view_lock;
  std::optional<AwayView> view;                  // under view_lock
  std::map<ViewNonce, Clock::Mono> seen_nonces;  // under view_lock
  // Raised when the relay link starts, is lost or is paused, at sign-out and
  // when an approved phone is removed.
  std::atomic<std::uint64_t> generation{0};
  std::mutex state_lock;
  AwayStateBytes published_state = kNothingPublished;  // under state_lock
  std::atomic<bool> in_force{false};                   // remote access is in force on this link
  std::atomic<bool> on{false};                         // the user's switch ("away_access")
  std::atomic<bool> link_live{false};                  // the relay's features arrived on this link
};

// Switched on and in force (read without a lock).
bool remote_access_active(const AwayAccess& away);

// The whole seconds from `from` to `to`; 0 when `to` lies before `from`.
std::int64_t whole_seconds_since(Clock::Mono from, Clock::Mono to);

// A copy of the open view, or none (view_lock).
std::optional<AwayView> current_view_snapshot(AwayAccess& away);

// Takes the open view out of the slot (view_lock); none when empty. The
// caller holds outer_lock when it ends the view.
std::optional<AwayView> take_view(AwayAccess& away);

// The open view named `view_id` while remote access is active and the view
// had activity less than 600 s before `now`; none otherwise.
std::optional<AwayView> open_view_copy(AwayAccess& away, std::string_view view_id, Clock::Mono now);
// The same test without copying the view (nor its key).
bool view_open(AwayAccess& away, std::string_view view_id, Clock::Mono now);

// Moves the named open view's last activity to `at` while remote access is
// active and less than 600 s lie between its last activity and `at` (an `at`
// before the last activity counts as less). False otherwise. The last
// activity only moves forward: an earlier `at` still answers true but keeps
// the later instant.
bool touch_open_view(AwayAccess& away, std::string_view view_id, Clock::Mono at);

// The away_state bytes to tell the phone: the published ones (none read as
// all zero) when in_force, on and link_live are all set; all zero otherwise.
AwayStateBytes away_state_bytes(AwayAccess& away);

}  // namespace zuli
