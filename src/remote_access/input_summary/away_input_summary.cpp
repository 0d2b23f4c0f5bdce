#include "remote_access/input_summary/away_input_summary.hpp"

#include <limits>

#include "util/log.hpp"

namespace zuli {
namespace {
constexpr std::string_view log_target = "zuli_desktop_lib::remote_access::input_summary";
}

AwayInputSummary::AwayInputSummary(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

void AwayInputSummary::record_away_input(std::string_view kind, std::string_view outcome,
                                         Clock::Mono started, std::optional<std::uint64_t> chars) {
  {
    std::lock_guard guard(lock_);
    auto& count = counts_[{std::string(kind), std::string(outcome)}];
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  }
  if (outcome == "ok") return;
  auto elapsed = clock_->now() - started;
  auto ms = elapsed.count() > 0
                ? std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                : 0;
  if (chars) {
    log::info(log_target, "event=away_input kind={} outcome={} ms={} chars={}", kind, outcome, ms,
              *chars);
  } else {
    log::info(log_target, "event=away_input kind={} outcome={} ms={}", kind, outcome, ms);
  }
}

void AwayInputSummary::flush_away_input_summary() {
  std::map<std::pair<std::string, std::string>, std::uint32_t> taken;
  {
    std::lock_guard guard(lock_);
    taken.swap(counts_);
  }
  if (taken.empty()) return;
  std::string line;
  for (const auto& [pair, count] : taken) {
    if (!line.empty()) line += ' ';
    line += fmt::format("{}_{}={}", pair.first, pair.second, count);
  }
  log::info(log_target, "event=away_input_summary {}", line);
}

void AwayInputSummary::reset_for_tests() {
  std::lock_guard guard(lock_);
  counts_.clear();
}

AwayInputSummary& away_input_summary() {
  static AwayInputSummary* summary = new AwayInputSummary(system_clock());  // lives until exit
  return *summary;
}

}  // namespace zuli
