/*
 * Stages the package under the staging folder with the release's file name, then, if a program is
 * configured, checks that the staged path still leads to the written file and runs the program
 * with that path as its last argument. The program runs without a shell, and its exit decides
 * success. Every failure goes out through fail.
 */
#include "update/staging_installer.hpp"
#include "update/failure.hpp"

#include <fmt/format.h>

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace zuli {
namespace {

using update_detail::fail;

std::expected<void, std::string> run_and_wait(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  // posix_spawnp takes non-const char pointers. The strings stay owned by `command` for the whole
  // call.
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH when argv[0] has no slash, and the child inherits this process's
  // environment.
  const int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) return fail(fmt::format("cannot start the installer: {}", std::strerror(error)));
  int status = 0;
  // A wait cut short by a signal (EINTR) is retried. Any other error gives up on the child.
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
                                   std::vector<std::string> command, StagingHooks hooks)
    : staging_dir_(std::move(staging_dir)),
      command_(std::move(command)),
      hooks_(std::move(hooks)) {}

std::expected<void, std::string> StagingInstaller::install(const UpdateRelease& release,
                                                           std::string_view package) {
  auto staged = stage_package(staging_dir_, staged_file_name(release), package, hooks_);
  if (!staged) return fail(std::move(staged.error()));
  // With no installer program, staging alone counts as success.
  if (command_.empty()) return {};
  // The program opens the package by its path: only while that path leads to
  // the file written is it started.
  if (auto checked = check_staged_package(*staged); !checked)
    return fail(std::move(checked.error()));
  // The path is appended to a copy, so command_ stays the same for later calls.
  auto command = command_;
  command.push_back(staged->path.string());
  return run_and_wait(command);
}

}  // namespace zuli
