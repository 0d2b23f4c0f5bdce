// The application context: the fixed configuration the shell is built from
// (package information and the records of the windows that exist from start-up).
// Later parts of the context (permissions, update source) join it here.
#pragma once

#include "assets/assets.hpp"
#include "shell/shell.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuli {

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string description;
  std::string package_name;
  std::string identifier;
};

struct AppContext {
  PackageInfo package;
  std::vector<WindowRecord> windows;      // created hidden when the event loop is ready
  std::span<const EmbeddedAsset> assets;  // the embedded UI, served to every window
};

// The ten windows of the context, in their order.
inline constexpr std::array<std::string_view, 10> fixed_window_labels = {
    "controller", "bubble", "card",        "consent",    "improve",
    "layer",      "phones", "away-notice", "away-badge", "timings"};

// Builds the context. Pure data: nothing here depends on the machine.
AppContext build_app_config();

}  // namespace zuli
