#include "diagnostics/diag_files.hpp"
#include "diagnostics/diag_wake.hpp"

#include "json/json.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

// "diag-seq" and "diag-install-id" hold one short line each.
constexpr std::size_t kSmallFileMaxBytes = 4096;
// 1000 events of filtered fields stay far below this.
constexpr std::size_t kEventsFileMaxBytes = std::size_t{16} << 20;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

// The identifier of "diag-install-id", or a new one written back. The stored
// id goes out in every upload, so only a well-formed one is kept: any other
// 36 bytes (not UTF-8, quotes, control characters) would spoil the frame.
std::string load_install_id(const std::filesystem::path& dir) {
  const auto path = dir / kDiagInstallIdFile;
  if (auto text = read_file(path, kSmallFileMaxBytes)) {
    auto id = trim(*text);
    if (is_uuid_text(id)) return std::string(id);
  }
  std::string id = new_uuid();
  if (auto written = write_file(path, id); !written) {
    log::warn(kDiagLogTarget, "diagnostics: cannot save the install id ({})",
              written.error().kind_name());
  }
  return id;
}

std::uint64_t load_seq(const std::filesystem::path& dir) {
  auto text = read_file(dir / kDiagSeqFile, kSmallFileMaxBytes);
  if (!text) return 0;
  return parse_diag_seq(*text).value_or(0);
}

std::vector<QueuedEvent> load_events(const std::filesystem::path& dir) {
  auto text = read_file(dir / kDiagEventsFile, kEventsFileMaxBytes);
  if (!text) return {};
  auto events = parse_diag_lines(*text);
  if (events.size() > kDiagQueueMax) events.erase(events.begin(), events.end() - kDiagQueueMax);
  return events;
}

}  // namespace

namespace detail {
OwnedMutex& diag_flush_mutex() {
  // Never destroyed: the panic path may need it while the process ends.
  static auto* mutex = new OwnedMutex;
  return *mutex;
}
}  // namespace detail

std::string new_uuid() {
  return new_uuid_v4();
}

std::optional<std::uint64_t> parse_diag_seq(std::string_view text) {
  auto digits = trim(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<QueuedEvent> parse_diag_lines(std::string_view text) {
  std::vector<QueuedEvent> events;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;

    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) continue;
    // A repeated key counts with its last occurrence, at every level, so the
    // event keeps one value per key when it is saved again or uploaded.
    json::keep_last_members(*parsed);
    const json::Value* user = parsed->find("user");
    json::Value* event = parsed->find("event");
    if (!user || !user->is_string() || !event) continue;
    const json::Value* consented = parsed->find("consented");
    // Events of one user in a row share the id, as they do when recorded.
    DiagUser owner = !events.empty() && events.back().user == user->as_string()
                         ? events.back().user
                         : DiagUser(user->as_string());
    events.push_back(
        QueuedEvent{.user = std::move(owner),
                    .event = std::move(*event),
                    .consented = consented && consented->is_bool() && consented->as_bool()});
  }
  return events;
}

std::string diag_event_line(const QueuedEvent& event) {
  std::string line = "{\"consented\":";
  line += event.consented ? "true" : "false";
  line += ",\"event\":";
  json::write_to(line, event.event);
  line += ",\"user\":";
  json::write_string_to(line, event.user.str());
  line += '}';
  return line;
}

std::optional<DiagSnapshot> snapshot_diagnostics(const DiagState& state) {
  if (!state.data_dir) return std::nullopt;
  return DiagSnapshot{.data_dir = *state.data_dir,
                      .events = {state.queue.begin(), state.queue.end()},
                      .seq = state.seq};
}

IoResult<void> save_diag_events(const DiagSnapshot& snapshot) {
  std::string text;
  for (const auto& event : snapshot.events) {
    text += diag_event_line(event);
    text += '\n';
  }
  const auto queue_path = snapshot.data_dir / kDiagEventsFile;
  IoResult<void> result =
      replace_file(queue_path, text, {.temporary = queue_path.string() + ".tmp", .flush = false});
  if (result) {
    result = write_file(snapshot.data_dir / kDiagSeqFile, std::to_string(snapshot.seq + 100));
  }
  if (!result) {
    log::warn(kDiagLogTarget, "diagnostics: cannot save the event queue ({})",
              result.error().kind_name());
  }
  return result;
}

std::expected<void, std::string> load_diagnostics(DiagStore& store,
                                                  const std::filesystem::path& dir) {
  if (auto created = zuli::create_directories(dir); !created) {
    log::warn(kDiagLogTarget, "diagnostics: no data dir, events are not kept across restarts ({})",
              created.error().kind_name());
    return {};
  }
  std::string install_id = load_install_id(dir);
  const std::uint64_t stored_seq = load_seq(dir);
  std::vector<QueuedEvent> loaded = load_events(dir);

  {
    auto lock = store.state->lock();
    DiagState& state = store.state->value;
    state.install_id = std::move(install_id);
    std::uint64_t seq = std::max(state.seq, stored_seq);
    for (const auto& event : loaded) {
      if (const json::Value* s = event.event.find("seq"); s && s->is_u64())
        seq = std::max(seq, s->as_u64());
    }
    state.seq = seq;
    // Saved events first, then the ones recorded before the load; newest 1000.
    state.queue.insert(state.queue.begin(), std::make_move_iterator(loaded.begin()),
                       std::make_move_iterator(loaded.end()));
    while (state.queue.size() > kDiagQueueMax) state.queue.pop_front();
    state.data_dir = dir;
  }

  auto [sender, receiver] = unbounded_channel<DiagWake>();
  // The thread body must be copyable: the receiving end travels behind a pointer.
  auto wakes = std::make_shared<Receiver<DiagWake>>(std::move(receiver));
  auto writer = spawn_thread(ThreadOptions{}, [wakes, state = store.state] {
    diagnostics_writer(std::move(*wakes), state);
  });
  if (!writer) return std::unexpected("diagnostics writer thread: " + writer.error().text);
  {
    std::lock_guard lock(store.wake_mutex);
    // An earlier sender closes: its writer ends.
    store.wake = std::make_unique<DiagWaker>(DiagWaker{std::move(sender)});
  }
  std::lock_guard lock(store.writer_mutex);
  if (store.writer && store.writer->joinable()) store.writer->detach();
  store.writer = std::move(*writer);
  return {};
}

void diagnostics_writer(Receiver<DiagWake> wakes, std::shared_ptr<LockedDiagState> state) {
  const std::shared_ptr<const Clock> clock = state->value.clock;
  while (wakes.recv()) {
    clock->sleep_for(kDiagWriterGather);
    (void)wakes.drain();
    // A wake-up that comes between the drain and this look counts as drained.
    auto late = wakes.try_recv();
    const bool closed = !late && late.error() == RecvError::closed;
    flush_diagnostics(*state);
    if (closed) return;
  }
}

}  // namespace zuli
