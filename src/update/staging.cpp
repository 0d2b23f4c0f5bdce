#include "update/staging.hpp"

#include "update/updater.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <random>
#include <system_error>

namespace zuli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "zuli_desktop_lib::update";

// Makes `root` a private folder, opens it and empties it through that
// descriptor. What stands at its name and is not a folder (a link above all)
// goes itself, never what it names, with a warning.
std::expected<FileDescriptor, std::string> open_staging_folder(const fs::path& root) {
  auto opened = open_private_folder(root);
  if (!opened)
    return std::unexpected(
        fmt::format("cannot create the staging folder ({})", opened.error().kind_name()));
  if (opened->found == FoundAtName::link || opened->found == FoundAtName::other)
    log::warn(kTarget, "event=update_staging_folder outcome=replaced found={}",
              opened->found == FoundAtName::link ? "link" : "other");
  if (auto emptied = empty_folder(opened->folder); !emptied)
    return std::unexpected(
        fmt::format("cannot remove an earlier staged update ({})", emptied.error().kind_name()));
  return std::move(opened->folder);
}

struct FreshFolder {
  std::string name;
  FileDescriptor folder;
};

// A folder inside the open staging folder that did not exist before this
// call, private to the user, and open.
std::expected<FreshFolder, std::string> make_fresh_folder(const FileDescriptor& staging) {
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto name =
        fmt::format("install-{:08x}{:08x}", std::uint32_t{random()}, std::uint32_t{random()});
    // Made by this call or refused: a name already taken (by anything, a link
    // too) draws another one.
    auto made = make_new_private_folder_at(staging, name);
    if (made) return FreshFolder{std::move(name), std::move(*made)};
    if (made.error().kind == IoErrorKind::AlreadyExists) continue;
    return std::unexpected(
        fmt::format("cannot create the installation folder ({})", made.error().kind_name()));
  }
  return std::unexpected(std::string("cannot create the installation folder: no free name"));
}

}  // namespace

std::string staged_file_name(const UpdateRelease& release, std::string_view suffix) {
  // The manifest's version is a checked semantic version, but the name takes
  // only its safe characters.
  std::string out = "zuli-update-";
  for (char c : release.version) {
    const bool safe = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '.' || c == '-';
    out.push_back(safe ? c : '_');
  }
  out += suffix;
  return out;
}

std::expected<void, std::string> remove_staged_files(const fs::path& root) {
  std::error_code ec;
  const auto status = fs::symlink_status(root, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) return std::unexpected("cannot read the staging folder: " + ec.message());
  auto opened = open_staging_folder(root);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return {};
}

std::expected<StagedPackage, std::string> stage_package(const fs::path& root,
                                                        std::string_view file_name,
                                                        std::string_view package,
                                                        const StagingHooks& hooks) {
  auto staging = open_staging_folder(root);
  if (!staging) return std::unexpected(std::move(staging.error()));
  if (hooks.folder_opened) hooks.folder_opened();
  // From here on `root` is not looked up again: everything is made through
  // the descriptors, in the folder emptied above.
  auto folder = make_fresh_folder(*staging);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string name(file_name);
  auto written = write_new_file_at(folder->folder, name, package);
  auto folder_identity = identity_of(folder->folder);
  if (!written || !folder_identity) {
    (void)remove_folder_at(*staging, folder->name);
    return std::unexpected(
        fmt::format("cannot write the staged package ({})",
                    (written ? folder_identity.error() : written.error()).kind_name()));
  }
  StagedPackage staged{
      .path = root / folder->name / fs::path(std::u8string(file_name.begin(), file_name.end())),
      .staging_folder = std::move(*staging),
      .folder_name = std::move(folder->name),
      .folder = *folder_identity,
      .file = *written,
  };
  if (hooks.package_written) hooks.package_written(staged.path);
  return staged;
}

std::expected<void, std::string> check_staged_package(const StagedPackage& staged) {
  auto staging = identity_of(staged.staging_folder);
  if (!staging)
    return std::unexpected(
        fmt::format("cannot check the staged package ({})", staging.error().kind_name()));
  const fs::path folder = staged.path.parent_path();
  const struct {
    const fs::path& path;
    FileIdentity made;
    std::string_view what;
  } steps[] = {
      {folder.parent_path(), *staging, "the staging folder"},
      {folder, staged.folder, "the package's folder"},
      {staged.path, staged.file, "the staged package"},
  };
  for (const auto& step : steps) {
    auto found = identity_at(step.path);
    if (!found)
      return std::unexpected(fmt::format("refusing to start the installer: {} is gone ({})",
                                         step.what, found.error().kind_name()));
    if (*found != step.made)
      return std::unexpected(
          fmt::format("refusing to start the installer: {} was replaced", step.what));
  }
  return {};
}

std::expected<void, std::string> discard_staged_package(const StagedPackage& staged) {
  if (auto removed = remove_folder_at(staged.staging_folder, staged.folder_name); !removed)
    return std::unexpected(
        fmt::format("cannot remove the staged package ({})", removed.error().kind_name()));
  return {};
}

}  // namespace zuli
