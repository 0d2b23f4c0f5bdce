// AppHost: what the remote-access and slide-picture workers may ask about the
// desktop without touching the shell's types: the remote-access state kept in
// Core and the displays. Every operation answers; a missing Core, window or
// display list gives false, none or an empty list.
#pragma once

#include "remote_access/crypto/secret.hpp"
#include "screen_capture/display_rect.hpp"
#include "util/clock.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuli {

class Shell;
struct Display;  // shell/shell.hpp

// The open remote view as a worker may keep it: every field but the instant
// of its last activity. Its key copy wipes itself when let go; workers that
// only need to know that the view is open ask view_open instead.
struct OpenViewCopy {
  std::string view_id;
  std::string phone_id;
  std::string phone_name;
  SecretKey view_key;
  Clock::Mono opened_at{};
};

// A point of the virtual screen in physical pixels.
struct DesktopPoint {
  double x = 0;
  double y = 0;
  bool operator==(const DesktopPoint&) const = default;
};

class AppHost {
 public:
  virtual ~AppHost() = default;

  // True exactly when remote access is switched on and in force.
  virtual bool remote_access_active() const = 0;
  // The open view when it is the one named and it had activity in the last 600 s.
  virtual std::optional<OpenViewCopy> open_view_copy(std::string_view view_id) const = 0;
  // The same test as open_view_copy without copying the view or its key.
  virtual bool view_open(std::string_view view_id) const = 0;
  // Notes activity of the named open view at `at`; false when it is not open.
  virtual bool touch_open_view(std::string_view view_id, Clock::Mono at) const = 0;
  // A locked desktop refuses remote input; this program never reports one.
  virtual bool desktop_locked() const = 0;
  // Fixed answers kept for the workers that ask them.
  virtual bool answers_true() const = 0;
  // The pointer in desktop pixels; none when the host cannot read it (this
  // program's shells cannot).
  virtual std::optional<DesktopPoint> cursor_position() const = 0;
  // Every display's bounds, in display order.
  virtual std::vector<DisplayRect> current_display_rects() const = 0;
  // Every display's work area (without task bars and docks), in the display
  // order of their bounds.
  virtual std::vector<DisplayRect> all_display_rects() const = 0;
};

// How long a worker thread waits for the UI thread to list the displays.
inline constexpr std::chrono::milliseconds kDisplayListWait{2000};

// An AppHost over the shell. Made on the UI thread (set-up): display lists
// asked there are read at once; asked from another thread they are read on the
// UI thread, waiting at most kDisplayListWait (an empty list after that).
// Workers may ask after exit began: it reaches the shell through the shell's
// guard (core/shell_guard.hpp) and once that closed answers as without a Core
// or displays.
// `clock` tells the age of the open view's last activity.
std::shared_ptr<AppHost> make_app_host(Shell& shell,
                                       std::shared_ptr<const Clock> clock = system_clock());

// Display order: the display whose bounds start at (0, 0) first, then by
// ascending left edge and, where those are equal, ascending top edge (total
// order of the numbers); displays with equal keys keep their order.
void sort_in_display_order(std::vector<Display>& displays);

}  // namespace zuli
