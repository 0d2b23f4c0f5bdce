/*
 * Keeps per-view timing records in a mutex-guarded map and computes nearest-rank percentiles over
 * bounded sample queues. The process-wide map is made once and never freed. begin starts a record,
 * add_picture adds samples only to an existing record, and take removes the record for the
 * summary. A separate slot holds the picture worker's forget callback; it is copied out under its
 * own lock and called without it.
 */
#include "remote_access/view_timing/view_timing.hpp"

#include <algorithm>
#include <vector>

namespace zuli {

void add_timing_sample(TimingSamples& samples, std::uint64_t value) {
  // The 2001st sample pushes out the oldest, so each queue holds only the latest 2000.
  if (samples.size() >= kViewTimingMaxSamples) samples.pop_front();
  samples.push_back(value);
}

std::uint64_t timing_percentile(const TimingSamples& samples, std::uint64_t p) {
  if (samples.empty()) return 0;
  std::vector<std::uint64_t> sorted(samples.begin(), samples.end());
  std::sort(sorted.begin(), sorted.end());
  const std::uint64_t n = sorted.size();
  // Integer ceiling of p*n/100. Example: p=90, n=7 gives (630+99)/100 = 7, the largest; p=50, n=4
  // gives (200+99)/100 = 2.
  std::uint64_t rank = (p * n + 99) / 100;
  // The clamp turns p=0 (rank 0) into rank 1 and caps any p above 100 at n.
  rank = std::clamp<std::uint64_t>(rank, 1, n);
  return sorted[rank - 1];
}

ViewTimingMap::ViewTimingMap(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

void ViewTimingMap::begin(std::string_view view_id) {
  ViewTiming fresh;
  // The clock is read before the lock is taken, so the lock guards only the map.
  fresh.opened_at = clock_->now();
  std::lock_guard lock(mutex_);
  records_.insert_or_assign(std::string(view_id), std::move(fresh));
}

bool ViewTimingMap::add_picture(std::string_view view_id, const PictureTiming& timing) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(view_id);
  if (it == records_.end()) return false;
  ViewTiming& record = it->second;
  record.pictures += 1;
  add_timing_sample(record.capture_ms, timing.capture_ms);
  add_timing_sample(record.settle_ms, timing.settle_ms);
  add_timing_sample(record.input_wait_ms, timing.input_wait_ms);
  // Pictures without encode or size are still counted, so pictures can exceed the encode and bytes
  // sample counts, and it keeps growing past the 2000-sample cap.
  if (timing.encode_ms) add_timing_sample(record.encode_ms, *timing.encode_ms);
  if (timing.bytes) add_timing_sample(record.bytes, *timing.bytes);
  return true;
}

std::optional<ViewTiming> ViewTimingMap::take(std::string_view view_id) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(view_id);
  if (it == records_.end()) return std::nullopt;
  ViewTiming record = std::move(it->second);
  records_.erase(it);
  return record;
}

bool ViewTimingMap::contains(std::string_view view_id) const {
  std::lock_guard lock(mutex_);
  return records_.find(view_id) != records_.end();
}

void ViewTimingMap::reset_for_tests() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

ViewTimingMap& view_timings() {
  // Never destroyed: workers may still touch it while the process ends.
  static auto* map = new ViewTimingMap(system_clock());
  return *map;
}

void begin_view_timing(std::string_view view_id) {
  view_timings().begin(view_id);
}

bool add_view_picture_timing(std::string_view view_id, const PictureTiming& timing) {
  return view_timings().add_picture(view_id, timing);
}

namespace {
struct Forgetter {
  std::mutex mutex;
  std::function<void(std::string_view)> forget;
};
Forgetter& forgetter() {
  static auto* f = new Forgetter;
  return *f;
}
}  // namespace

void set_view_memory_forgetter(std::function<void(std::string_view)> forget) {
  auto& f = forgetter();
  std::lock_guard lock(f.mutex);
  f.forget = std::move(forget);
}

void forget_view_timing(std::string_view view_id) {
  std::function<void(std::string_view)> forget;
  {
    auto& f = forgetter();
    std::lock_guard lock(f.mutex);
    forget = f.forget;
  }
  // Called outside our lock: the forgetter takes the picture memory's own lock.
  if (forget) forget(view_id);
}

}  // namespace zuli
