// The one place that picks the update installer of this operating system.
#pragma once

#include <filesystem>
#include <memory>

namespace zuli {

class Installer;
struct UpdaterSettings;

// On Windows the downloaded installer started with the settings'
// installer_arguments; elsewhere the staging installer running the settings'
// installer_command. Either stages packages in `staging_dir`.
std::shared_ptr<Installer> make_system_installer(const std::filesystem::path& staging_dir,
                                                 const UpdaterSettings& settings);

}  // namespace zuli
