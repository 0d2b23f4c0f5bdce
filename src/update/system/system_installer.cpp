/*
 * Chooses the installer at compile time: the Windows installer on Windows, the staging installer
 * everywhere else.
 */
#include "update/system/system_installer.hpp"

#include "context/context.hpp"

#ifdef _WIN32
#include "update/windows_installer.hpp"
#else
#include "update/staging_installer.hpp"
#endif

namespace zuli {

std::shared_ptr<Installer> make_system_installer(const std::filesystem::path& staging_dir,
                                                 const UpdaterSettings& settings) {
#ifdef _WIN32
  return make_windows_installer(staging_dir, settings.installer_arguments,
                                make_windows_process_start_port());
#else
  // Uses no staging hooks. An empty installer_command makes this installer stage only.
  return std::make_shared<StagingInstaller>(staging_dir, settings.installer_command);
#endif
}

}  // namespace zuli
