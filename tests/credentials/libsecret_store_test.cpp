// The Secret Service backend. The round trip runs only inside the private
// D-Bus session with an unlocked keyring that run_with_keyring.sh sets up
// (CTest test credentials_libsecret); it never touches the user's keyring.
#include "credentials/libsecret_store.hpp"
#include "credential_reads.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zuli {
namespace {

using test_support::absent;
using test_support::found;

bool in_private_keyring() {
  const char* flag = std::getenv("ZULI_TEST_KEYRING");
  return flag != nullptr && std::string_view(flag) == "1";
}

TEST(Libsecret, RoundTripThroughAPrivateKeyring) {
  if (!in_private_keyring())
    GTEST_SKIP() << "runs only under run_with_keyring.sh (CTest credentials_libsecret)";
  LibsecretBackend backend;
  // Names unique to this run keep repeated runs apart.
  const std::string name = "zuli_test_" + std::to_string(::getpid());
  EXPECT_EQ(backend.read_secret(name), absent());
  ASSERT_TRUE(backend.write_secret(name, "first"));
  ASSERT_TRUE(backend.write_secret(name, "second 한글 😀"));
  EXPECT_EQ(backend.read_secret(name), found("second 한글 😀"));
  ASSERT_TRUE(backend.write_secret(name + "_other", "x"));
  EXPECT_EQ(backend.delete_secret(name), true);
  EXPECT_EQ(backend.read_secret(name), absent());
  EXPECT_EQ(backend.delete_secret(name), false);
  EXPECT_EQ(backend.read_secret(name + "_other"), found("x"));

  // Through the cache, as the program uses it.
  CredentialStore store(std::make_shared<LibsecretBackend>());
  auto entry = store.entry(kDeviceToken);
  ASSERT_TRUE(store_credential(entry, "token"));
  CredentialStore fresh(std::make_shared<LibsecretBackend>());
  auto again = fresh.entry(kDeviceToken);
  EXPECT_EQ(load_credential(again), found("token"));
  ASSERT_TRUE(delete_credential(again));
}

TEST(Libsecret, NoSessionBusIsAFailureNotAnAbsence) {
  if (in_private_keyring()) GTEST_SKIP() << "needs a process without a session bus";
  const auto missing =
      std::filesystem::temp_directory_path() / ("zuli-no-bus-" + std::to_string(::getpid()));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + missing.string()).c_str(), 1);
  LibsecretBackend backend;
  auto read = backend.read_secret("device_token");
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().empty());
  EXPECT_FALSE(backend.write_secret("device_token", "T"));
}

}  // namespace
}  // namespace zuli
