// Staging a verified package: the file the installers start from. The staging
// folder of the local data directory is private to the user and holds one
// staged package at most: each staging removes what earlier ones left, then
// writes the package into a folder made new for it, so that nothing else lies
// beside the installer when it runs. Nothing is done through a link: what
// stands at the staging folder's name and is not a folder is removed itself
// (with a warning) and a fresh folder made in its place.
//
// The staging folder is opened once, and everything after that (emptying it,
// making the package's folder, writing the package) is done through that
// descriptor, so a link or folder put at its name meanwhile redirects nothing.
// The installers start the package by its path, so before they do they check
// that the path still leads, entry by entry, to the folders and the file that
// staging made (check_staged_package).
#pragma once

#include "util/files.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zuli {

struct UpdateRelease;

// A package written by stage_package.
struct StagedPackage {
  // The staging folder / the package's folder / the file name.
  std::filesystem::path path;
  // The staging folder as staging opened it.
  FileDescriptor staging_folder;
  // The name of the package's folder inside it, and that folder's identity.
  std::string folder_name;
  FileIdentity folder;
  // The identity of the file the package was written through.
  FileIdentity file;
};

// Seams for tests, called when set: a test changes what stands at the names
// on the way to the package between the steps of staging.
struct StagingHooks {
  // The staging folder is open and emptied; nothing is made in it yet.
  std::function<void()> folder_opened = {};
  // The package is written and closed at this path; nothing has checked it.
  std::function<void(const std::filesystem::path&)> package_written = {};
};

// Writes `package` as `file_name` (one name) into a fresh folder under
// `root`, after making `root` a private folder and emptying it; the staged
// package, or the error's text.
std::expected<StagedPackage, std::string> stage_package(const std::filesystem::path& root,
                                                        std::string_view file_name,
                                                        std::string_view package,
                                                        const StagingHooks& hooks = {});

// Whether `staged.path` still leads to the package written: the staging
// folder, the package's folder and the file, each looked up by its path
// without following a link at its own name, must be those that staging made.
// A mismatch, or an entry that cannot be looked up, is the error's text.
std::expected<void, std::string> check_staged_package(const StagedPackage& staged);

// Removes the package's folder, with the package, through the staging folder
// staging held, never through the path.
std::expected<void, std::string> discard_staged_package(const StagedPackage& staged);

// Removes everything earlier runs staged under `root`, leaving it a private
// folder; a missing `root` has nothing to remove.
std::expected<void, std::string> remove_staged_files(const std::filesystem::path& root);

// A release's staged file name: "zuli-update-" and the version (characters
// other than letters, digits, '.' and '-' become '_'), then `suffix`.
std::string staged_file_name(const UpdateRelease& release, std::string_view suffix = {});

}  // namespace zuli
