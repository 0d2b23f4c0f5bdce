/*
 * Tests the file helpers on a real temporary folder: whole-file replacement through a temporary,
 * reads that refuse anything but a regular file within a size cap, writes that never follow a
 * link, and creation through a held folder descriptor that stays bound to that folder after it is
 * renamed. Errors are checked by their IoErrorKind or its name. UUID and UTC time text helpers are
 * tested at the end.
 */
#include "util/files.hpp"
#include "util/ids.hpp"

#include "support/hang_bound.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

namespace zuli {
namespace {

TEST(Files, ReplaceWritesWholeAndLeavesNoTemporary) {
  test_support::TempDir temp("zuli-files");
  const auto& dir = temp.path();
  auto path = dir / "settings.json";
  ASSERT_TRUE(write_file(path, "old content that is longer"));
  // The new content is shorter than the old, so a leftover tail would show in the read that
  // follows.
  ASSERT_TRUE(replace_file(path, "{}", {.temporary = json_tmp_path(path), .flush = true}));
  EXPECT_EQ(read_file(path).value(), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(Files, ErrorsCarryTheirKindName) {
  auto missing = read_file("/nonexistent/zuli/file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind_name(), "NotFound");
  test_support::TempDir temp("zuli-files");
  const auto& dir = temp.path();
  // The parent folder does not exist, so the replacement fails with NotFound.
  auto failed = replace_file(dir / "no-such-dir" / "x.json", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind_name(), "NotFound");
}

// Reads on a thread, bounded against a hang; a reader stuck on a FIFO is
// released by opening its other end.
std::optional<IoResult<std::string>> read_bounded(const std::filesystem::path& path,
                                                  std::size_t max_bytes) {
  std::promise<IoResult<std::string>> result;
  auto future = result.get_future();
  std::thread reader([&] { result.set_value(read_file(path, max_bytes)); });
  // Opening a FIFO for reading blocks until a writer appears; O_NONBLOCK keeps this write-end open
  // from blocking too, and it simply fails when no reader is waiting.
  const bool done = future.wait_for(test_support::kWait) == std::future_status::ready;
  if (!done) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  // The reader refers to the promise on this stack frame, so it is joined on both paths before
  // returning.
  reader.join();
  // nullopt tells the caller the read had to be released, not that it failed.
  if (!done) return std::nullopt;
  return future.get();
}

// Whatever was put in a file's place (a FIFO, a device, a file of a size the
// program never writes) reads as unreadable, at once.
TEST(Files, ReadTakesOnlyRegularFilesUpToTheirCap) {
  test_support::TempDir temp("zuli-files");
  const auto& dir = temp.path();
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // /dev/zero reached through a link stands for a device, which never reaches end of file.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  ASSERT_TRUE(write_file(dir / "ten", "0123456789"));
  std::filesystem::create_symlink(dir / "ten", dir / "link");
  struct Case {
    std::filesystem::path path;
    std::size_t max_bytes;
    std::optional<IoErrorKind> refused;
  } cases[] = {
      {dir / "fifo", kReadFileMax, IoErrorKind::InvalidInput},
      {dir / "zero", kReadFileMax, IoErrorKind::InvalidInput},
      {dir, kReadFileMax, IoErrorKind::IsADirectory},
      {dir / "ten", 9, IoErrorKind::InvalidData},
      {dir / "ten", 10, std::nullopt},
      {dir / "link", 10, std::nullopt},  // a link to a regular file is read
  };
  for (const auto& c : cases) {
    auto read = read_bounded(c.path, c.max_bytes);
    ASSERT_TRUE(read) << c.path << " was waited on";
    if (c.refused) {
      ASSERT_FALSE(*read) << c.path;
      EXPECT_EQ(read->error().kind, *c.refused) << c.path;
    } else {
      EXPECT_EQ(read->value(), "0123456789") << c.path;
    }
  }
}

// A link put in place of a file, or of its temporary sibling, is never written
// through: what it points at stays as it was.
TEST(Files, WritesNeverFollowALink) {
  test_support::TempDir temp("zuli-files");
  const auto& dir = temp.path();
  ASSERT_TRUE(write_file(dir / "victim", "victim"));
  std::filesystem::create_symlink(dir / "victim", dir / "diag-seq");
  std::filesystem::create_symlink(dir / "victim", dir / "x.json.tmp");

  // A plain write refuses a link at the target name.
  EXPECT_FALSE(write_file(dir / "diag-seq", "5"));
  ASSERT_TRUE(replace_file(dir / "x.json", "{}", {.temporary = dir / "x.json.tmp"}));
  EXPECT_EQ(read_file(dir / "x.json").value(), "{}");
  // Had the planted temporary link been renamed into place, x.json would be a link; symlink_status
  // shows it is a regular file.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "x.json")));
  EXPECT_EQ(read_file(dir / "victim").value(), "victim");
}

// Through an open folder: new entries land in the folder held, whatever is
// put at its name afterwards, and no name already taken is taken over.
TEST(Files, MakingThroughAnOpenFolderStaysInItAndTakesNoNameOver) {
  namespace fs = std::filesystem;
  test_support::TempDir temp("zuli-files");
  const auto& dir = temp.path();
  ASSERT_TRUE(write_file(dir / "victim", "victim"));
  auto opened = open_private_folder(dir / "own");
  ASSERT_TRUE(opened);
  // own did not exist before, so the call made it.
  EXPECT_EQ(opened->found, FoundAtName::nothing);
  const FileDescriptor& own = opened->folder;
  fs::create_symlink(dir / "victim", dir / "own" / "link");
  ASSERT_TRUE(write_file(dir / "own" / "file", "kept"));

  struct Refused {
    std::string name;
    IoErrorKind kind;
  } refused[] = {
      {"link", IoErrorKind::AlreadyExists},
      {"file", IoErrorKind::AlreadyExists},
      {"sub/x", IoErrorKind::InvalidInput},
      {"..", IoErrorKind::InvalidInput},
      // The system call would see "..": the folder above.
      {std::string("..\0x", 4), IoErrorKind::InvalidInput},
  };
  for (const auto& r : refused) {
    // Each refused name is tried for both a new file and a new folder, and each must fail with the
    // same kind.
    auto written = write_new_file_at(own, r.name, "new");
    ASSERT_FALSE(written) << r.name;
    EXPECT_EQ(written.error().kind, r.kind) << r.name;
    auto made = make_new_private_folder_at(own, r.name);
    ASSERT_FALSE(made) << r.name;
    EXPECT_EQ(made.error().kind, r.kind) << r.name;
    if (r.kind == IoErrorKind::InvalidInput) {
      auto removed = remove_folder_at(own, r.name);
      ASSERT_FALSE(removed) << r.name;
      EXPECT_EQ(removed.error().kind, r.kind) << r.name;
    }
  }
  EXPECT_EQ(read_file(dir / "victim").value(), "victim");
  EXPECT_EQ(read_file(dir / "own" / "file").value(), "kept");

  // The folder moves away and a link to another takes its name.
  ASSERT_TRUE(zuli::create_directories(dir / "other"));
  fs::rename(dir / "own", dir / "moved");
  fs::create_directory_symlink(dir / "other", dir / "own");
  // own still holds the renamed folder, so sub is made in moved, while other, now reached at own's
  // path, stays empty.
  auto sub = make_new_private_folder_at(own, "sub");
  ASSERT_TRUE(sub);
  auto identity = write_new_file_at(*sub, "package", "bytes");
  ASSERT_TRUE(identity);
  EXPECT_TRUE(fs::is_empty(dir / "other"));
  EXPECT_EQ(read_file(dir / "moved" / "sub" / "package").value(), "bytes");
  // The identity returned by the write matches the file found at its new path.
  EXPECT_EQ(identity_at(dir / "moved" / "sub" / "package").value(), *identity);
  EXPECT_EQ(identity_at(dir / "moved" / "sub").value(), identity_of(*sub).value());
  // The link answers for itself.
  EXPECT_NE(identity_at(dir / "own").value(), identity_of(own).value());
  struct stat info {};
  ASSERT_EQ(::stat((dir / "moved" / "sub").c_str(), &info), 0);
  // A private folder is made with owner-only read, write and search permission.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Removal through the descriptor also acts on moved, not on the linked folder.
  ASSERT_TRUE(remove_folder_at(own, "sub"));
  EXPECT_FALSE(fs::exists(dir / "moved" / "sub"));
  EXPECT_TRUE(fs::is_empty(dir / "other"));
}

TEST(Files, JsonTmpPathReplacesTheExtension) {
  EXPECT_EQ(json_tmp_path("/a/settings.json"), "/a/settings.json.tmp");
  EXPECT_EQ(json_tmp_path("/a/word-use.json"), "/a/word-use.json.tmp");
  // A name without .json gets .json.tmp appended whole.
  EXPECT_EQ(json_tmp_path("/a/plain"), "/a/plain.json.tmp");
}

TEST(Ids, UuidsHaveTheirVersionAndAreFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto v4 = new_uuid_v4();
    EXPECT_EQ(v4.size(), 36u);
    // Index 14 is the version digit of a hyphenated 36-character UUID.
    EXPECT_EQ(v4[14], '4');
    EXPECT_TRUE(seen.insert(v4).second);
  }
  auto v7 = new_uuid_v7(1'700'000'000'123);
  EXPECT_TRUE(is_canonical_uuid_v7(v7)) << v7;
  // The first 12 hex digits carry the millisecond time: 1700000000123 is 0x018bcfe5687b.
  EXPECT_EQ(v7.substr(0, 13), "018bcfe5-687b");
  EXPECT_FALSE(is_canonical_uuid_v7(new_uuid_v4()));
  std::string upper = v7;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Canonical form is lowercase only, so the uppercased copy is rejected.
  EXPECT_FALSE(is_canonical_uuid_v7(upper));
}

TEST(Ids, UtcMillisText) {
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  EXPECT_EQ(utc_millis_text(t), "2023-11-14T22:13:20.123Z");
}

}  // namespace
}  // namespace zuli
