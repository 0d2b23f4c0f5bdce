// Timing of remote views: one record per open view (opened instant, picture
// count, the latest samples of capture, encode, settle, input wait and size),
// kept in a process-wide map under one lock. Opening a view starts a record,
// the picture worker adds samples, the view's summary takes the record out.
//
// forget_view_timing drops what the picture worker remembers of a view's
// pictures; the worker registers how (set_view_memory_forgetter), so this
// module needs nothing of it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace zuli {

inline constexpr std::size_t kViewTimingMaxSamples = 2000;

// Samples of one measure, oldest first; adding to a full queue drops the oldest.
using TimingSamples = std::deque<std::uint64_t>;
void add_timing_sample(TimingSamples& samples, std::uint64_t value);

// Nearest rank: the sample at position ceil(p * n / 100) of the sorted samples,
// counting from 1 (position 0 counts as 1); 0 for no samples.
std::uint64_t timing_percentile(const TimingSamples& samples, std::uint64_t p);

struct ViewTiming {
  Clock::Mono opened_at{};
  std::uint64_t pictures = 0;
  TimingSamples capture_ms;
  TimingSamples encode_ms;
  TimingSamples settle_ms;
  TimingSamples input_wait_ms;
  TimingSamples bytes;
};

// The costs of one answered picture; encode and size only for a picture that
// was sent (a picture found unchanged has neither).
struct PictureTiming {
  std::uint64_t capture_ms = 0;
  std::uint64_t settle_ms = 0;
  std::uint64_t input_wait_ms = 0;
  std::optional<std::uint64_t> encode_ms = std::nullopt;
  std::optional<std::uint64_t> bytes = std::nullopt;
};

class ViewTimingMap {
 public:
  explicit ViewTimingMap(std::shared_ptr<const Clock> clock = system_clock());

  // A fresh record opened now, replacing one already under the id.
  void begin(std::string_view view_id);
  // Counts one picture and adds its samples; false when the view has no record.
  bool add_picture(std::string_view view_id, const PictureTiming& timing);
  // Removes and returns the view's record.
  std::optional<ViewTiming> take(std::string_view view_id);
  bool contains(std::string_view view_id) const;
  // Drops every record, for tests that share the process-wide map.
  void reset_for_tests();

  const Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, ViewTiming, std::less<>> records_;
};

// The process-wide map (system clock).
ViewTimingMap& view_timings();
void begin_view_timing(std::string_view view_id);
bool add_view_picture_timing(std::string_view view_id, const PictureTiming& timing);

// Installs how the picture worker forgets a view's remembered pictures; the
// last one installed is used.
void set_view_memory_forgetter(std::function<void(std::string_view view_id)> forget);
// Drops the picture worker's memory of the view (nothing when none is installed).
void forget_view_timing(std::string_view view_id);

}  // namespace zuli
