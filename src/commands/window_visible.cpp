/*
 * Shows, hides and focuses the card and bubble windows, and chooses where a hidden one appears.
 * The card goes to the bubble's kept position; otherwise a window goes near the pointer, else into
 * the primary display's corner. Sizes are turned into logical units with the window's scale before
 * placement, and the inner size is re-applied at the target monitor's scale.
 * keep_window_on_monitor clamps a visible window back onto its monitor. ShellWindowCommands hands
 * set_window_visible to the command layer.
 */
#include "commands/window_visible.hpp"

#include "commands/bubble_position.hpp"
#include "shell/placement.hpp"
#include "util/saturate.hpp"

#include <optional>

namespace zuli {
namespace {

std::optional<Display> display_at_point(Shell& shell, PhysicalPosition point) {
  auto display = shell.display_at(point);
  if (!display) return std::nullopt;
  return *display;
}

// Where a hidden window goes when shown; nullopt leaves it where it is.
std::optional<PhysicalPosition> choose_position(Shell& shell, Core* core, std::string_view label,
                                                LogicalSize size) {
  // The card opens at the bubble's kept point. It is clamped to the monitor under that point, or
  // placed at the point itself when no monitor contains it.
  if (label == "card" && core) {
    if (auto kept = kept_bubble_position(*core)) {
      const PhysicalPosition point{kept->x, kept->y};
      auto monitor = display_at_point(shell, point);
      return monitor ? clamp_to_monitor(size, point, *monitor) : point;
    }
  }
  if (auto pointer = shell.pointer_position()) {
    const PhysicalPosition point{rounded_i32(pointer->x), rounded_i32(pointer->y)};
    if (auto monitor = display_at_point(shell, point))
      return place_near_pointer(size, point, *monitor);
  }
  auto primary = shell.primary_display();
  // primary_display gives an optional that can hold an empty value, so both levels are checked.
  if (primary && *primary) return place_in_primary_corner(size, **primary);
  return std::nullopt;
}

// Re-applies a logical size at the scale of the monitor at the point.
void keep_logical_size(Shell& shell, std::string_view label, PhysicalPosition point,
                       LogicalSize size) {
  // A window moved onto a monitor with another scale keeps its logical size. Its size is set from
  // the logical size at that monitor's scale factor.
  auto monitor = display_at_point(shell, point);
  if (!monitor) return;
  (void)shell.set_window_size(label, physical_size(size, monitor->scale_factor));
}

}  // namespace

CommandResult set_window_visible(Shell& shell, std::string_view label, bool visible, bool focus) {
  if (label != "card" && label != "bubble") return std::unexpected(std::string("unknown window"));
  if (!shell.window_exists(label)) return std::unexpected(std::string("no such window"));

  if (!visible) {
    if (auto hidden = shell.hide_window(label); !hidden) return std::unexpected(hidden.error());
    return json::Value(nullptr);
  }

  // Placement happens only when the window is hidden; an already visible window is only focused,
  // and only when asked.
  if (!shell.window_visible(label)) {
    double scale = shell.window_scale_factor(label).value_or(1.0);
    if (!(scale > 0)) scale = 1.0;  // a size divided by it must stay a size
    auto outer = shell.window_outer_size(label);
    if (!outer) return std::unexpected(outer.error());
    // With scale 2, an outer size of 400×300 physical becomes 200×150 logical.
    const LogicalSize outer_logical{outer->width / scale, outer->height / scale};

    auto core = shell.state<Core>();
    if (auto position = choose_position(shell, core.get(), label, outer_logical)) {
      // The inner size is read before the move and divided by the old scale, so the logical size
      // is carried over to the new monitor.
      auto inner = shell.window_inner_size(label);
      (void)shell.set_window_position(label, *position);
      if (inner)
        keep_logical_size(shell, label, *position,
                          LogicalSize{inner->width / scale, inner->height / scale});
      // Only the bubble stores its new point, and that point later places the card.
      if (label == "bubble" && core)
        store_bubble_position(*core, BubblePoint{position->x, position->y});
    }
    if (auto shown = shell.show_window(label); !shown) return std::unexpected(shown.error());
  }

  if (focus) {
    if (auto focused = shell.focus_window(label); !focused) return std::unexpected(focused.error());
  }
  return json::Value(nullptr);
}

void keep_window_on_monitor(Shell& shell, std::string_view label, PhysicalSize size) {
  if (label != "card" && label != "bubble") return;
  if (!shell.window_visible(label)) return;
  auto at = shell.window_outer_position(label);
  if (!at) return;
  auto monitor = display_at_point(shell, *at);
  if (!monitor) return;
  double scale = shell.window_scale_factor(label).value_or(1.0);
  if (!(scale > 0)) scale = 1.0;
  const PhysicalPosition kept =
      clamp_to_monitor(LogicalSize{size.width / scale, size.height / scale}, *at, *monitor);
  // The window moves only when clamping changed its position, so a window already on its monitor
  // is not moved.
  if (kept.x != at->x || kept.y != at->y) (void)shell.set_window_position(label, kept);
}

namespace {

class ShellWindowCommands final : public WindowCommands {
 public:
  CommandResult set_window_visible(Shell& app, const std::string& label, bool visible,
                                   bool focus) override {
    return zuli::set_window_visible(app, label, visible, focus);
  }
};

}  // namespace

// Each call gives a new ShellWindowCommands that forwards to set_window_visible.
std::shared_ptr<WindowCommands> make_window_commands() {
  return std::make_shared<ShellWindowCommands>();
}

}  // namespace zuli
