// Counting one utterance of n distinct word ids into an application that
// already holds its 200: what one utt_words frame costs the core loop. The
// fitted complexity shows the trim staying near n log n as n grows.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "word_use/word_use.hpp"

namespace {

using namespace zuli;

void BM_RecordDistinctIds(benchmark::State& bench) {
  const auto n = static_cast<std::size_t>(bench.range(0));
  std::vector<std::string> ids;
  ids.reserve(n);
  for (std::size_t i = 0; i < n; ++i) ids.push_back(fmt::format("id{:07}", i));
  auto store = std::make_shared<WordUseStore>();  // no file: counting only
  for (auto _ : bench) record_word_use(store, "app", ids);
  bench.SetComplexityN(static_cast<benchmark::IterationCount>(n));
}
BENCHMARK(BM_RecordDistinctIds)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
