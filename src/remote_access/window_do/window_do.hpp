// Window actions for a remote view: the front window of a display fills that
// display's work area (window.fill), or goes back to the frame it had before
// its first fill (window.back). The windows are found and moved by a
// WindowMover; this program's mover performs nothing and reports failed, so
// every action that reaches it ends "failed".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "protocol/records_window.hpp"
#include "remote_access/app_host/app_host.hpp"
#include "util/clock.hpp"

namespace zuli {

using WindowId = std::uint64_t;

enum class MoveOutcome : std::uint8_t {
  no_window,
  not_resizable,
  no_permission,
  slow,
  failed,
  done
};

// The front window of a display: its frame in desktop pixels, and whether it
// must be restored (from minimised or maximised) before it can be placed, or
// can be resized at all.
struct WindowInfo {
  DisplayRect frame;
  WindowId window = 0;
  bool needs_restore = false;
  bool resizable = false;
};

// Finds, moves and restores windows. Every operation returns by its deadline
// or reports slow. Stateless; called from the remote input worker only.
class WindowMover {
 public:
  virtual ~WindowMover() = default;
  virtual std::expected<WindowInfo, MoveOutcome> front_window(const DisplayRect& display,
                                                              Clock::Mono deadline) = 0;
  virtual MoveOutcome place_window(WindowId window, const DisplayRect& frame,
                                   Clock::Mono deadline) = 0;
  virtual MoveOutcome restore_window(WindowId window, Clock::Mono deadline) = 0;
  virtual bool window_exists(WindowId window) = 0;
};

// The mover of this desktop: finds no window and moves nothing; every
// operation reports failed and no window exists.
std::shared_ptr<WindowMover> make_window_mover();

// The frames windows had before their first fill, by window. Belongs to the
// remote input worker; the lock is held for the whole of one action.
struct SavedPlacements {
  std::mutex lock;
  std::map<WindowId, DisplayRect> frames;
};

// Why an action was not carried out: the outcome word and the reply reason.
struct WindowActionFailure {
  std::string_view outcome;
  protocol::WindowReason reason = protocol::WindowReason::Failed;
  bool operator==(const WindowActionFailure&) const = default;
};

inline constexpr std::chrono::seconds kWindowActionTime{2};

// One action on the front window of `display` (its whole rectangle); `area`
// is the work area a fill goes to, when the display has one. The whole action
// is bounded by kWindowActionTime from `clock`'s now.
std::expected<void, WindowActionFailure> do_window_action(
    WindowMover& mover, SavedPlacements& placements, protocol::WindowAction action,
    const DisplayRect& display, std::optional<DisplayRect> area, const Clock& clock);

}  // namespace zuli
