/*
 * Records diagnostics events into a locked in-memory queue and gets them to disk, either through a
 * writer thread woken over a wake-up channel or directly on the panic path. record_diag takes the
 * state lock and calls record_diag_event, which filters the fields, builds the event with its keys
 * in order and appends it to the bounded queue; the writer is woken only after the lock is
 * released. record_panic builds a crash event and saves a snapshot itself, taking the flush lock
 * and then the state lock, each tried for a bounded time on the system clock; when that fails it
 * falls back to waking the writer. flush_diagnostics takes the same two locks in the same order.
 * end_diag_writer, also run by the destructor, drops the waker first and then joins the writer.
 */
#include "diagnostics/diag_store.hpp"

#include "diagnostics/diag_wake.hpp"

#include <algorithm>
#include <charconv>

#include "diagnostics/diag_files.hpp"
#include "util/ids.hpp"

namespace zuli {
namespace {

// Limits of sanitize_diag_fields, counted in Unicode scalar values by cut_chars rather than in
// bytes.
constexpr std::size_t kStringMaxChars = 80;
constexpr std::size_t kListMaxItems = 30;
constexpr std::size_t kListItemMaxChars = 40;
// Bound on each lock attempt in record_panic, measured on the system clock.
constexpr std::chrono::milliseconds kPanicLockWait{250};
// The native layer named in every crash event.
constexpr std::string_view kCrashWhere = "cpp";

// The first `max_chars` Unicode scalar values of UTF-8 text.
std::string cut_chars(std::string text, std::size_t max_chars) {
  // Only lead bytes are counted, and the cut is made just before a lead byte, so a multi-byte
  // character is never split. Example with max 2 on "héllo": 'h' counts 1, the lead byte of 'é'
  // counts 2, its continuation byte is skipped, and at 'l' the count is already 2, so the text
  // becomes "hé".
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == max_chars) {
      text.resize(i);
      break;
    }
    ++chars;
  }
  return text;
}

// A wall time before the epoch is stamped as the epoch itself.
std::string at_text(Clock::Wall wall) {
  if (wall.time_since_epoch().count() < 0) wall = Clock::Wall{};
  return utc_millis_text(wall);
}

}  // namespace

// Each new state gets a fresh install id from new_uuid.
DiagState::DiagState(std::shared_ptr<const Clock> clock_in)
    : clock(std::move(clock_in)), install_id(new_uuid()) {}

DiagStore::DiagStore(std::shared_ptr<const Clock> clock)
    : state(std::make_shared<LockedDiagState>(std::move(clock))) {}

// Runs end_diag_writer so that the writer thread does not outlive the store it reads.
DiagStore::~DiagStore() {
  end_diag_writer(*this);
}

void end_diag_writer(DiagStore& store) {
  {
    // wake_mutex is released before the join, so a wake_diag_writer caller waits only for the
    // reset and not for the writer's final save.
    std::lock_guard lock(store.wake_mutex);
    store.wake.reset();  // closes the queue: the writer ends at its next wait
  }
  std::lock_guard lock(store.writer_mutex);
  // writer_mutex keeps two callers from joining at once; a store whose writer never started has no
  // handle and is skipped.
  if (store.writer && store.writer->joinable()) (void)store.writer->join();
}

std::shared_ptr<DiagStore> make_diag_store(std::shared_ptr<const Clock> clock) {
  return std::make_shared<DiagStore>(std::move(clock));
}

// Booleans and numbers pass unchanged and strings are cut. Arrays keep only their string items;
// null and object values are dropped.
json::Object sanitize_diag_fields(json::Object fields) {
  json::Object out;
  out.reserve(fields.size());
  for (auto& [key, value] : fields) {
    if (value.is_bool() || value.is_number()) {
      out.emplace_back(std::move(key), std::move(value));
    } else if (value.is_string()) {
      out.emplace_back(std::move(key), cut_chars(std::move(value.as_string()), kStringMaxChars));
    } else if (value.is_array()) {
      json::Array kept;
      for (auto& item : value.as_array()) {
        // The 30-item limit counts kept strings only, so non-string items do not use it up.
        // Example: [1, "a", null, "b"] becomes ["a", "b"], and an array with no strings is kept as
        // [].
        if (kept.size() == kListMaxItems) break;
        if (item.is_string())
          kept.emplace_back(cut_chars(std::move(item.as_string()), kListItemMaxChars));
      }
      out.emplace_back(std::move(key), std::move(kept));
    }
    // null and object entries are dropped
  }
  // The event is kept with sorted keys; a repeated key keeps its last value.
  std::stable_sort(out.begin(), out.end(),
                   [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
  json::Object unique;
  unique.reserve(out.size());
  for (auto& member : out) {
    if (!unique.empty() && unique.back().first == member.first) {
      unique.back().second = std::move(member.second);
    } else {
      unique.push_back(std::move(member));
    }
  }
  return unique;
}

bool record_diag_event(DiagState& state, std::string_view area, std::string_view kind,
                       json::Object fields, std::optional<std::string_view> utt) {
  // Without a signed-in user nothing is queued and seq does not advance.
  if (!state.user_id) return false;
  // Unknown consent still queues the event; it is only marked as not consented.
  if (state.consent == DiagConsent::refused) return false;

  // The first event gets seq 1. Numbers are given only to queued events, so a gap in the saved
  // sequence means events were pushed out of the full queue.
  state.seq += 1;
  // Keys in ascending order: area, at, data, kind, seq, utt.
  json::Object event;
  event.emplace_back("area", std::string(area));
  event.emplace_back("at", at_text(state.clock->wall_now()));
  json::Object data = sanitize_diag_fields(std::move(fields));
  // An event whose fields all got filtered out carries no "data" key at all.
  if (!data.empty()) event.emplace_back("data", std::move(data));
  event.emplace_back("kind", std::string(kind));
  event.emplace_back("seq", state.seq);
  // A utt that is not a canonical version 7 UUID is dropped without an error.
  if (utt && is_canonical_uuid_v7(*utt)) event.emplace_back("utt", std::string(*utt));

  // The id of the event before when it is the same user: one copy per run.
  DiagUser user = !state.queue.empty() && state.queue.back().user == *state.user_id
                      ? state.queue.back().user
                      : DiagUser(*state.user_id);
  // The consent flag records the choice at recording time: unknown gives false.
  state.queue.push_back(QueuedEvent{.user = std::move(user),
                                    .event = json::Value(std::move(event)),
                                    .consented = state.consent == DiagConsent::given});
  // A single push can overflow by at most one, so popping once keeps the queue at kDiagQueueMax.
  // Example: 1000 queued plus one new gives 1001, the oldest goes, and dropped grows by 1.
  if (state.queue.size() > kDiagQueueMax) {
    state.queue.pop_front();
    state.dropped += 1;
  }
  // The monotonic clock is used here, unlike the wall time in "at".
  state.last_record = state.clock->now();
  return true;
}

void wake_diag_writer(DiagStore& store) {
  std::lock_guard lock(store.wake_mutex);
  // wake_mutex stops end_diag_writer from freeing the waker during the send. Before the writer
  // starts there is no waker, and a failed try_send is ignored.
  if (store.wake) (void)store.wake->sender.try_send(DiagWake{});
}

bool record_diag(DiagStore& store, std::string_view area, std::string_view kind,
                 json::Object fields, std::optional<std::string_view> utt) {
  bool queued = false;
  {
    auto lock = store.state->lock();
    queued = record_diag_event(store.state->value, area, kind, std::move(fields), utt);
  }
  // The wake comes after the state lock is released, so the wake lock is never held together with
  // it.
  if (queued) wake_diag_writer(store);
  return queued;
}

std::string panic_frame_text(const PanicLocation& location) {
  std::string path = location.file;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view rest = path;
  while (rest.starts_with("src/")) rest.remove_prefix(4);
  return std::string(rest) + ":" + std::to_string(location.line);
}

std::optional<PanicLocation> parse_panic_location(std::string_view text) {
  // Splits one trailing ":<digits>" off `text`.
  auto split_number = [](std::string_view& t) -> std::optional<std::uint32_t> {
    auto colon = t.rfind(':');
    // Fails with no colon, an empty number, a non-digit after the colon, or a value beyond uint32;
    // the view is shortened only on success.
    if (colon == std::string_view::npos || colon + 1 == t.size()) return std::nullopt;
    std::uint32_t n = 0;
    auto digits = t.substr(colon + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    t = t.substr(0, colon);
    return n;
  };
  std::string_view rest = text;
  auto last = split_number(rest);
  if (!last) return std::nullopt;
  std::string_view file_only = rest;
  if (auto line = split_number(file_only); line && !file_only.empty()) {
    return PanicLocation{std::string(file_only), *line};  // file:line:column
  }
  // ":12" leaves an empty file name, so there is no location.
  if (rest.empty()) return std::nullopt;
  return PanicLocation{std::string(rest), *last};
}

void record_panic(const std::shared_ptr<DiagStore>& store, std::optional<PanicLocation> location) {
  // A missing store records nothing.
  if (!store) return;
  json::Array frames;
  if (location) frames.emplace_back(panic_frame_text(*location));
  // Without a location, "frames" is an empty array.
  json::Object fields{{"error", "panic"}, {"frames", std::move(frames)}, {"where", kCrashWhere}};

  LockedDiagState& cell = *store->state;

  // The lock waits are bounded in real time, whatever clock the store runs on.
  const Clock& real = *system_clock();
  // OwnedMutex answers false when this thread already holds the lock, so a panic inside a locked
  // section gives up after the wait instead of deadlocking; in that case nothing is recorded.
  if (!detail::try_lock_within(cell.mutex, kPanicLockWait, real)) return;
  bool queued = record_diag_event(cell.value, "app", "crash", std::move(fields));
  // try_lock_within returns a bool rather than a guard, so each success is unlocked by hand.
  cell.mutex.unlock();
  // No user or refused consent: there is nothing to save.
  if (!queued) return;

  // Save now, without the writer; same lock order as flush_diagnostics.
  bool saved = false;
  auto& flush = detail::diag_flush_mutex();
  if (detail::try_lock_within(flush, kPanicLockWait, real)) {
    if (detail::try_lock_within(cell.mutex, kPanicLockWait, real)) {
      auto snapshot = snapshot_diagnostics(cell.value);
      cell.mutex.unlock();
      if (snapshot) (void)save_diag_events(*snapshot);
      // saved only records that both locks were taken; the result of the save is ignored, and the
      // writer is not woken after it.
      saved = true;
    }
    flush.unlock();
  }
  if (saved) return;
  // The event stays queued; ask the writer to save it when it can.
  if (store->wake_mutex.try_lock()) {
    if (store->wake) (void)store->wake->sender.try_send(DiagWake{});
    store->wake_mutex.unlock();
  }
}

void record_panic(const std::shared_ptr<DiagStore>& store, std::string_view location) {
  // Text that does not parse still records the crash, with an empty "frames" array.
  record_panic(store, parse_panic_location(location));
}

void flush_diagnostics(LockedDiagState& state) {
  // The flush lock is held across the snapshot and the save, so two flushes never interleave their
  // saves.
  std::lock_guard flush(detail::diag_flush_mutex());
  std::optional<DiagSnapshot> snapshot;
  {
    auto lock = state.lock();
    snapshot = snapshot_diagnostics(state.value);
  }
  // The file is written after the state lock is released, so recorders are not blocked during the
  // write.
  if (snapshot) (void)save_diag_events(*snapshot);
}

void flush_diagnostics(DiagStore& store) {
  flush_diagnostics(*store.state);
}

}  // namespace zuli
