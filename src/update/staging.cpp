#include "update/staging.hpp"

#include "update/updater.hpp"
#include "util/files.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <random>
#include <system_error>

namespace zuli {
namespace {

namespace fs = std::filesystem;

// A folder under `root` that did not exist before this call, private to the user.
std::expected<fs::path, std::string> make_fresh_folder(const fs::path& root) {
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto folder = root / fmt::format("install-{:08x}{:08x}", std::uint32_t{random()},
                                           std::uint32_t{random()});
    std::error_code ec;
    // False without an error: the name was taken; another one is drawn.
    if (!fs::create_directory(folder, ec)) {
      if (ec) return std::unexpected("cannot create the installation folder: " + ec.message());
      continue;
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return std::unexpected("cannot make the installation folder private: " + ec.message());
    return folder;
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
  if (!fs::exists(root, ec)) {
    if (ec) return std::unexpected("cannot read the staging folder: " + ec.message());
    return {};
  }
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed)
      return std::unexpected("cannot remove an earlier staged update: " + removed.message());
  }
  if (ec) return std::unexpected("cannot read the staging folder: " + ec.message());
  return {};
}

std::expected<fs::path, std::string> stage_package(const fs::path& root, std::string_view file_name,
                                                   std::string_view package) {
  if (auto made = zuli::create_directories(root); !made)
    return std::unexpected(
        fmt::format("cannot create the staging folder ({})", made.error().kind_name()));
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected("cannot make the staging folder private: " + ec.message());
  if (auto removed = remove_staged_files(root); !removed) return std::unexpected(removed.error());
  auto folder = make_fresh_folder(root);
  if (!folder) return std::unexpected(folder.error());
  auto path = *folder / fs::path(std::u8string(file_name.begin(), file_name.end()));
  if (auto written = replace_file(path, package); !written)
    return std::unexpected(
        fmt::format("cannot write the staged package ({})", written.error().kind_name()));
  return path;
}

}  // namespace zuli
