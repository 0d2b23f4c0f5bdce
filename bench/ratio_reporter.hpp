// A console reporter that keeps each run's CPU time per iteration (the median
// when the runs are repeated), so that a benchmark can print ratios between
// its runs after they are done.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zuli::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // By run name ("read_zuli/0"); a name with "#median" appended marks one
  // whose median has replaced the single runs.
  std::map<std::string, double> ns_per_iteration;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 &&
          !ns_per_iteration.contains(r.run_name.str() + "#median"))
        ns_per_iteration[r.run_name.str()] = r.GetAdjustedCPUTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        ns_per_iteration[r.run_name.str()] = r.GetAdjustedCPUTime();
        ns_per_iteration[r.run_name.str() + "#median"] = 1;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace zuli::bench
