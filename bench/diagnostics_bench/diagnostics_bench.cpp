// Recording an event into a full queue (what every recorder pays under the
// state lock) and saving a full queue of 1000 events (one writer pass).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "diagnostics/diagnostics.hpp"

namespace {

using namespace zuli;

// Fills a new store's queue with kDiagQueueMax copies of one event, holding the state lock for the
// whole fill; the user id and consent are set before any event is recorded, and the lock is
// released when `lock` goes out of scope on return.
std::shared_ptr<DiagStore> full_store() {
  auto store = make_diag_store();
  auto lock = store->state->lock();
  DiagState& state = store->state->value;
  state.user_id = "bench-user";
  state.consent = DiagConsent::given;
  for (std::size_t i = 0; i < kDiagQueueMax; ++i)
    record_diag_event(state, "dictation", "insert",
                      {{"app", "notepad.exe"}, {"ok", true}, {"ms", 42}},
                      "0190a4c2-7b1e-7c3d-9f00-0123456789ab");
  return store;
}

void BM_RecordIntoFullQueue(benchmark::State& bench) {
  auto store = full_store();
  // The state is used without taking its lock, since only the benchmark's own thread touches it;
  // every iteration records into a queue that is already at kDiagQueueMax.
  DiagState& state = store->state->value;
  for (auto _ : bench) {
    bool queued = record_diag_event(state, "dictation", "insert",
                                    {{"app", "notepad.exe"},
                                     {"method", "unicode"},
                                     {"ok", true},
                                     {"ms", 42},
                                     {"words", json::Value::array({"one", "two", "three"})}},
                                    "0190a4c2-7b1e-7c3d-9f00-0123456789ab");
    benchmark::DoNotOptimize(queued);
  }
}
BENCHMARK(BM_RecordIntoFullQueue);

void BM_SaveFullQueue(benchmark::State& bench) {
  auto store = full_store();
  std::string tmpl = (std::filesystem::temp_directory_path() / "zuli-diag-bench-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX of `tmpl` in place and creates the directory, which is
  // why it is given the string's mutable buffer.
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  std::optional<DiagSnapshot> snapshot;
  {
    // The snapshot is taken once, under the lock and with data_dir pointing at the temporary
    // directory, so the loop times only save_diag_events and takes no lock.
    auto lock = store->state->lock();
    store->state->value.data_dir = dir;
    snapshot = snapshot_diagnostics(store->state->value);
  }
  for (auto _ : bench) benchmark::DoNotOptimize(save_diag_events(*snapshot));
  // Removes the directory together with everything the saves wrote into it.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveFullQueue);

}  // namespace

BENCHMARK_MAIN();
