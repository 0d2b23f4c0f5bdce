#include "update/staging.hpp"

#include "update/updater.hpp"
#include "util/files.hpp"

#include <fmt/format.h>

#include <system_error>

namespace zuli {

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

std::expected<std::filesystem::path, std::string> stage_package(const std::filesystem::path& dir,
                                                                std::string_view file_name,
                                                                std::string_view package) {
  if (auto made = zuli::create_directories(dir); !made)
    return std::unexpected(
        fmt::format("cannot create the staging folder ({})", made.error().kind_name()));
  std::error_code ec;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected("cannot make the staging folder private: " + ec.message());
  auto path = dir / std::filesystem::path(std::u8string(file_name.begin(), file_name.end()));
  if (auto written = replace_file(path, package); !written)
    return std::unexpected(
        fmt::format("cannot write the staged package ({})", written.error().kind_name()));
  return path;
}

}  // namespace zuli
