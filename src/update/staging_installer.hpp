// The Linux installer: writes the verified package to a staging file in a
// fresh private folder (staging.hpp), then runs the configured installer
// program (if any) with the staged file's path as its last argument, as an
// argument vector (no shell reads it), and waits for it. The program is not
// started when that path no longer leads to the file written. A non-zero exit
// is a failed installation. Without an installer program it only stages.
#pragma once

#include "update/staging.hpp"
#include "update/updater.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zuli {

class StagingInstaller final : public Installer {
 public:
  // `command`: program and first arguments; empty stages only. Packages are
  // staged under `staging_dir`; `hooks` are the tests' seams into staging.
  StagingInstaller(std::filesystem::path staging_dir, std::vector<std::string> command,
                   StagingHooks hooks = {});

  // Blocks until the installer program has ended: call it off the UI thread.
  std::expected<void, std::string> install(const UpdateRelease& release,
                                           std::string_view package) override;

  // False without an installer program: the package is only staged.
  bool applies() const override { return !command_.empty(); }

 private:
  std::filesystem::path staging_dir_;
  std::vector<std::string> command_;
  StagingHooks hooks_;
};

}  // namespace zuli
