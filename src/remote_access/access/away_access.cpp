/*
 * Reads and updates the single view slot in AwayAccess. The activity checks first consult the on
 * and in_force atomics without a lock, then take view_lock to compare the view's id and last
 * activity against the 600 s idle limit. take_view empties the slot, while the other view reads
 * copy it. away_state_bytes checks three flags before reading the published bytes under
 * state_lock.
 */
#include "remote_access/access/away_access.hpp"

namespace zuli {

bool remote_access_active(const AwayAccess& away) {
  return away.on.load() && away.in_force.load();
}

std::int64_t whole_seconds_since(Clock::Mono from, Clock::Mono to) {
  // A backwards interval clamps to zero, so a `to` before `from` reads as fresh activity.
  if (to <= from) return 0;
  // duration_cast truncates toward zero: 599.9 s gives 599, which is still under the limit.
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

std::optional<AwayView> current_view_snapshot(AwayAccess& away) {
  std::lock_guard guard(away.view_lock);
  return away.view;
}

std::optional<AwayView> take_view(AwayAccess& away) {
  std::lock_guard guard(away.view_lock);
  std::optional<AwayView> taken = std::move(away.view);
  // A moved-from optional stays engaged, so reset is what actually leaves the slot empty.
  away.view.reset();
  return taken;
}

namespace {

// The open view named `view_id` that had activity less than 600 s before
// `now`; the caller holds view_lock.
const AwayView* named_live_view(const AwayAccess& away, std::string_view view_id, Clock::Mono now) {
  if (!away.view || away.view->view_id != view_id) return nullptr;
  // The test is >=, so exactly 600 whole seconds already counts as idle.
  if (whole_seconds_since(away.view->last_activity, now) >= kAwayViewIdle.count()) return nullptr;
  return &*away.view;
}

}  // namespace

std::optional<AwayView> open_view_copy(AwayAccess& away, std::string_view view_id,
                                       Clock::Mono now) {
  if (!remote_access_active(away)) return std::nullopt;
  std::lock_guard guard(away.view_lock);
  const AwayView* view = named_live_view(away, view_id, now);
  if (view == nullptr) return std::nullopt;
  return *view;
}

bool view_open(AwayAccess& away, std::string_view view_id, Clock::Mono now) {
  if (!remote_access_active(away)) return false;
  std::lock_guard guard(away.view_lock);
  return named_live_view(away, view_id, now) != nullptr;
}

bool touch_open_view(AwayAccess& away, std::string_view view_id, Clock::Mono at) {
  if (!remote_access_active(away)) return false;
  std::lock_guard guard(away.view_lock);
  if (!away.view || away.view->view_id != view_id) return false;
  if (whole_seconds_since(away.view->last_activity, at) >= kAwayViewIdle.count()) return false;
  // The last activity only moves forward; an earlier `at` still returns true.
  if (at > away.view->last_activity) away.view->last_activity = at;
  return true;
}

AwayStateBytes away_state_bytes(AwayAccess& away) {
  // If any of the three flags is off, the result is all zero, and state_lock is never taken.
  if (!away.in_force.load() || !away.on.load() || !away.link_live.load()) return {0, 0, 0, 0};
  std::lock_guard guard(away.state_lock);
  // Only the first byte is compared with the marker; a first byte of 2 means nothing was published
  // yet.
  if (away.published_state[0] == kNothingPublished[0]) return {0, 0, 0, 0};
  return away.published_state;
}

}  // namespace zuli
