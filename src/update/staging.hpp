// Staging a verified package: the file the installers start from, in a folder
// of the local data directory that only the user may open.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zuli {

struct UpdateRelease;

// Writes `package` to `dir`/`file_name`, creating `dir` private to the user
// first; the written file's path, or the error's text.
std::expected<std::filesystem::path, std::string> stage_package(const std::filesystem::path& dir,
                                                                std::string_view file_name,
                                                                std::string_view package);

// A release's staged file name: "zuli-update-" and the version (characters
// other than letters, digits, '.' and '-' become '_'), then `suffix`.
std::string staged_file_name(const UpdateRelease& release, std::string_view suffix = {});

}  // namespace zuli
