// Diagnostics events: the store every subsystem records into, the crash event,
// the files and the writer. (Placeholder API: the diagnostics module fills it.)
#pragma once

#include <memory>
#include <string_view>

namespace zuli {

struct DiagStore;

// A new store with a fresh random install id and an empty queue.
std::shared_ptr<DiagStore> make_diag_store();

// Records a crash event (location only). Never blocks for long: each lock is
// tried in 1 ms steps for at most 250 ms.
void record_panic(const std::shared_ptr<DiagStore>& store, std::string_view location);

// Writes the queued events to disk now.
void flush_diagnostics(DiagStore& store);

}  // namespace zuli
