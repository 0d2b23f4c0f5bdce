#include "commands/window_visible.hpp"

#include "commands/bubble_position.hpp"
#include "shell/placement.hpp"

#include <fmt/format.h>

#include <optional>

namespace zuli {
namespace {

constexpr std::string_view kCommand = "set_window_visible";

std::optional<Display> display_at_point(Shell& shell, PhysicalPosition point) {
  auto display = shell.display_at(point);
  if (!display) return std::nullopt;
  return *display;
}

// Where a hidden window goes when shown; nullopt leaves it where it is.
std::optional<PhysicalPosition> choose_position(Shell& shell, std::string_view label,
                                                LogicalSize size) {
  if (label == "card") {
    if (auto kept = kept_bubble_position()) {
      const PhysicalPosition point{kept->x, kept->y};
      auto monitor = display_at_point(shell, point);
      return monitor ? clamp_to_monitor(size, point, *monitor) : point;
    }
  }
  if (auto pointer = shell.pointer_position()) {
    const PhysicalPosition point{to_pixel(pointer->x), to_pixel(pointer->y)};
    if (auto monitor = display_at_point(shell, point))
      return place_near_pointer(size, point, *monitor);
  }
  auto primary = shell.primary_display();
  if (primary && *primary) return place_in_primary_corner(size, **primary);
  return std::nullopt;
}

// Re-applies a logical size at the scale of the monitor at the point.
void keep_logical_size(Shell& shell, std::string_view label, PhysicalPosition point,
                       LogicalSize size) {
  auto monitor = display_at_point(shell, point);
  if (!monitor) return;
  (void)shell.set_window_size(label, physical_size(size, monitor->scale_factor));
}

std::string invalid_args(std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, kCommand, cause);
}

}  // namespace

CommandResult set_window_visible(Shell& shell, std::string_view label, bool visible, bool focus) {
  if (label != "card" && label != "bubble") return std::unexpected(std::string("unknown window"));
  if (!shell.window_exists(label)) return std::unexpected(std::string("no such window"));

  if (!visible) {
    if (auto hidden = shell.hide_window(label); !hidden) return std::unexpected(hidden.error());
    return json::Value(nullptr);
  }

  if (!shell.window_visible(label)) {
    double scale = shell.window_scale_factor(label).value_or(1.0);
    if (!(scale > 0)) scale = 1.0;  // a size divided by it must stay a size
    auto outer = shell.window_outer_size(label);
    if (!outer) return std::unexpected(outer.error());
    const LogicalSize outer_logical{outer->width / scale, outer->height / scale};

    if (auto position = choose_position(shell, label, outer_logical)) {
      auto inner = shell.window_inner_size(label);
      (void)shell.set_window_position(label, *position);
      if (inner)
        keep_logical_size(shell, label, *position,
                          LogicalSize{inner->width / scale, inner->height / scale});
      if (label == "bubble") store_bubble_position(BubblePoint{position->x, position->y});
    }
    if (auto shown = shell.show_window(label); !shown) return std::unexpected(shown.error());
  }

  if (focus) {
    if (auto focused = shell.focus_window(label); !focused) return std::unexpected(focused.error());
  }
  return json::Value(nullptr);
}

CommandResult set_window_visible_command(Shell& shell, const json::Value& args) {
  const json::Value* label = args.find("label");
  if (label == nullptr)
    return std::unexpected(
        invalid_args("label", "command set_window_visible missing required key label"));
  if (!label->is_string())
    return std::unexpected(invalid_args("label", "invalid type: expected a string"));
  bool flags[2] = {false, false};
  const char* keys[2] = {"visible", "focus"};
  for (int i = 0; i < 2; ++i) {
    const json::Value* value = args.find(keys[i]);
    if (value == nullptr)
      return std::unexpected(invalid_args(
          keys[i], fmt::format("command set_window_visible missing required key {}", keys[i])));
    if (!value->is_bool())
      return std::unexpected(invalid_args(keys[i], "invalid type: expected a boolean"));
    flags[i] = value->as_bool();
  }
  return set_window_visible(shell, label->as_string(), flags[0], flags[1]);
}

}  // namespace zuli
