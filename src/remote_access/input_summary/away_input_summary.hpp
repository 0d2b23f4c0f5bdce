// The away-input summary: what became of each remote input request, counted
// per (kind, outcome) and logged once per remote view.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/clock.hpp"

namespace zuli {

class AwayInputSummary {
 public:
  explicit AwayInputSummary(std::shared_ptr<const Clock> clock);

  // Counts the pair; logs the request unless it ended "ok". `chars` only for texts.
  void record_away_input(std::string_view kind, std::string_view outcome, Clock::Mono started,
                         std::optional<std::uint64_t> chars = std::nullopt);
  // Logs every counted pair in one line and starts over; nothing counted logs nothing.
  void flush_away_input_summary();
  // Drops what was counted without logging it, for tests that share the
  // process-wide summary.
  void reset_for_tests();

 private:
  std::shared_ptr<const Clock> clock_;
  std::mutex lock_;
  std::map<std::pair<std::string, std::string>, std::uint32_t> counts_;
};

// The process-wide summary, on the system clock.
AwayInputSummary& away_input_summary();

}  // namespace zuli
