// Staging a verified package: the file the installers start from. The staging
// folder of the local data directory is private to the user and holds one
// staged package at most: each staging removes what earlier ones left, then
// writes the package into a folder made new for it, so that nothing else lies
// beside the installer when it runs. Nothing is done through a link: what
// stands at the staging folder's name and is not a folder is removed itself
// (with a warning) and a fresh folder made in its place.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zuli {

struct UpdateRelease;

// Writes `package` as `file_name` into a fresh folder under `root`, after
// making `root` a private folder and emptying it; the written file's path, or
// the error's text.
std::expected<std::filesystem::path, std::string> stage_package(const std::filesystem::path& root,
                                                                std::string_view file_name,
                                                                std::string_view package);

// Removes everything earlier runs staged under `root`, leaving it a private
// folder; a missing `root` has nothing to remove.
std::expected<void, std::string> remove_staged_files(const std::filesystem::path& root);

// A release's staged file name: "zuli-update-" and the version (characters
// other than letters, digits, '.' and '-' become '_'), then `suffix`.
std::string staged_file_name(const UpdateRelease& release, std::string_view suffix = {});

}  // namespace zuli
