// The application context: the fixed configuration the shell is built from
// (package information, the records of the windows that exist from start-up,
// the embedded UI, the update source and its key). Later parts of the context
// (permissions) join it here.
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

// Where updates come from and how they are trusted.
struct UpdaterSettings {
  // The one manifest address; HTTPS only.
  std::string manifest_url;
  // The minisign public key that every package signature must verify against:
  // Base64 of the key's two-line text form (comment line and key line).
  std::string public_key;
  // On Linux, the program (and its first arguments) that installs a staged
  // package; the staged file's path is added as the last argument. Empty: the
  // package is only staged.
  std::vector<std::string> installer_command;
  // On Windows, the arguments the downloaded installer program is started
  // with. Empty: the installer runs as it does when opened by hand.
  std::vector<std::string> installer_arguments;
};

struct AppContext {
  PackageInfo package;
  std::vector<WindowRecord> windows;      // created hidden when the event loop is ready
  std::span<const EmbeddedAsset> assets;  // the embedded UI, served to every window
  UpdaterSettings updater;
};

// The ten windows of the context, in their order.
inline constexpr std::array<std::string_view, 10> fixed_window_labels = {
    "controller", "bubble", "card",        "consent",    "improve",
    "layer",      "phones", "away-notice", "away-badge", "timings"};

// Builds the context. Pure data: nothing here depends on the machine.
AppContext build_app_config();

}  // namespace zuli
