// The relay side of diagnostics: what a welcome, the relay's diagnostics
// answer, its acknowledgements and the end of a connection do to the event
// queue, and which batch the core loop's tick uploads. Every function here is
// called with the DiagState lock held and touches nothing else; the caller
// wakes the diagnostics writer after releasing the lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/diag_store.hpp"
#include "protocol/message.hpp"

namespace zuli {

inline constexpr std::size_t kDiagBatchMax = 50;
// A batch waits this long after the latest recorded event, unless it is full.
inline constexpr std::chrono::seconds kDiagBatchQuiet{3};
// An unacknowledged batch is sent again after this long.
inline constexpr std::chrono::seconds kDiagBatchResend{30};

// The relay welcomed user_id: a new user keeps only their own queued events;
// the connection is live, the "device" event (with the reconnects since the
// last welcome) is recorded. True when an event was queued. A user id of more
// than kDiagUserIdMaxBytes is not taken: the connection then has no user, and
// records and uploads nothing.
bool diag_on_welcome(DiagState& state, const std::string& user_id, std::string_view os_version);

// The relay's diagnostics answer {on, default, asked}.
void diag_on_answer(DiagState& state, const protocol::Diagnostics& answer);

// diag_events_saved: removes the acknowledged events (install must match).
void diag_on_saved(DiagState& state, const protocol::DiagEventsSaved& saved);

// The connection ended: the first end of a welcomed connection is recorded as
// "socket_closed", later ends count reconnects. True when an event was queued.
bool diag_on_socket_closed(DiagState& state, std::optional<std::uint16_t> code);

// The tick: the batch to upload now, if any (it becomes the one in flight).
std::optional<protocol::DiagEvents> diag_take_batch(DiagState& state);

// Sign-out: the queue and the per-account state are forgotten.
void diag_sign_out(DiagState& state);

}  // namespace zuli
