// The diagnostics store: the event queue every subsystem records into, the
// field filter and the crash event of the panic path.
//
// Calling protocol for every recorder: take the state lock, call
// record_diag_event, release the lock, and only then, when it answered true,
// call wake_diag_writer. record_diag() does exactly that.
//
// Lock order: the process-wide flush lock, then the state lock; the wake lock
// is never held together with either.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/owned_mutex.hpp"
#include "json/value.hpp"
#include "util/clock.hpp"
#include "util/thread.hpp"

namespace zuli {

inline constexpr std::string_view kDiagLogTarget = "zuli_desktop_lib::diagnostics";
inline constexpr std::size_t kDiagQueueMax = 1000;
// A user id from the relay longer than this is not taken: such a welcome
// carries no user for diagnostics.
inline constexpr std::size_t kDiagUserIdMaxBytes = 256;

// The user's diagnostics choice as the service last reported it.
enum class DiagConsent { unknown, refused, given };

// The account user id of a queued event. Events of one user in a row share
// one copy of the id.
class DiagUser {
 public:
  DiagUser() : id_(std::make_shared<const std::string>()) {}
  DiagUser(std::string id) : id_(std::make_shared<const std::string>(std::move(id))) {}
  DiagUser(const char* id) : DiagUser(std::string(id)) {}

  const std::string& str() const { return *id_; }
  operator const std::string&() const { return *id_; }

  friend bool operator==(const DiagUser& a, const DiagUser& b) {
    return a.id_ == b.id_ || *a.id_ == *b.id_;
  }
  friend bool operator==(const DiagUser& a, const std::string& b) { return *a.id_ == b; }
  friend bool operator==(const DiagUser& a, const char* b) { return *a.id_ == b; }

 private:
  std::shared_ptr<const std::string> id_;
};

// One queued event; also one line of "diag-events.jsonl".
struct QueuedEvent {
  DiagUser user;      // account user id when the event was recorded
  json::Value event;  // the event object (any JSON value when read from the file)
  bool consented = false;

  friend bool operator==(const QueuedEvent&, const QueuedEvent&) = default;
};

// Everything behind the store's one lock.
struct DiagState {
  explicit DiagState(std::shared_ptr<const Clock> clock_in);

  const std::shared_ptr<const Clock> clock;  // fixed at construction

  std::string install_id;
  std::deque<QueuedEvent> queue;  // oldest first, at most kDiagQueueMax
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> user_id;
  std::uint64_t seq = 0;      // last sequence number given out
  std::uint64_t dropped = 0;  // events pushed out of the full queue, not yet reported
  std::optional<Clock::Mono> last_record;
  DiagConsent consent = DiagConsent::unknown;
  bool accessibility_reported = false;

  // The batch being uploaded; inflight_since is set while one is in flight.
  std::uint64_t inflight_upto = 0;
  std::uint64_t inflight_dropped = 0;
  std::optional<Clock::Mono> inflight_since;

  std::uint64_t reconnect_count = 0;
  std::uint64_t reconnects_at_welcome = 0;
  bool consent_explicit = false;
  bool session_live = false;
  bool close_event_armed = false;
};

// One wake-up of the writer.
struct DiagWake {};
// The sending end of the writer's wake-up queue (diagnostics/diag_wake.hpp):
// kept behind a pointer so that this header stays free of the channel.
struct DiagWaker;

// DiagState with its lock, shared by the store, the writer and the panic path.
struct LockedDiagState {
  explicit LockedDiagState(std::shared_ptr<const Clock> clock) : value(std::move(clock)) {}

  std::unique_lock<detail::OwnedMutex> lock() { return std::unique_lock(mutex); }

  detail::OwnedMutex mutex;
  DiagState value;
};

struct DiagStore {
  explicit DiagStore(std::shared_ptr<const Clock> clock);
  // Closes the wake-up queue and waits for the writer to end. A writer that
  // is gathering on a manual clock ends only once that clock moves on by 300 ms.
  ~DiagStore();
  DiagStore(const DiagStore&) = delete;
  DiagStore& operator=(const DiagStore&) = delete;

  std::shared_ptr<LockedDiagState> state;

  detail::OwnedMutex wake_mutex;
  std::unique_ptr<DiagWaker> wake;  // none until the writer starts

  std::mutex writer_mutex;
  std::optional<JoinHandle<void>> writer;
};

// A new store with a fresh random install id and an empty queue.
std::shared_ptr<DiagStore> make_diag_store(std::shared_ptr<const Clock> clock = system_clock());

// Queues one event when a user is signed in and has not refused. Call with the
// state lock held; never blocks and never touches a file. `fields` become the
// event's "data" after sanitize_diag_fields; `utt` is kept only when it is a
// canonical lowercase version 7 UUID.
bool record_diag_event(DiagState& state, std::string_view area, std::string_view kind,
                       json::Object fields = {}, std::optional<std::string_view> utt = {});

// Sends one wake-up to the writer when it runs.
void wake_diag_writer(DiagStore& store);

// Closes the writer's wake-up queue and waits for it to end: a writer that was
// woken saves once more first (after its 300 ms gather on the store's clock).
// Later wake-ups reach no writer. Exit calls it; so does the destructor.
void end_diag_writer(DiagStore& store);

// The calling protocol in one call: lock, record, unlock, wake when queued.
bool record_diag(DiagStore& store, std::string_view area, std::string_view kind,
                 json::Object fields = {}, std::optional<std::string_view> utt = {});

// Strings cut to 80 characters, arrays to their first 30 strings of 40
// characters, nulls and objects removed; the result is sorted by key.
json::Object sanitize_diag_fields(json::Object fields);

// Where a panic happened.
struct PanicLocation {
  std::string file;
  std::uint32_t line = 0;
};

// "src\app\x.cpp", 12 -> "app/x.cpp:12": "/" separators, leading "src/" removed.
std::string panic_frame_text(const PanicLocation& location);

// "file:line" or "file:line:column"; none when the text has no line number.
std::optional<PanicLocation> parse_panic_location(std::string_view text);

// Records the crash event (location only, never the message) and saves it at
// once. Each lock is tried in 1 ms steps for at most 250 ms, so a panic on a
// thread that holds a diagnostics lock returns instead of hanging.
void record_panic(const std::shared_ptr<DiagStore>& store, std::optional<PanicLocation> location);
void record_panic(const std::shared_ptr<DiagStore>& store, std::string_view location);

// Writes the queued events to disk now (under the process-wide flush lock).
void flush_diagnostics(DiagStore& store);
void flush_diagnostics(LockedDiagState& state);

}  // namespace zuli
