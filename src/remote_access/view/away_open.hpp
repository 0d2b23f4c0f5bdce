// Opening a remote view: an approved phone's away_open is checked in a fixed
// order (switch, lock, approval, seal, time window and replay, one view at a
// time), a new AwayView is installed and away_opened answers. Every answer is
// queued before AwayAccess::outer_lock is released.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records_view.hpp"
#include "remote_access/access/away_access.hpp"
#include "remote_access/approved_phones/approved_phones.hpp"
#include "remote_access/crypto/random.hpp"
#include "util/clock.hpp"

namespace zuli {

struct Core;
class MessageSink;
class AwayUi;

// The sealed part of away_open once opened.
struct OpenPlain {
  std::string view_nonce;  // URL-safe base64 without padding of 16 bytes
  std::int64_t ts = 0;     // the phone's clock, Unix seconds
};

// Reads an object with both keys in any order (other keys skipped, a repeated
// key refused) or an array of exactly the two values in order; ts must be a
// whole number that fits in 64 signed bits. nullopt when unreadable.
std::optional<OpenPlain> read_open_plain(std::string_view text);

// How far the phone's clock may be from ours.
inline constexpr std::int64_t kOpenWindowS = 60;
// How long a view nonce is remembered against replay.
inline constexpr std::chrono::seconds kNonceMemory{600};

// What one request is decided with.
struct OpenContext {
  Clock::Mono started_at{};   // when the request's task started
  std::int64_t unix_now = 0;  // our clock then, whole Unix seconds (0 before 1970)
  // The program's start in Unix seconds: a request stamped earlier was made
  // before a restart and is refused "stale", since the nonces remembered
  // before the restart are gone. A stamp equal to the start passes.
  //
  // This is kept knowingly with its two edges. The phone's clock may lead
  // ours by up to kOpenWindowS, so a request sealed shortly before a restart
  // can carry a stamp after the start and still be replayed once within that
  // window; and a phone whose clock lags is refused "stale" for up to
  // kOpenWindowS after each start and succeeds when it asks again. Both edges
  // are bounded by the time window, whereas without the check every request
  // of the last kOpenWindowS before a restart could be replayed after it.
  std::int64_t not_before_unix = 0;
  std::uint64_t generation = 0;  // AwayAccess::generation at hand-over
  bool session_locked = false;   // this desktop never knows it locked
  // The approved phone's name and pair key, or none.
  std::function<std::optional<PairKeyFound>(std::string_view phone_id)> pair_key_lookup;
  // The number of displays; none when the query fails.
  std::function<std::optional<std::uint32_t>()> display_count;
  // Where the view id's bytes come from; the system's secure source when null.
  // When it fails the request is answered "failed" and nothing is remembered.
  RandomSource* random = nullptr;
};

// Decides one away_open and answers it through the sink (see the header note).
void open_away_view(Core& core, MessageSink& sink, AwayUi& ui, const protocol::AwayOpen& request,
                    const OpenContext& context, const Clock& clock);

// What the task of one request needs beside Core and the sink.
struct OpenTaskEnv {
  std::shared_ptr<const Clock> clock;
  std::int64_t not_before_unix = 0;
  std::function<std::optional<PairKeyFound>(std::string_view phone_id)> pair_key_lookup;
  std::function<std::optional<std::uint32_t>()> display_count;
  // Makes sure the pointer echo serves the open view (away_pointer).
  std::function<void(const AwayView& view)> ensure_pointer_echo;
};

// The task of one away_open, run on a blocking worker: reads the clocks,
// decides the request, then makes sure the pointer echo serves whichever view
// is open (after a refusal too).
void away_open_task(Core& core, MessageSink& sink, AwayUi& ui, const protocol::AwayOpen& request,
                    std::uint64_t generation, const OpenTaskEnv& env);

}  // namespace zuli
