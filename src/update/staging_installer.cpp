#include "update/staging_installer.hpp"

#include "util/files.hpp"

#include <fmt/format.h>

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace zuli {
namespace {

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// The release's version as a file-name part: the manifest's version is a
// checked semantic version, but the name takes only its safe characters.
std::string file_safe(std::string_view version) {
  std::string out;
  for (char c : version) {
    const bool safe = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '.' || c == '-';
    out.push_back(safe ? c : '_');
  }
  return out;
}

std::expected<void, std::string> run_and_wait(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) return fail(fmt::format("cannot start the installer: {}", std::strerror(error)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(fmt::format("lost the installer: {}", std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status))
    return fail(fmt::format("installer exited with status {}", WEXITSTATUS(status)));
  return fail(fmt::format("installer ended by signal {}", WTERMSIG(status)));
}

}  // namespace

StagingInstaller::StagingInstaller(std::filesystem::path staging_dir,
                                   std::vector<std::string> command)
    : staging_dir_(std::move(staging_dir)), command_(std::move(command)) {}

std::filesystem::path StagingInstaller::staged_path(const UpdateRelease& release) const {
  return staging_dir_ / ("zuli-update-" + file_safe(release.version));
}

std::expected<void, std::string> StagingInstaller::install(const UpdateRelease& release,
                                                           std::string_view package) {
  if (auto made = zuli::create_directories(staging_dir_); !made)
    return fail(fmt::format("cannot create the staging folder ({})", made.error().kind_name()));
  std::error_code ec;
  std::filesystem::permissions(staging_dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return fail("cannot make the staging folder private: " + ec.message());
  const auto path = staged_path(release);
  if (auto written = replace_file(path, package); !written)
    return fail(fmt::format("cannot write the staged package ({})", written.error().kind_name()));
  if (command_.empty()) return {};
  auto command = command_;
  command.push_back(path.string());
  return run_and_wait(command);
}

}  // namespace zuli
