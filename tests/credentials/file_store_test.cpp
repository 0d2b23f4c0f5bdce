/*
 * Tests the file-backed secret backend, which keeps every secret as one JSON object in a single
 * file and creates the missing parent directories, together with the functions that choose a
 * backend. Each fixture test works in a temporary directory named after the process id and the
 * test name, removed before and after the test. The checks cover a missing file read as an empty
 * store, sorted output with mode 0600 and no leftover temporary file, refusal to touch or quote a
 * damaged file, and the choice of the file backend from a path or from ZULI_SECRET_FILE, with
 * libsecret otherwise.
 */
#include "credentials/file_store.hpp"
#include "credential_reads.hpp"
#include "credentials/libsecret_store.hpp"
#include "credentials/system/make_store.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace zuli {
namespace {

using test_support::absent;
using test_support::found;

namespace fs = std::filesystem;

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and separate tests apart, and remove_all
    // clears anything left by an earlier aborted run.
    dir = fs::temp_directory_path() /
          ("zuli-secret-file-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // The "nested" directory does not exist yet, so a successful write shows that the backend
    // creates parent directories.
    path = dir / "nested" / "secrets.json";
  }
  void TearDown() override { fs::remove_all(dir); }

  // "<missing>" makes a failed comparison readable instead of dereferencing an empty result.
  std::string content() const { return read_file(path).value_or("<missing>"); }

  fs::path dir;
  fs::path path;
};

TEST_F(FileStoreTest, MissingFileIsAnEmptyStore) {
  FileSecretBackend backend(path);
  EXPECT_EQ(backend.read_secret("device_token"), absent());
  // Deleting from a missing file reports false, meaning nothing was there, rather than an error,
  // and creates no file.
  EXPECT_EQ(backend.delete_secret("device_token"), false);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileStoreTest, WritesOneSortedObjectWithMode0600AndNoTemporaryFile) {
  FileSecretBackend backend(path);
  ASSERT_TRUE(backend.write_secret("phone_name", "P"));
  ASSERT_TRUE(backend.write_secret("device_token", "T"));
  // Keys come out sorted whatever the write order, with no whitespace.
  EXPECT_EQ(content(), R"({"device_token":"T","phone_name":"P"})");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The temporary file used for the write must not be left behind.
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

  EXPECT_EQ(backend.read_secret("device_token"), found("T"));
  ASSERT_EQ(backend.delete_secret("device_token"), true);
  EXPECT_EQ(content(), R"({"phone_name":"P"})");

  // A second backend (another process) sees the same file.
  FileSecretBackend other(path);
  // A new backend on the same path reads the value from the file alone, with no shared in-memory
  // state.
  EXPECT_EQ(other.read_secret("phone_name"), found("P"));
}

TEST_F(FileStoreTest, StaleTemporaryFileDoesNotWidenTheMode) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(write_file(path.string() + ".tmp", "junk"));
  // A leftover temporary file with mode 0644 must not pass its mode on to the secrets file.
  fs::permissions(path.string() + ".tmp", fs::perms(0644));
  FileSecretBackend backend(path);
  ASSERT_TRUE(backend.write_secret("device_id", "D"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileStoreTest, DamagedFileFailsWithoutBeingOverwrittenOrQuoted) {
  fs::create_directories(path.parent_path());
  // The damaged files are a truncated object, an array, a non-string value and a duplicated key;
  // each must be refused as a whole.
  for (std::string damaged :
       {R"({"device_token":"SECRET")", R"(["SECRET"])", R"({"device_token":42,"x":"SECRET"})",
        R"({"device_token":"SECRET","device_token":"SECRET2"})"}) {
    ASSERT_TRUE(write_file(path, damaged));
    FileSecretBackend backend(path);
    auto read = backend.read_secret("device_token");
    ASSERT_FALSE(read) << damaged;
    // The error must not quote the file's content, which could contain secrets.
    EXPECT_EQ(read.error().find("SECRET"), std::string::npos) << read.error();
    EXPECT_FALSE(backend.write_secret("phone_name", "P"));
    EXPECT_FALSE(backend.delete_secret("device_token"));
    // After the refused write and delete, the damaged file is still byte for byte what was
    // written.
    EXPECT_EQ(content(), damaged);
  }
}

TEST(SecretBackendChoice, FileStoreOnlyWhenAFileIsNamed) {
  // A named path always gives the file backend, keeping that path as given.
  auto file = make_secret_backend(fs::path("/tmp/zuli-unused-secrets.json"));
  ASSERT_NE(std::dynamic_pointer_cast<FileSecretBackend>(file), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<FileSecretBackend>(file)->path(),
            "/tmp/zuli-unused-secrets.json");
  // Without a path the system keyring backend through libsecret is chosen.
  EXPECT_NE(std::dynamic_pointer_cast<LibsecretBackend>(make_secret_backend(std::nullopt)),
            nullptr);
}

TEST(SecretBackendChoice, EnvironmentNamesTheFile) {
  ::unsetenv("ZULI_SECRET_FILE");
  EXPECT_EQ(secret_file_from_env(), std::nullopt);
  ::setenv("ZULI_SECRET_FILE", "", 1);
  // An empty variable counts the same as an unset one.
  EXPECT_EQ(secret_file_from_env(), std::nullopt);
  ::setenv("ZULI_SECRET_FILE", "/run/s.json", 1);
  EXPECT_EQ(secret_file_from_env(), fs::path("/run/s.json"));
  // make_credential_store reads the variable itself, so the store it builds sits on the file
  // backend for that path.
  auto store = make_credential_store();
  auto file = std::dynamic_pointer_cast<FileSecretBackend>(store->backend());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path(), "/run/s.json");
  ::unsetenv("ZULI_SECRET_FILE");
}

}  // namespace
}  // namespace zuli
