// The diagnostics files in the local data directory and the writer thread:
//   "diag-install-id"    the installation identifier, 36 characters, no line break
//   "diag-seq"           the seq of the last save plus 100, decimal
//   "diag-events.jsonl"  the queue, one {"consented","event","user"} object a line
// The queue file is replaced through "diag-events.jsonl.tmp" and a rename
// (no flush); the other two are written in place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diag_store.hpp"
#include "util/files.hpp"

namespace zuli {

inline constexpr std::string_view kDiagInstallIdFile = "diag-install-id";
inline constexpr std::string_view kDiagSeqFile = "diag-seq";
inline constexpr std::string_view kDiagEventsFile = "diag-events.jsonl";
inline constexpr std::chrono::milliseconds kDiagWriterGather{300};

// What a save writes, copied under the state lock and written without it.
struct DiagSnapshot {
  std::filesystem::path data_dir;
  std::vector<QueuedEvent> events;
  std::uint64_t seq = 0;
};

// None while no data directory is known.
std::optional<DiagSnapshot> snapshot_diagnostics(const DiagState& state);

// Writes the queue file, then the sequence file; stops at the first failure
// and logs it with the I/O error's kind.
IoResult<void> save_diag_events(const DiagSnapshot& snapshot);

// The queued events of the readable lines, in file order; other lines are skipped.
std::vector<QueuedEvent> parse_diag_lines(std::string_view text);

// "42", " +42\n" -> 42; anything else (empty, signs, overflow) -> none.
std::optional<std::uint64_t> parse_diag_seq(std::string_view text);

// The compact line of one queued event, without the line feed.
std::string diag_event_line(const QueuedEvent& event);

// A random version 4 UUID, 36 lowercase characters.
std::string new_uuid();

// The start-up load: creates the directory, merges the three files into the
// state and starts the writer thread. A directory that cannot be created is
// logged and leaves the store in memory only (no writer) - that still counts
// as success. The error is the one fatal case: the writer thread cannot start.
std::expected<void, std::string> load_diagnostics(DiagStore& store,
                                                  const std::filesystem::path& dir);

namespace detail {
// The process-wide lock that keeps two saves from interleaving.
OwnedMutex& diag_flush_mutex();
}  // namespace detail

}  // namespace zuli
