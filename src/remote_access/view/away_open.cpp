/*
 * Decides away_open requests. away_open_task reads the monotonic and wall clocks into an
 * OpenContext and calls open_away_view. The pair-key and display look-ups run before any lock;
 * then, under AwayAccess::outer_lock and view_lock, the request is checked for generation, switch,
 * lock state and approval, a view id is drawn, the seal is opened and parsed by read_open_plain,
 * and the time window and remembered nonces are checked before a new AwayView is installed. Each
 * refusal goes through refuse, which logs, releases view_lock and queues a failed AwayOpened while
 * outer_lock is still held. The task then makes sure the pointer echo serves whichever view is
 * open.
 */
#include "remote_access/view/away_open.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/core.hpp"
#include "json/json.hpp"
#include "message_sink/message_sink.hpp"
#include "protocol/message.hpp"
#include "protocol/record.hpp"
#include "remote_access/crypto/away_keys.hpp"
#include "remote_access/crypto/encoding.hpp"
#include "remote_access/input_summary/away_input_summary.hpp"
#include "remote_access/view/away_state.hpp"
#include "remote_access/view/away_ui.hpp"
#include "remote_access/view_timing/view_summary.hpp"
#include "remote_access/view_timing/view_timing.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

using protocol::OpenReason;

// Caps the display count sent in AwayOpened.
constexpr std::uint32_t kMaxDisplays = 16;

// Reads a JSON whole number as signed 64 bits; an unsigned value above INT64_MAX, a fraction or
// any non-number gives nullopt.
std::optional<std::int64_t> whole_i64(const json::Value& value) {
  if (value.is_i64()) return value.as_i64();
  if (value.is_u64() && value.as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value.as_u64());
  return std::nullopt;
}

// |a - b| > limit (limit >= 0) without overflow: the distance of two 64-bit
// values always fits in 64 unsigned bits.
bool farther_than(std::int64_t a, std::int64_t b, std::int64_t limit) {
  // With a = INT64_MAX and b = INT64_MIN the unsigned difference is 2^64 - 1, exact under unsigned
  // wraparound, where signed subtraction would overflow.
  const std::uint64_t distance =
      a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
             : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return distance > static_cast<std::uint64_t>(limit);
}

// The refused form of AwayOpened: ok is false and only the reason is set.
void answer(MessageSink& sink, std::uint32_t seq, OpenReason reason) {
  sink.queue_message(protocol::AwayOpened{.seq = seq,
                                          .ok = false,
                                          .view_id = std::nullopt,
                                          .displays = std::nullopt,
                                          .reason = reason});
}

// The two lines and the answer of a refusal decided under the locks; the
// caller has already released view_lock when `view_guard` is given.
void refuse(MessageSink& sink, std::uint32_t seq, OpenReason reason,
            std::unique_lock<std::mutex>* view_guard = nullptr) {
  // The answer is queued after view_lock is released but while the caller still holds outer_lock.
  const std::string_view word = protocol::enum_word(reason);
  log::info(log::kAwayTarget, "event=away_open_refused seq={} reason={}", seq, word);
  if (view_guard != nullptr && view_guard->owns_lock()) view_guard->unlock();
  log::info(log::kAwayTarget, "event=away_open outcome={} seq={}", word, seq);
  answer(sink, seq, reason);
}

// A version-4 UUID from the secure source as 36 lowercase characters; none
// when the source fails (no weaker source stands in).
std::optional<std::string> draw_view_id(RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  if (!random.fill(bytes)) return std::nullopt;
  // Sets the version nibble to 4 and the variant bits to binary 10, as RFC 4122 requires for
  // random UUIDs.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0xF]);
  }
  return id;
}

std::optional<ViewNonce> decode_view_nonce(std::string_view text) {
  auto bytes = base64url_decode(text);
  if (!bytes) return std::nullopt;
  std::optional<ViewNonce> nonce;
  // Any decoded length other than 16 leaves the nonce empty; the decoded bytes are wiped either
  // way.
  if (bytes->size() == 16) std::copy(bytes->begin(), bytes->end(), nonce.emplace().begin());
  wipe_bytes(*bytes);
  return nonce;
}

}  // namespace

std::optional<OpenPlain> read_open_plain(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  const json::Value& value = *parsed;
  std::optional<std::string> view_nonce;
  std::optional<std::int64_t> ts;
  if (value.is_array()) {
    const auto& items = value.as_array();
    // The array form is [view_nonce, ts]; a ts that is not a whole 64-bit number leaves ts empty
    // and fails the final check.
    if (items.size() != 2 || !items[0].is_string()) return std::nullopt;
    view_nonce = items[0].as_string();
    ts = whole_i64(items[1]);
  } else if (value.is_object()) {
    bool seen_nonce = false;
    bool seen_ts = false;
    for (const auto& [key, member] : value.as_object()) {
      if (key == "view_nonce") {
        if (seen_nonce || !member.is_string()) return std::nullopt;
        seen_nonce = true;
        view_nonce = member.as_string();
      } else if (key == "ts") {
        if (seen_ts) return std::nullopt;
        seen_ts = true;
        ts = whole_i64(member);
        if (!ts) return std::nullopt;
      }
    }
  } else {
    return std::nullopt;
  }
  // A form missing either value, such as an object with only ts, gives nullopt.
  if (!view_nonce || !ts) return std::nullopt;
  return OpenPlain{.view_nonce = std::move(*view_nonce), .ts = *ts};
}

void open_away_view(Core& core, MessageSink& sink, AwayUi& ui, const protocol::AwayOpen& request,
                    const OpenContext& context, const Clock& clock) {
  AwayAccess& away = core.away_access_state;
  const std::uint32_t seq = request.seq;

  // The costly look-ups run before any lock, and only when the switch lets
  // the request pass.
  std::optional<PairKeyFound> phone;
  std::uint32_t displays = 1;
  // The look-ups run only while the switch is on and the session unlocked; otherwise phone stays
  // empty, and the checks under the lock pick the refusal reason.
  if (away.in_force.load() && away.on.load() && !context.session_locked) {
    if (context.pair_key_lookup) phone = context.pair_key_lookup(request.phone_id);
    if (phone) {
      const std::optional<std::uint32_t> count =
          context.display_count ? context.display_count() : std::nullopt;
      // A count of 0 or a failed query gives 1, and 40 gives 16.
      displays = std::clamp<std::uint32_t>(count.value_or(1), 1, kMaxDisplays);
    }
  }

  std::lock_guard outer(away.outer_lock);
  // A generation changed since hand-over, by a lost link or a removed phone, answers failed
  // without the refusal log lines.
  if (away.generation.load() != context.generation) {
    log::info(log::kAwayTarget, "event=away_open outcome=failed seq={} superseded=true", seq);
    answer(sink, seq, OpenReason::Failed);
    return;
  }
  if (!away.in_force.load() || !away.on.load()) return refuse(sink, seq, OpenReason::SwitchOff);
  if (context.session_locked) return refuse(sink, seq, OpenReason::Locked);
  if (!phone) return refuse(sink, seq, OpenReason::NotApproved);

  // The switch is checked again under view_lock since it may have turned off after the first
  // check.
  std::unique_lock view_guard(away.view_lock);
  if (!away.in_force.load() || !away.on.load())
    return refuse(sink, seq, OpenReason::SwitchOff, &view_guard);

  std::optional<std::string> drawn =
      draw_view_id(context.random != nullptr ? *context.random : system_random());
  // A failing random source refuses before the seal is opened, so no nonce is remembered.
  if (!drawn) return refuse(sink, seq, OpenReason::Failed, &view_guard);
  std::string view_id = std::move(*drawn);
  auto plaintext =
      open_seal(phone->pair_key, open_associated_data(), request.nonce, request.sealed);
  std::optional<OpenPlain> plain;
  if (plaintext)
    plain = read_open_plain(
        std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  // The plaintext is dropped right after parsing, and the nonce text is wiped once decoded.
  plaintext.reset();
  std::optional<ViewNonce> nonce;
  if (plain) {
    nonce = decode_view_nonce(plain->view_nonce);
    wipe_bytes(
        {reinterpret_cast<std::uint8_t*>(plain->view_nonce.data()), plain->view_nonce.size()});
  }
  if (!nonce) return refuse(sink, seq, OpenReason::BadSeal, &view_guard);

  // Forgets nonces remembered more than kNonceMemory before this request's start; entries stamped
  // after started_at are kept.
  std::erase_if(away.seen_nonces, [&](const auto& entry) {
    return entry.second < context.started_at && context.started_at - entry.second > kNonceMemory;
  });
  // The phone's stamp must lie within kOpenWindowS of our clock either way and not before the
  // program's start; with unix_now 1000, ts 1060 passes and 1061 is stale.
  if (farther_than(plain->ts, context.unix_now, kOpenWindowS) ||
      plain->ts < context.not_before_unix)
    return refuse(sink, seq, OpenReason::Stale, &view_guard);
  if (away.seen_nonces.contains(*nonce)) return refuse(sink, seq, OpenReason::Stale, &view_guard);
  // The nonce is remembered before the busy and key checks, so a nonce refused for those reasons
  // is spent too.
  away.seen_nonces.emplace(*nonce, context.started_at);
  // A view held by another phone refuses this one; the same phone replaces its own view.
  if (away.view && away.view->phone_id != request.phone_id)
    return refuse(sink, seq, OpenReason::Busy, &view_guard);

  std::optional<SecretKey> view_key = derive_view_key(phone->pair_key, *nonce, view_id);
  if (!view_key) return refuse(sink, seq, OpenReason::Failed, &view_guard);

  // The old view is taken out and the new one installed under view_lock, so readers of away.view
  // never see neither.
  std::optional<AwayView> replaced = std::move(away.view);
  away.view = AwayView{.view_id = view_id,
                       .phone_id = request.phone_id,
                       .phone_name = phone->name,
                       .opened_at = context.started_at,
                       .view_key = *view_key,
                       .last_activity = context.started_at};
  log::info(log::kAwayTarget, "event=away_view_opened seq={} view_id={} replaced={} remembered={}",
            seq, view_id, replaced.has_value(), away.seen_nonces.size());
  // Summaries and messages run after view_lock is released; outer_lock is held until return, so
  // every answer is still queued under it.
  view_guard.unlock();

  if (replaced) {
    // The new view takes over at once: presentation_on stays, no remote_state
    // and no hidden badge for the old one. Only its summary says "replaced".
    log::info(log::kAwayTarget, "event=away_closed reason=closed view_id={} open_s={}",
              replaced->view_id, whole_seconds_since(replaced->opened_at, clock.now()));
    away_input_summary().flush_away_input_summary();
    record_view_summary(view_timings(), core.diag_store.get(), replaced->view_id,
                        ended_by_word(protocol::CloseReason::Replaced));
    sink.queue_message(protocol::AwayClosed{.view_id = replaced->view_id,
                                            .reason = protocol::CloseReason::Closed});
  }
  // Presentation is turned on and RemoteState sent on every success, a replacement included.
  core.presentation_on.store(true);
  sink.queue_message(protocol::RemoteState{.allowed = core.remote_control_on.load() ||
                                                      core.presentation_on.load()});
  log::info(log::kAwayTarget, "event=away_open outcome=ok view_id={} seq={} displays={}", view_id,
            seq, displays);
  // Forgetting before beginning restarts the timing for this id from this request.
  forget_view_timing(view_id);
  begin_view_timing(view_id);
  sink.queue_message(protocol::AwayOpened{
      .seq = seq, .ok = true, .view_id = view_id, .displays = displays, .reason = std::nullopt});
  ui.show_away_badge(view_id, phone->name);
}

void away_open_task(Core& core, MessageSink& sink, AwayUi& ui, const protocol::AwayOpen& request,
                    std::uint64_t generation, const OpenTaskEnv& env) {
  const Clock& clock = *env.clock;
  // started_at is monotonic and dates nonces and view activity; unix_now is wall time, compared
  // with the phone's stamp.
  const Clock::Mono started_at = clock.now();
  const auto since_epoch = clock.wall_now().time_since_epoch();
  // A wall clock before the epoch gives 0 rather than a negative count.
  const std::int64_t unix_now =
      since_epoch.count() < 0
          ? 0
          : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  OpenContext context{.started_at = started_at,
                      .unix_now = unix_now,
                      .not_before_unix = env.not_before_unix,
                      .generation = generation,
                      .session_locked = false,
                      .pair_key_lookup = env.pair_key_lookup,
                      .display_count = env.display_count};
  open_away_view(core, sink, ui, request, context, clock);
  // Runs after a refusal too; when no view is open, no echo is started.
  if (auto view = current_view_snapshot(core.away_access_state); view && env.ensure_pointer_echo)
    env.ensure_pointer_echo(*view);
}

}  // namespace zuli
