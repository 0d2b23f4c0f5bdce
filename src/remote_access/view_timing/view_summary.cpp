/*
 * Builds and records a view's summary event: record_view_summary drops the view's picture memory,
 * takes its timing record out of the map, and turns that record into the event's fields using the
 * map's clock.
 */
#include "remote_access/view_timing/view_summary.hpp"

#include <cmath>

namespace zuli {

double view_minutes(std::int64_t elapsed_ms) {
  if (elapsed_ms <= 0) return 0.0;
  // Example: 100000 ms / 6000 = 16.67, rounded to 17, then / 10 gives 1.7 minutes.
  return std::round(static_cast<double>(elapsed_ms) / 6000.0) / 10.0;
}

json::Object view_summary_fields(const ViewTiming& timing, Clock::Mono now,
                                 std::string_view ended_by) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - timing.opened_at).count();
  return json::Object{
      {"bytes_p50", timing_percentile(timing.bytes, 50)},
      {"capture_ms_p50", timing_percentile(timing.capture_ms, 50)},
      {"capture_ms_p90", timing_percentile(timing.capture_ms, 90)},
      {"encode_ms_p50", timing_percentile(timing.encode_ms, 50)},
      {"encode_ms_p90", timing_percentile(timing.encode_ms, 90)},
      {"ended_by", ended_by},
      {"input_wait_ms_p50", timing_percentile(timing.input_wait_ms, 50)},
      {"minutes", view_minutes(elapsed)},
      {"pictures", timing.pictures},
      {"settle_ms_p50", timing_percentile(timing.settle_ms, 50)},
  };
}

void record_view_summary(ViewTimingMap& timings, DiagStore* store, std::string_view view_id,
                         std::string_view ended_by) {
  // Forgetting comes first and runs even when there is no record or no store.
  forget_view_timing(view_id);
  std::optional<ViewTiming> timing = timings.take(view_id);
  if (!timing || !store) return;
  record_diag(*store, "app", "away_view_summary",
              view_summary_fields(*timing, timings.clock().now(), ended_by));
}

}  // namespace zuli
