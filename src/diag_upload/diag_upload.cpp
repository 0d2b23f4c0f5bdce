/*
 * Applies relay events to one DiagState. A welcome sets the user and records a device event, the
 * answer sets consent and may drop queued events, diag_take_batch marks up to kDiagBatchMax of the
 * current user's events as the batch in flight, and diag_on_saved pops acknowledged events.
 * retire_in_flight clears the in-flight record so the next tick can send without waiting
 * kDiagBatchResend.
 */
#include "diag_upload/diag_upload.hpp"

#include "util/log.hpp"
#include "version/app_version.hpp"

#include <algorithm>
#include <vector>

namespace zuli {
namespace {

// The "seq" of a queued event when it is an unsigned integer.
std::optional<std::uint64_t> event_seq(const QueuedEvent& queued) {
  const json::Value* seq = queued.event.find("seq");
  // Events without an unsigned seq give none: diag_on_saved pops them from the front, and a batch
  // ending in one has upto 0.
  if (seq == nullptr || !seq->is_u64()) return std::nullopt;
  return seq->as_u64();
}

void retire_in_flight(DiagState& state) {
  state.inflight_since.reset();
  state.inflight_upto = 0;
  state.inflight_dropped = 0;
}

}  // namespace

bool diag_on_welcome(DiagState& state, const std::string& user_id, std::string_view os_version) {
  if (user_id.size() > kDiagUserIdMaxBytes) {
    // Copied into every event and every line of the file, such an id would
    // grow both without bound: this connection records nothing, and the
    // events already queued wait for a welcome with a user they can go to.
    log::warn(kDiagLogTarget, "diagnostics: the welcome's user id has {} bytes; not taken",
              user_id.size());
    state.user_id.reset();
    state.consent = DiagConsent::unknown;
    state.session_live = true;
    state.close_event_armed = true;
    retire_in_flight(state);
    // The reconnect count is frozen for the device and socket_closed events, then restarts.
    state.reconnects_at_welcome = state.reconnect_count;
    state.reconnect_count = 0;
    return false;
  }
  // A first or different user keeps only their own queued events and starts with no dropped count
  // and no explicit consent.
  if (!state.user_id || *state.user_id != user_id) {
    std::erase_if(state.queue, [&](const QueuedEvent& e) { return e.user != user_id; });
    state.dropped = 0;
    state.consent_explicit = false;
  }
  state.user_id = user_id;
  // Consent returns to unknown, so nothing uploads until the relay answers again.
  state.consent = DiagConsent::unknown;
  state.session_live = true;
  state.close_event_armed = true;
  retire_in_flight(state);
  state.reconnects_at_welcome = state.reconnect_count;
  state.reconnect_count = 0;
  json::Object fields;
  fields.emplace_back("app_version", std::string(app_version));
  fields.emplace_back("os", std::string("windows"));
  fields.emplace_back("os_version", std::string(os_version));
  fields.emplace_back("reconnects", state.reconnects_at_welcome);
  return record_diag_event(state, "app", "device", std::move(fields));
}

void diag_on_answer(DiagState& state, const protocol::Diagnostics& answer) {
  state.consent = answer.on ? DiagConsent::given : DiagConsent::refused;
  // For an off or default answer, consent_explicit takes answer.on, and off also empties the
  // queue. Otherwise only the first such answer while consent_explicit is false sets it and erases
  // events whose consented flag is false.
  if (!answer.on || answer.default_) {
    state.consent_explicit = answer.on;
    if (!answer.on) {
      state.queue.clear();
      state.dropped = 0;
      retire_in_flight(state);
    }
    return;
  }
  if (state.consent_explicit) return;
  state.consent_explicit = true;
  const auto removed =
      std::erase_if(state.queue, [](const QueuedEvent& e) { return !e.consented; });
  if (removed > 0) retire_in_flight(state);
}

void diag_on_saved(DiagState& state, const protocol::DiagEventsSaved& saved) {
  if (saved.install != state.install_id) return;
  while (!state.queue.empty()) {
    const auto seq = event_seq(state.queue.front());
    // Seqs 5, 6 and 7 with upto 6 leave only 7.
    if (seq && *seq > saved.upto) break;
    state.queue.pop_front();
  }
  // An acknowledgement covering the batch subtracts the dropped count it carried, clamped at zero,
  // keeping the drops counted since it was sent.
  if (state.inflight_since && saved.upto >= state.inflight_upto) {
    state.dropped -= std::min(state.dropped, state.inflight_dropped);
    retire_in_flight(state);
  }
}

bool diag_on_socket_closed(DiagState& state, std::optional<std::uint16_t> code) {
  state.session_live = false;
  retire_in_flight(state);
  // Only the first close after a welcome is recorded; later closes only count reconnects.
  if (!state.close_event_armed) {
    state.reconnect_count += 1;
    return false;
  }
  state.close_event_armed = false;
  json::Object fields;
  if (code) fields.emplace_back("code", static_cast<std::uint64_t>(*code));
  fields.emplace_back("reconnects", state.reconnects_at_welcome);
  return record_diag_event(state, "app", "socket_closed", std::move(fields));
}

std::optional<protocol::DiagEvents> diag_take_batch(DiagState& state) {
  if (state.consent != DiagConsent::given || !state.session_live || !state.user_id)
    return std::nullopt;
  std::vector<const QueuedEvent*> batch;
  for (const auto& queued : state.queue) {
    if (batch.size() == kDiagBatchMax) break;
    if (queued.user == *state.user_id) batch.push_back(&queued);
  }
  if (batch.empty()) return std::nullopt;
  const std::uint64_t upto = event_seq(*batch.back()).value_or(0);
  const Clock::Mono now = state.clock->now();
  // With a batch in flight, nothing goes until kDiagBatchResend has passed. Otherwise a partial
  // batch waits kDiagBatchQuiet after the last record, so 10 events recorded 1 s ago wait 2 more
  // seconds while 50 go at once.
  if (state.inflight_since) {
    // A clock that went backwards waits too.
    if (now < *state.inflight_since || now - *state.inflight_since < kDiagBatchResend)
      return std::nullopt;
  } else if (state.last_record && batch.size() < kDiagBatchMax &&
             (now < *state.last_record || now - *state.last_record < kDiagBatchQuiet)) {
    return std::nullopt;
  }
  state.inflight_upto = upto;
  state.inflight_dropped = state.dropped;
  state.inflight_since = now;
  protocol::DiagEvents events{.install = state.install_id, .dropped = state.dropped, .events = {}};
  events.events.reserve(batch.size());
  for (const QueuedEvent* queued : batch) events.events.push_back(queued->event);
  return events;
}

void diag_sign_out(DiagState& state) {
  state.queue.clear();
  state.dropped = 0;
  retire_in_flight(state);
  state.user_id.reset();
  state.consent = DiagConsent::unknown;
  state.consent_explicit = false;
  state.session_live = false;
  state.close_event_armed = false;
  state.accessibility_reported = false;
}

}  // namespace zuli
