/*
 * Tests the settings file. save_setting reads the JSON object, sets one key, and writes the object
 * back compact with its top-level keys in byte order, through a ".json.tmp" sibling moved into
 * place. save_setting_if writes only when the file lacks the value and a callback still wants it.
 * read_bool_setting, parse_settings and load_settings read values back, and a repeated key counts
 * with its last occurrence in readers and writer alike. Every failing save is checked to keep the
 * file and leave no temporary behind.
 */
#include "settings/settings.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

namespace zuli {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes the pid and the test name, so concurrent runs and different tests
    // do not share a folder.
    dir = fs::temp_directory_path() /
          ("zuli-settings-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that ended before TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = dir / "settings.json";
  }
  void TearDown() override { fs::remove_all(dir); }

  void write(std::string_view text) { ASSERT_TRUE(write_file(path, text)); }
  // "<missing>" tells a missing file apart from an empty one.
  std::string content() const { return read_file(path).value_or("<missing>"); }
  // The temporary name is the settings path plus ".tmp", as json_tmp_path shows at the end.
  bool temporary_left() const { return fs::exists(dir / "settings.json.tmp"); }

  fs::path dir;
  fs::path path;
};

TEST_F(SettingsFileTest, SaveKeepsOtherKeysSortedAndCompact) {
  write("{\n  \"zz_unknown\": [1, {\"b\": 2, \"a\": -1.5}],\n  \"away_access\": true\n}\n");
  ASSERT_TRUE(save_setting(path, "language", json::Value("ko")));
  // Only the top level is sorted: the nested {"b", "a"} keeps its order. All whitespace is
  // dropped.
  EXPECT_EQ(content(), R"({"away_access":true,"language":"ko","zz_unknown":[1,{"b":2,"a":-1.5}]})");
  ASSERT_TRUE(save_setting(path, "away_access", json::Value(false)));
  EXPECT_EQ(content(),
            R"({"away_access":false,"language":"ko","zz_unknown":[1,{"b":2,"a":-1.5}]})");
  EXPECT_FALSE(temporary_left());
}

TEST_F(SettingsFileTest, KeysAreOrderedByTheirBytes) {
  write(R"({"b":1,"B":2,"é":3,"a_b":4,"ab":5})");
  ASSERT_TRUE(save_setting(path, "a", json::Value(true)));
  // Keys sort by their bytes: "B" (0x42) precedes "a" (0x61), "a_b" precedes "ab" because '_'
  // (0x5F) precedes 'b', and "é" starts with the byte 0xC3, so it comes last.
  EXPECT_EQ(content(), R"({"B":2,"a":true,"a_b":4,"ab":5,"b":1,"é":3})");
}

// A conditional save writes only what the file lacks (a repeated key counts
// with its last occurrence, as the readers take it), and only while the
// writer still wants it: the mouse-control saver's "on" once the user's "off"
// overtook it, or the user's "off" where the file holds it, leaves the file
// as it is (not even rewritten).
TEST_F(SettingsFileTest, AConditionalSaveWritesOnlyAValueTheFileLacksWhileStillWanted) {
  struct Case {
    std::string_view file;
    bool value;
    bool wanted;
    bool written;
  };
  for (const Case& c : {
           // The cases, in order: a file holding false takes true when wanted, but not once
           // overtaken. A file holding true keeps true and takes false. Duplicates count with
           // their last occurrence, so "true, false" already holds false while "false, true" is
           // rewritten to one key. A missing key or a non-boolean "no" is written.
           Case{R"({"language":"ko","remote_control":false})", true, true, true},
           Case{R"({"language":"ko","remote_control":false})", true, false, false},
           Case{R"({"language":"ko","remote_control":true})", true, true, false},
           Case{R"({"language":"ko","remote_control":true})", false, true, true},
           Case{R"({"language":"ko","remote_control":false})", false, true, false},
           Case{R"({"language":"ko","remote_control":true,"remote_control":false})", false, true,
                false},
           Case{R"({"language":"ko","remote_control":false,"remote_control":true})", false, true,
                true},
           Case{R"({"language":"ko"})", false, true, true},
           Case{R"({"language":"ko","remote_control":"no"})", false, true, true},
       }) {
    SCOPED_TRACE(std::string(c.file) + (c.value ? " <- true" : " <- false") +
                 (c.wanted ? "" : ", overtaken"));
    write(c.file);
    // An unchanged inode shows the file was not replaced, which a save through a renamed temporary
    // would do.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    int asked = 0;
    auto saved = save_setting_if(path, "remote_control", json::Value(c.value), [&] {
      ++asked;
      return c.wanted;
    });
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, c.written);
    // The callback runs once in every case, including when the file already holds the value.
    EXPECT_EQ(asked, 1);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    if (c.written) {
      EXPECT_EQ(content(), c.value ? R"({"language":"ko","remote_control":true})"
                                   : R"({"language":"ko","remote_control":false})");
    } else {
      EXPECT_EQ(content(), c.file);
      EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten";
    }
    EXPECT_FALSE(temporary_left());
  }
  // Without a condition, only what the file holds decides; a file that
  // cannot be read is an error, as for save_setting.
  write(R"({"remote_control":true})");
  // Each value_or default is the opposite of the expected answer, so an error cannot pass the
  // check.
  EXPECT_EQ(save_setting_if(path, "remote_control", json::Value(true)).value_or(true), false);
  EXPECT_EQ(save_setting_if(path, "remote_control", json::Value(false)).value_or(false), true);
  fs::remove(path);
  // A folder in the file's place is an IsADirectory error, not a missing file.
  fs::create_directories(path);
  auto unreadable = save_setting_if(path, "remote_control", json::Value(false));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, IoErrorKind::IsADirectory);
}

TEST_F(SettingsFileTest, MissingFileAndFoldersAreCreated) {
  const fs::path nested = dir / "a" / "b" / "settings.json";
  // Every missing parent folder is created before writing.
  ASSERT_TRUE(save_setting(nested, "remote_control", json::Value(true)));
  EXPECT_EQ(read_file(nested).value_or(""), R"({"remote_control":true})");
}

TEST_F(SettingsFileTest, ForeignContentIsReplacedByTheOneKey) {
  // A non-object, truncated or empty text, a lone string, an invalid UTF-8 byte and null all count
  // as unreadable content and are replaced, unlike a read error, which leaves the file alone.
  for (std::string_view foreign :
       {"[1,2]", "42", "{\"language\":", "", "\"text\"", "{\"a\":\"\xFF\"}", "null"}) {
    write(foreign);
    ASSERT_TRUE(save_setting(path, "screen_view", json::Value(true))) << foreign;
    EXPECT_EQ(content(), R"({"screen_view":true})") << foreign;
  }
}

TEST_F(SettingsFileTest, RepeatedKeyKeepsItsLastValue) {
  // Saving collapses duplicates to the last value.
  write(R"({"x":1,"x":2})");
  ASSERT_TRUE(save_setting(path, "language", json::Value("en")));
  EXPECT_EQ(content(), R"({"language":"en","x":2})");
}

// One rule for a repeated key, in the readers and in the writer: the last
// occurrence wins, so saving another key never changes what is read.
TEST_F(SettingsFileTest, ARepeatedKeyReadsAsItsLastOccurrenceBeforeAndAfterASave) {
  struct Case {
    std::string_view text;
    bool remote_control;
    LanguageChoice language;
  };
  for (const Case& c : {
           // Only the last occurrence counts even when it is not valid: "yes" reads as false and 7
           // reads as system. Saving another key must keep every one of these answers.
           Case{R"({"remote_control":true,"remote_control":false})", false, LanguageChoice::system},
           Case{R"({"remote_control":false,"language":"ko","remote_control":true})", true,
                LanguageChoice::ko},
           Case{R"({"language":"en","remote_control":1,"language":"ko","remote_control":true})",
                true, LanguageChoice::ko},
           Case{R"({"remote_control":true,"remote_control":"yes","language":"ko","language":7})",
                false, LanguageChoice::system},
       }) {
    write(c.text);
    EXPECT_EQ(read_bool_setting(path, "remote_control"), c.remote_control) << c.text;
    EXPECT_EQ(load_settings(path).language, c.language) << c.text;
    ASSERT_TRUE(save_setting(path, "screen_view", json::Value(true)));
    EXPECT_EQ(read_bool_setting(path, "remote_control"), c.remote_control) << content();
    EXPECT_EQ(load_settings(path).language, c.language) << content();
  }
}

TEST_F(SettingsFileTest, UnreadableFileIsLeftAlone) {
  // A folder in the file's place reads with an error: nothing may replace it.
  fs::create_directories(path);
  // A file inside the folder shows the folder was not removed.
  ASSERT_TRUE(write_file(path / "keep", "x"));
  auto saved = save_setting(path, "language", json::Value("ko"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, IoErrorKind::IsADirectory);
  EXPECT_TRUE(fs::exists(path / "keep"));
  EXPECT_FALSE(temporary_left());
}

TEST_F(SettingsFileTest, ALinkInPlaceOfTheTemporaryIsNotWrittenThrough) {
  write(R"({"language":"en"})");
  ASSERT_TRUE(write_file(dir / "victim", "victim"));
  // With a symlink at the temporary's name the save still succeeds. The link's target keeps its
  // contents, and no link is left at the temporary's name.
  fs::create_symlink(dir / "victim", dir / "settings.json.tmp");
  ASSERT_TRUE(save_setting(path, "language", json::Value("ko")));
  EXPECT_EQ(content(), R"({"language":"ko"})");
  EXPECT_EQ(read_file(dir / "victim").value(), "victim");
  EXPECT_FALSE(temporary_left());
}

TEST_F(SettingsFileTest, WriteFailuresReturnTheErrorAndKeepTheFile) {
  write(R"({"language":"en"})");
  // The temporary file cannot be made.
  fs::create_directories(dir / "settings.json.tmp");
  auto blocked = save_setting(path, "language", json::Value("ko"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, IoErrorKind::IsADirectory);
  EXPECT_EQ(content(), R"({"language":"en"})");
  EXPECT_TRUE(fs::is_directory(dir / "settings.json.tmp"));

  // The folder cannot be made: a file stands where a parent should be.
  ASSERT_TRUE(write_file(dir / "file", ""));
  // A file standing where a parent folder should be gives NotADirectory.
  auto no_folder = save_setting(dir / "file" / "cfg" / "settings.json", "x", json::Value(true));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, IoErrorKind::NotADirectory);
}

// Fails every rename with EACCES, which the warning below reports as PermissionDenied.
int refuse_rename(const char*, const char*) {
  errno = EACCES;
  return -1;
}

TEST_F(SettingsFileTest, RefusedRenameFallsBackToWritingInPlace) {
  write(R"({"language":"en"})");
  log::Capture capture;
  // When the rename fails, the file is written in place, the temporary is removed and a warning is
  // logged.
  ASSERT_TRUE(detail::save_setting_with(path, "language", json::Value("ko"), &refuse_rename));
  EXPECT_EQ(content(), R"({"language":"ko"})");
  EXPECT_FALSE(temporary_left());
  EXPECT_EQ(
      capture.texts(log::Level::warn, "zuli_desktop_lib::language"),
      std::vector<std::string>{"settings: rename_failed (PermissionDenied); writing in place"});
}

TEST_F(SettingsFileTest, ConcurrentSavesOfDifferentKeysAllSurvive) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each save their own key ten times. Every key ends at 9, so no save drops
    // another's key: each read-modify-write is serialized.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(save_setting(path, "key" + std::to_string(t), json::Value(i)));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(content(), R"({"key0":9,"key1":9,"key2":9,"key3":9})");
}

TEST_F(SettingsFileTest, ReadBoolSettingAcceptsOnlyJsonBooleans) {
  // With no file the answer is false.
  EXPECT_FALSE(read_bool_setting(path, "away_access"));  // no file
  struct Case {
    std::string_view text;
    bool expected;
  };
  // Only a JSON true counts, and surrounding whitespace is allowed. A string "true", the number 1,
  // another key, an array, a truncated object and an invalid UTF-8 byte elsewhere in the file all
  // read as false.
  for (const Case& c :
       {Case{R"({"away_access":true})", true}, Case{" {\"away_access\" : true}\n", true},
        Case{R"({"away_access":false})", false}, Case{R"({"away_access":"true"})", false},
        Case{R"({"away_access":1})", false}, Case{R"({"other":true})", false},
        Case{R"([{"away_access":true}])", false}, Case{R"({"away_access":true)", false},
        Case{"{\"away_access\":true,\"x\":\"\xC3\"}", false}}) {
    write(c.text);
    EXPECT_EQ(read_bool_setting(path, "away_access"), c.expected) << c.text;
  }
}

// language is the expected result, and when parsing fails it is the default that set-up falls back
// to.
struct SettingsCase {
  const char* text;
  LanguageChoice language;  // what set-up uses
  bool parses;
};

class SettingsRecordTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsRecordTest, ReadsTheLanguageOrFailsToTheDefault) {
  const auto& c = GetParam();
  auto parsed = parse_settings(c.text);
  EXPECT_EQ(parsed.has_value(), c.parses) << c.text;
  // On failure Settings{} supplies the default, which the cases show is system.
  EXPECT_EQ(parsed.value_or(Settings{}).language, c.language) << c.text;
}

// An object for language, {"en":null}, reads as en, and so does the array ["en"]. ["en","ko"], []
// and an object without language fail. The pair "ko", "fr" fails because the last occurrence is an
// unknown language, and trailing text after the object fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRecordTest,
    ::testing::Values(
        SettingsCase{R"({"language":"ko","remote_control":true})", LanguageChoice::ko, true},
        SettingsCase{R"({"remote_control":true,"language":{"en":null}})", LanguageChoice::en, true},
        SettingsCase{"\t{\"language\":\"en\"}\r\n ", LanguageChoice::en, true},
        SettingsCase{R"(["en"])", LanguageChoice::en, true},
        SettingsCase{R"({"remote_control":true})", LanguageChoice::system, false},
        // A repeated key: the last occurrence wins, as it does when the file is saved.
        SettingsCase{R"({"language":"ko","language":"en"})", LanguageChoice::en, true},
        SettingsCase{R"({"language":"fr","language":"ko"})", LanguageChoice::ko, true},
        SettingsCase{R"({"language":"ko","language":"fr"})", LanguageChoice::system, false},
        SettingsCase{R"(["en","ko"])", LanguageChoice::system, false},
        SettingsCase{R"([])", LanguageChoice::system, false},
        SettingsCase{R"({"language":"fr"})", LanguageChoice::system, false},
        SettingsCase{R"({"language":1})", LanguageChoice::system, false},
        SettingsCase{R"({"language":"ko"} x)", LanguageChoice::system, false},
        SettingsCase{R"("ko")", LanguageChoice::system, false},
        SettingsCase{"", LanguageChoice::system, false}));

TEST_F(SettingsFileTest, LoadSettingsFallsBackToSystem) {
  // With no path the answer is system, and no file is read.
  EXPECT_EQ(load_settings(std::nullopt).language, LanguageChoice::system);
  EXPECT_EQ(load_settings(path).language, LanguageChoice::system);
  write(R"({"language":"ko"})");
  EXPECT_EQ(load_settings(path).language, LanguageChoice::ko);
}

TEST(JsonTmpPath, ReplacesTheLastExtension) {
  struct Case {
    const char* path;
    const char* temporary;
  };
  // json_tmp_path swaps the last extension for ".json.tmp", or appends it when there is none.
  // ".hidden" counts as a name without an extension, and a dot in a folder name is ignored.
  for (const Case& c :
       {Case{"/c/settings.json", "/c/settings.json.tmp"},
        Case{"/c/word-use.json", "/c/word-use.json.tmp"},
        Case{"/c/settings", "/c/settings.json.tmp"}, Case{"/c/a.b.txt", "/c/a.b.json.tmp"},
        Case{"/c/.hidden", "/c/.hidden.json.tmp"}, Case{"/c.d/plain", "/c.d/plain.json.tmp"},
        Case{"relative.json", "relative.json.tmp"}}) {
    EXPECT_EQ(json_tmp_path(c.path), fs::path(c.temporary)) << c.path;
  }
}

}  // namespace
}  // namespace zuli
