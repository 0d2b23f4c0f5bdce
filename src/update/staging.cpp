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

// A folder under `root` that did not exist before this call, private to the user.
std::expected<fs::path, std::string> make_fresh_folder(const fs::path& root) {
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto folder = root / fmt::format("install-{:08x}{:08x}", std::uint32_t{random()},
                                           std::uint32_t{random()});
    // Made by this call or refused: a name already taken (by anything, a link
    // too) draws another one.
    auto made = make_new_private_folder(folder);
    if (made) return folder;
    if (made.error().kind == IoErrorKind::AlreadyExists) continue;
    return std::unexpected(
        fmt::format("cannot create the installation folder ({})", made.error().kind_name()));
  }
  return std::unexpected(std::string("cannot create the installation folder: no free name"));
}

// Makes `root` a private folder and empties it. What stands at its name and is
// not a folder (a link above all) goes itself, never what it names, with a
// warning.
std::expected<void, std::string> clear_staging_folder(const fs::path& root) {
  auto made = make_private_folder(root);
  if (!made)
    return std::unexpected(
        fmt::format("cannot create the staging folder ({})", made.error().kind_name()));
  if (*made == FoundAtName::link || *made == FoundAtName::other)
    log::warn(kTarget, "event=update_staging_folder outcome=replaced found={}",
              *made == FoundAtName::link ? "link" : "other");
  if (auto emptied = empty_folder(root); !emptied)
    return std::unexpected(
        fmt::format("cannot remove an earlier staged update ({})", emptied.error().kind_name()));
  return {};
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
  return clear_staging_folder(root);
}

std::expected<fs::path, std::string> stage_package(const fs::path& root, std::string_view file_name,
                                                   std::string_view package) {
  if (auto cleared = clear_staging_folder(root); !cleared) return std::unexpected(cleared.error());
  auto folder = make_fresh_folder(root);
  if (!folder) return std::unexpected(folder.error());
  auto path = *folder / fs::path(std::u8string(file_name.begin(), file_name.end()));
  if (auto written = replace_file(path, package); !written)
    return std::unexpected(
        fmt::format("cannot write the staged package ({})", written.error().kind_name()));
  return path;
}

}  // namespace zuli
