/*
 * Builds the program's fixed context as plain data: package information, ten window records, the
 * embedded UI assets and the update source with its verifying key. Every window record comes from
 * fixed_window, which applies the common defaults and the floating style, while a Quirks value
 * adjusts focus, workspace and first-click behaviour for each window.
 */
#include "context/context.hpp"

#include "version/app_version.hpp"

namespace zuli {
namespace {

// The single manifest address the updater reads; UpdaterSettings accepts HTTPS addresses only.
constexpr std::string_view update_manifest_url =
    "https://downloads.zuli.app/zuli-downloads/desktop/update.json";
// The public half of the release signing key. The secret half never enters
// this repository; whoever signs releases replaces this with their own key.
constexpr std::string_view update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTA2Nzg1RDlCRDQyQ0U4NwpSV1NIemtLOTJZVm5rTj"
    "FPbHA5VU9JeEsyb2pWZWpHM1FBSjZlSStsd0pLWXlxVE1sTUFaRnQ4bQo=";

// Framed leaves transparency, decorations, shadow, resizing and stacking at the WindowRecord
// defaults, while Floating overrides all five.
enum class Style { Framed, Floating };

// The defaults describe an ordinary window that can take focus, is focused when shown, stays on
// its own workspace and does not accept the first click.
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
  context.package = PackageInfo{"Zuli", std::string(app_version), "Zuli desktop agent",
                                "zuli-desktop", "com.quintor.zuli.desktop"};
  // Presets for the windows that differ from the defaults: unfocused can take focus but is not
  // focused when shown, overlay can never take focus, everywhere also shows on every workspace,
  // and badge also accepts the first click.
  const Quirks unfocused{.focusable = true, .focus = false};
  const Quirks overlay{.focusable = false, .focus = false};
  const Quirks everywhere{.focusable = false, .focus = false, .all_workspaces = true};
  const Quirks badge{
      .focusable = false, .focus = false, .all_workspaces = true, .accept_first_mouse = true};
  // Keep this list in the same order as fixed_window_labels in context.hpp, which holds the same
  // ten labels.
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
  context.updater.manifest_url = std::string(update_manifest_url);
  context.updater.public_key = std::string(update_public_key);
  return context;
}

}  // namespace zuli
