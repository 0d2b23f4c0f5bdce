/*
 * Carries out one window.fill or window.back on a display's front window through a WindowMover,
 * holding the saved-frame lock for the whole action. Each action first drops saved frames of
 * windows that no longer exist, then asks for the front window. back reapplies its saved frame and
 * drops it once that succeeds; fill restores the window or remembers its frame, then places it on
 * the work area. failure_of maps each mover outcome to an outcome word and a reply reason.
 */
#include "remote_access/window_do/window_do.hpp"

#include <cmath>
#include <vector>

namespace zuli {
namespace {

// slow replies with the same Failed reason as failed; only the word tells them apart, and done
// falls through to failed.
WindowActionFailure failure_of(MoveOutcome outcome) {
  using R = protocol::WindowReason;
  switch (outcome) {
    case MoveOutcome::no_window:
      return {"no_window", R::NoWindow};
    case MoveOutcome::not_resizable:
      return {"not_resizable", R::NotResizable};
    case MoveOutcome::no_permission:
      return {"no_permission", R::NoPermission};
    case MoveOutcome::slow:
      return {"slow", R::Failed};
    case MoveOutcome::failed:
    case MoveOutcome::done:
      break;
  }
  return {"failed", R::Failed};
}

// A fill needs a finite rectangle of positive size, so a missing area or a zero width fails with
// bad_area.
bool usable_area(const std::optional<DisplayRect>& area) {
  return area && std::isfinite(area->left) && std::isfinite(area->top) &&
         std::isfinite(area->width) && std::isfinite(area->height) && area->width > 0 &&
         area->height > 0;
}

class NoWindowMover final : public WindowMover {
 public:
  std::expected<WindowInfo, MoveOutcome> front_window(const DisplayRect&, Clock::Mono) override {
    return std::unexpected(MoveOutcome::failed);
  }
  MoveOutcome place_window(WindowId, const DisplayRect&, Clock::Mono) override {
    return MoveOutcome::failed;
  }
  MoveOutcome restore_window(WindowId, Clock::Mono) override { return MoveOutcome::failed; }
  bool window_exists(WindowId) override { return false; }
};

}  // namespace

std::shared_ptr<WindowMover> make_window_mover() {
  return std::make_shared<NoWindowMover>();
}

std::expected<void, WindowActionFailure> do_window_action(
    WindowMover& mover, SavedPlacements& placements, protocol::WindowAction action,
    const DisplayRect& display, std::optional<DisplayRect> area, const Clock& clock) {
  // One deadline is fixed at the start and checked between steps, so all mover calls share the
  // same 2 s.
  const Clock::Mono deadline = clock.now() + kWindowActionTime;
  const bool fill = action == protocol::WindowAction::Fill;
  if (fill && !usable_area(area))
    return std::unexpected(WindowActionFailure{"bad_area", protocol::WindowReason::Failed});

  std::lock_guard guard(placements.lock);
  std::vector<WindowId> gone;
  // Windows are collected first and erased afterwards, because erasing while iterating would
  // invalidate the loop.
  for (const auto& [window, frame] : placements.frames)
    if (!mover.window_exists(window)) gone.push_back(window);
  for (WindowId window : gone) placements.frames.erase(window);

  auto front = mover.front_window(display, deadline);
  if (!front) return std::unexpected(failure_of(front.error()));
  const WindowId window = front->window;
  const WindowActionFailure slow = failure_of(MoveOutcome::slow);

  if (!fill) {
    auto saved = placements.frames.find(window);
    if (saved == placements.frames.end())
      return std::unexpected(WindowActionFailure{"no_back", protocol::WindowReason::NoBack});
    // The frame stays saved until it is put back, so a failed back can be tried again.
    if (clock.now() >= deadline) return std::unexpected(slow);
    const MoveOutcome placed = mover.place_window(window, saved->second, deadline);
    if (placed != MoveOutcome::done) return std::unexpected(failure_of(placed));
    placements.frames.erase(saved);
    return {};
  }

  if (!front->needs_restore && !front->resizable)
    return std::unexpected(failure_of(MoveOutcome::not_resizable));
  if (clock.now() >= deadline) return std::unexpected(slow);
  // A window that needs restoring gets no frame saved here, so a later back on it answers no_back
  // unless an earlier fill saved one.
  if (front->needs_restore) {
    const MoveOutcome restored = mover.restore_window(window, deadline);
    if (restored != MoveOutcome::done) return std::unexpected(failure_of(restored));
    if (clock.now() >= deadline) return std::unexpected(slow);
  } else {
    // try_emplace keeps an existing entry, so repeated fills keep the frame from before the first
    // fill.
    placements.frames.try_emplace(window, front->frame);
  }
  const MoveOutcome placed = mover.place_window(window, *area, deadline);
  if (placed != MoveOutcome::done) return std::unexpected(failure_of(placed));
  return {};
}

}  // namespace zuli
