// The "away_view_summary" event: when a remote view ends, its timing record is
// taken out of the view-timing map and summarised (duration in minutes, picture
// count, median and 90th-percentile costs). The caller names the diagnostics
// store, Core's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "diagnostics/diag_store.hpp"
#include "remote_access/view_timing/view_timing.hpp"

namespace zuli {

// Milliseconds as minutes with one decimal: ms / 6000 rounded half away from
// zero, divided by 10 (9000 ms -> 0.2, 90000 ms -> 1.5).
double view_minutes(std::int64_t elapsed_ms);

// The event's fields for a record ended at `now`.
json::Object view_summary_fields(const ViewTiming& timing, Clock::Mono now,
                                 std::string_view ended_by);

// Ends the view's timing and records its summary in `store`: forgets the
// view's picture memory, takes the record out of `timings` (a second call
// finds none and records nothing). A null store records nothing.
void record_view_summary(ViewTimingMap& timings, DiagStore* store, std::string_view view_id,
                         std::string_view ended_by);

}  // namespace zuli
