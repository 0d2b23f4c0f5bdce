// The presenter layer's ink at its limits (200 strokes of 2,048 points): what
// the layer does with the presenter lock held (the copy of what changed) and
// what it does after releasing it (the "layer-ink" payload and its text).
#include "json/json.hpp"
#include "layer/layer_step.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zuli;

InkState full_ink() {
  InkState ink;
  for (std::size_t m = 0; m < kMaxMarks; ++m) {
    InkStroke stroke;
    for (std::size_t i = 0; i < kMaxStrokePoints; ++i)
      stroke.points.push_back({double(m) + double(i) * 0.5, double(i % 640) + 0.25});
    push_ink_mark(ink, std::move(stroke));
  }
  ink.open_stroke = OpenStroke{
      .last_point_at = {}, .index = kMaxMarks - 1, .origin = {}, .extent = {}, .stroke_id = 1};
  return ink;
}

// Under the lock: a mark changed, so every mark is copied, into the memory of
// the previous copy as the layer does.
void BM_LockedCopyMarkChanged(benchmark::State& state) {
  InkState ink = full_ink();
  const LayerTickState::SentInk sent{std::nullopt, ink.ink_revision, ink.marks_revision - 1};
  std::vector<Mark> spare;
  for (auto _ : state) {
    auto snapshot = take_ink_snapshot(sent, ink, std::nullopt, spare);
    benchmark::DoNotOptimize(snapshot);
    spare = std::move(*snapshot->marks);
  }
}
BENCHMARK(BM_LockedCopyMarkChanged)->Unit(benchmark::kMillisecond);

// Under the lock: points added to the open stroke, so that stroke is copied.
void BM_LockedCopyOpenStroke(benchmark::State& state) {
  InkState ink = full_ink();
  const LayerTickState::SentInk sent{std::nullopt, ink.ink_revision - 1, ink.marks_revision};
  for (auto _ : state) benchmark::DoNotOptimize(take_ink_snapshot(sent, ink, std::nullopt));
}
BENCHMARK(BM_LockedCopyOpenStroke)->Unit(benchmark::kMicrosecond);

// After the lock: every mark as the page's payload (the work the layer did
// with the lock held before it copied the marks).
void BM_UnlockedPayloadAllMarks(benchmark::State& state) {
  InkState ink = full_ink();
  const LayerTickState::SentInk sent{std::nullopt, ink.ink_revision, ink.marks_revision - 1};
  const InkSnapshot snapshot = *take_ink_snapshot(sent, ink, std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(ink_event_value(snapshot));
}
BENCHMARK(BM_UnlockedPayloadAllMarks)->Unit(benchmark::kMillisecond);

// After the lock: the payload's text, as the shell hands it to the page.
void BM_UnlockedTextAllMarks(benchmark::State& state) {
  InkState ink = full_ink();
  const LayerTickState::SentInk sent{std::nullopt, ink.ink_revision, ink.marks_revision - 1};
  const json::Value payload = ink_event_value(*take_ink_snapshot(sent, ink, std::nullopt));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = json::write(payload);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["payload_bytes"] = double(bytes);
}
BENCHMARK(BM_UnlockedTextAllMarks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
