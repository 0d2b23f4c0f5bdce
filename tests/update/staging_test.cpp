// Staging against names changed under it: a folder or link put at the staging
// folder's name once staging has opened it, and entries swapped on the
// package's path between writing it and starting the installer.
#include "update/staging.hpp"
#include "support/temp_dir.hpp"
#include "update/staging_installer.hpp"
#include "update/updater.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zuli {
namespace {

namespace fs = std::filesystem;

const UpdateRelease staging_release{"0.3.44", "https://example.invalid/p", ""};

// Every entry under a folder, links not followed: its relative path, and a
// file's bytes or a link's target.
std::vector<std::string> entries_under(const fs::path& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto rel = fs::relative(it->path(), root).string();
    const auto kind = it->symlink_status().type();
    if (kind == fs::file_type::symlink)
      lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    else if (kind == fs::file_type::directory)
      lines.push_back(rel + "/");
    else
      lines.push_back(rel + " " + read_file(it->path()).value_or("<unreadable>"));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A staging folder beside a folder of someone else's ("elsewhere", two files),
// and the name the real staging folder is moved to when a test swaps it.
struct StagingScene {
  test_support::TempDir dir{"zuli-staging"};
  fs::path staging = dir.path() / "update";
  fs::path moved = dir.path() / "update.moved";
  fs::path elsewhere = dir.path() / "elsewhere";

  StagingScene() {
    EXPECT_TRUE(zuli::create_directories(elsewhere));
    EXPECT_TRUE(write_file(elsewhere / "a", "a"));
    EXPECT_TRUE(write_file(elsewhere / "b", "b"));
  }
  // Moves the real staging folder away and puts a link to `target` at its name.
  void swap_for_link(const fs::path& target) const {
    fs::rename(staging, moved);
    fs::create_directory_symlink(target, staging);
  }
};

// A link put at the staging folder's name once staging has opened and emptied
// it: the package is made in the folder opened (now under its new name), never
// through the link.
TEST(StagingFolder, ALinkPutAtItsNameOnceItIsOpenReceivesNothing) {
  StagingScene scene;
  const auto before = entries_under(scene.elsewhere);
  StagingHooks hooks{.folder_opened = [&] { scene.swap_for_link(scene.elsewhere); }};

  auto staged = stage_package(scene.staging, staged_file_name(staging_release), "package", hooks);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(entries_under(scene.elsewhere), before);
  const auto files = test_support::regular_files_under(scene.moved);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(files[0]), "package");
  EXPECT_EQ(files[0].filename(), "zuli-update-0.3.44");
  EXPECT_EQ(files[0].parent_path().parent_path(), scene.moved);

  // Its path now runs through the link: nothing may start from it.
  auto checked = check_staged_package(*staged);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "refusing to start the installer: the staging folder was replaced");
  // Discarding goes through the folder held open, too.
  ASSERT_TRUE(discard_staged_package(*staged));
  EXPECT_TRUE(fs::is_empty(scene.moved));
  EXPECT_EQ(entries_under(scene.elsewhere), before);
}

// The installer program starts only from a path that leads, entry by entry, to
// what staging made. `touch <marker> <path>` leaves the marker when it runs.
TEST(StagingInstaller, StartsOnlyFromAPathThatLeadsToTheFileWritten) {
  struct Case {
    std::string name;
    std::function<StagingHooks(const StagingScene&)> hooks;
    std::string refused;  // empty: the installer runs
  };
  // Someone else's copy of the package's folder, holding other bytes.
  const auto forge = [](const fs::path& folder, const fs::path& package) {
    ASSERT_TRUE(zuli::create_directories(folder / package.parent_path().filename()));
    ASSERT_TRUE(write_file(folder / package.parent_path().filename() / package.filename(), "evil"));
  };
  const Case cases[] = {
      {"nothing changed", [](auto&) { return StagingHooks{}; }, ""},
      {"a link at the staging folder's name once it is open",
       [](const StagingScene& s) {
         return StagingHooks{.folder_opened = [&s] { s.swap_for_link(s.elsewhere); }};
       },
       "refusing to start the installer: the staging folder was replaced"},
      {"a link to a forged staging folder after writing",
       [&](const StagingScene& s) {
         return StagingHooks{.package_written = [&](const fs::path& package) {
           forge(s.elsewhere, package);
           s.swap_for_link(s.elsewhere);
         }};
       },
       "refusing to start the installer: the staging folder was replaced"},
      {"a forged package's folder after writing",
       [&](const StagingScene& s) {
         return StagingHooks{.package_written = [&](const fs::path& package) {
           fs::rename(package.parent_path(), s.moved);
           forge(s.staging, package);
         }};
       },
       "refusing to start the installer: the package's folder was replaced"},
      {"another file renamed over the package after writing",
       [&](const StagingScene& s) {
         return StagingHooks{.package_written = [&](const fs::path& package) {
           ASSERT_TRUE(write_file(s.elsewhere / "evil", "evil"));
           fs::rename(s.elsewhere / "evil", package);
         }};
       },
       "refusing to start the installer: the staged package was replaced"},
      {"the package removed after writing",
       [](auto&) {
         return StagingHooks{.package_written = [](const fs::path& p) { fs::remove(p); }};
       },
       "refusing to start the installer: the staged package is gone (NotFound)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StagingScene scene;
    const auto marker = scene.dir.path() / "installer-ran";
    StagingInstaller installer(scene.staging, {"touch", marker.string()}, c.hooks(scene));

    auto installed = installer.install(staging_release, "package");
    EXPECT_EQ(installed ? std::string() : installed.error(), c.refused);
    EXPECT_EQ(fs::exists(marker), c.refused.empty());
  }
}

}  // namespace
}  // namespace zuli
