// The Windows installer: the verified package is an installer program. It is
// written as "zuli-update-<version>-setup.exe" into a folder made for it alone
// in the private staging folder (staging.hpp), started through the shell (which asks for elevation
// when the installer needs it) with the configured arguments, and then this program ends with exit
// code 0 so that the installer can replace it. When the installer cannot be started its folder is
// removed and the installation fails with the reason; the program goes on.
//
// ProcessStartPort is the two Windows calls that takes; the real port
// (windows/) is built on Windows only, tests give a fake. This header stays
// free of the updater's own headers so that the Windows units compile alone.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zuli {

class Installer;

class ProcessStartPort {
 public:
  virtual ~ProcessStartPort() = default;
  // ShellExecuteExW with the verb "open" on `file` with `parameters` (both
  // UTF-8 here), shown normally, without the shell's error dialogs, waiting
  // until the start is done; on failure the value of GetLastError().
  virtual std::expected<void, std::uint32_t> shell_execute(const std::string& file,
                                                           const std::string& parameters) = 0;
  // ExitProcess(code). The real port does not return.
  virtual void exit_process(std::uint32_t code) = 0;
};

// The arguments as one Windows command line, quoted so that the C runtime and
// CommandLineToArgvW give them back unchanged.
std::string windows_command_line(std::span<const std::string> arguments);

// The installer that stages into `staging_dir` and starts the staged file with
// `arguments` through `port`.
std::shared_ptr<Installer> make_windows_installer(std::filesystem::path staging_dir,
                                                  std::vector<std::string> arguments,
                                                  std::shared_ptr<ProcessStartPort> port);

// The ProcessStartPort of this Windows computer (windows/, Windows only).
std::shared_ptr<ProcessStartPort> make_windows_process_start_port();

}  // namespace zuli
