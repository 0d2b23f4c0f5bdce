#include "update/windows_installer.hpp"

#include "update/staging.hpp"
#include "update/updater.hpp"

#include <fmt/format.h>

#include <utility>

namespace zuli {
namespace {

// Text of a path in UTF-8, whatever the system's narrow encoding is.
std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class WindowsInstaller final : public Installer {
 public:
  WindowsInstaller(std::filesystem::path staging_dir, std::vector<std::string> arguments,
                   std::shared_ptr<ProcessStartPort> port)
      : staging_dir_(std::move(staging_dir)),
        arguments_(std::move(arguments)),
        port_(std::move(port)) {}

  std::expected<void, std::string> install(const UpdateRelease& release,
                                           std::string_view package) override {
    auto staged = stage_package(staging_dir_, staged_file_name(release, "-setup.exe"), package);
    if (!staged) return std::unexpected(std::move(staged.error()));
    // The shell starts the installer by its path: only while that path leads
    // to the file written. Otherwise, or when it cannot start, the installer's
    // own folder goes with it.
    if (auto checked = check_staged_package(*staged); !checked) {
      (void)discard_staged_package(*staged);
      return std::unexpected(std::move(checked.error()));
    }
    auto started = port_->shell_execute(utf8_path(staged->path), windows_command_line(arguments_));
    if (!started) {
      (void)discard_staged_package(*staged);
      return std::unexpected(
          fmt::format("cannot start the installer (Windows error {})", started.error()));
    }
    // The installer runs on its own; this program makes way for it.
    port_->exit_process(0);
    return {};
  }

 private:
  std::filesystem::path staging_dir_;
  std::vector<std::string> arguments_;
  std::shared_ptr<ProcessStartPort> port_;
};

}  // namespace

std::string windows_command_line(std::span<const std::string> arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line.push_back(' ');
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += argument;
      continue;
    }
    // Inside quotes, backslashes are literal except in front of a quote, where
    // each one must be doubled; the quote itself is escaped.
    line.push_back('"');
    std::size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line.push_back(c);
    }
    line.append(backslashes * 2, '\\');
    line.push_back('"');
  }
  return line;
}

std::shared_ptr<Installer> make_windows_installer(std::filesystem::path staging_dir,
                                                  std::vector<std::string> arguments,
                                                  std::shared_ptr<ProcessStartPort> port) {
  return std::make_shared<WindowsInstaller>(std::move(staging_dir), std::move(arguments),
                                            std::move(port));
}

}  // namespace zuli
