#include "context/context.hpp"

namespace zuli {
namespace {

enum class Style { Framed, Floating };

struct Quirks {
  bool focusable = true;
  bool focus = true;
  bool all_workspaces = false;
  bool accept_first_mouse = false;
};

// Every fixed window starts hidden and stays out of the taskbar; a floating one
// is also transparent, frameless, shadowless, fixed in size and always on top.
WindowRecord fixed_window(std::string label, std::string title, double width, double height,
                          Style style, Quirks quirks = {}) {
  WindowRecord record;
  record.label = std::move(label);
  record.title = std::move(title);
  record.width = width;
  record.height = height;
  record.visible = false;
  record.skip_taskbar = true;
  if (style == Style::Floating) {
    record.transparent = true;
    record.decorations = false;
    record.shadow = false;
    record.resizable = false;
    record.always_on_top = true;
  }
  record.focusable = quirks.focusable;
  record.focus = quirks.focus;
  record.visible_on_all_workspaces = quirks.all_workspaces;
  record.accept_first_mouse = quirks.accept_first_mouse;
  return record;
}

}  // namespace

AppContext build_app_config() {
  AppContext context;
  context.package = PackageInfo{"Zuli", "0.3.43", "Zuli desktop agent", "zuli-desktop",
                                "com.quintor.zuli.desktop"};
  const Quirks unfocused{.focusable = true, .focus = false};
  const Quirks overlay{.focusable = false, .focus = false};
  const Quirks everywhere{.focusable = false, .focus = false, .all_workspaces = true};
  const Quirks badge{
      .focusable = false, .focus = false, .all_workspaces = true, .accept_first_mouse = true};
  context.windows = {
      fixed_window("controller", "Zuli controller", 100, 100, Style::Framed, unfocused),
      fixed_window("bubble", "Zuli", 444, 69, Style::Floating, overlay),
      fixed_window("card", "Zuli review", 484, 140, Style::Floating),
      fixed_window("consent", "Zuli", 420, 180, Style::Floating),
      fixed_window("improve", "Help improve Zuli", 444, 300, Style::Floating),
      fixed_window("layer", "Zuli presenter", 800, 600, Style::Floating, everywhere),
      fixed_window("phones", "Approved phones", 420, 380, Style::Framed),
      fixed_window("away-notice", "Remote access", 420, 200, Style::Floating),
      fixed_window("away-badge", "Zuli", 280, 44, Style::Floating, badge),
      fixed_window("timings", "Recent timings", 960, 460, Style::Framed),
  };
  context.assets = embedded_assets();
  return context;
}

}  // namespace zuli
