#include "util/files.hpp"
#include "util/ids.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>

namespace zuli {
namespace {

TEST(Files, ReplaceWritesWholeAndLeavesNoTemporary) {
  test_support::TempDir temp("zuli-files");
  const auto& dir = temp.path();
  auto path = dir / "settings.json";
  ASSERT_TRUE(write_file(path, "old content that is longer"));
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
  auto failed = replace_file(dir / "no-such-dir" / "x.json", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind_name(), "NotFound");
}

TEST(Files, JsonTmpPathReplacesTheExtension) {
  EXPECT_EQ(json_tmp_path("/a/settings.json"), "/a/settings.json.tmp");
  EXPECT_EQ(json_tmp_path("/a/word-use.json"), "/a/word-use.json.tmp");
  EXPECT_EQ(json_tmp_path("/a/plain"), "/a/plain.json.tmp");
}

TEST(Ids, UuidsHaveTheirVersionAndAreFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto v4 = new_uuid_v4();
    EXPECT_EQ(v4.size(), 36u);
    EXPECT_EQ(v4[14], '4');
    EXPECT_TRUE(seen.insert(v4).second);
  }
  auto v7 = new_uuid_v7(1'700'000'000'123);
  EXPECT_TRUE(is_canonical_uuid_v7(v7)) << v7;
  EXPECT_EQ(v7.substr(0, 13), "018bcfe5-687b");
  EXPECT_FALSE(is_canonical_uuid_v7(new_uuid_v4()));
  std::string upper = v7;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(is_canonical_uuid_v7(upper));
}

TEST(Ids, UtcMillisText) {
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  EXPECT_EQ(utc_millis_text(t), "2023-11-14T22:13:20.123Z");
}

}  // namespace
}  // namespace zuli
