// The Windows credential backend over the simulated Credential Manager: the
// target and user names, the UTF-16LE secret and its size limit.
#include "credentials/windows_backend.hpp"

#include <gtest/gtest.h>

#include "credentials/sim_credential_port.hpp"

namespace zuli {
namespace {

// Each UTF-16 code unit becomes two bytes, low byte first: u'A' (0x0041) gives 0x41, 0x00.
std::vector<std::uint8_t> le(std::u16string_view units) {
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// The backend runs over a simulated credential port that the tests can seed and inspect directly,
// with a caching store on top.
class WindowsBackendTest : public ::testing::Test {
 protected:
  std::shared_ptr<SimCredentialPort> port = std::make_shared<SimCredentialPort>();
  std::shared_ptr<WindowsSecretBackend> backend = std::make_shared<WindowsSecretBackend>(port);
  CredentialStore store{backend};
};

TEST_F(WindowsBackendTest, EntriesAreGenericCredentialsInUtf16le) {
  struct Case {
    CredentialName name;
    std::string value;
    std::u16string target, user, units;
  };
  // Each name maps to the target "<name>.zuli" with user "<name>", and the secret is its UTF-16LE
  // bytes; an empty value gives an empty blob.
  const Case cases[] = {
      {kDeviceToken, "tok-1", u"device_token.zuli", u"device_token", u"tok-1"},
      {kPhoneName, "민지 폰 😀", u"phone_name.zuli", u"phone_name", u"민지 폰 😀"},
      {kAwayPhones, "[]", u"away_phones_v1.zuli", u"away_phones_v1", u"[]"},
      {kAwayMacKey, "", u"away_mac_key_v1.zuli", u"away_mac_key_v1", u""},
  };
  for (const auto& c : cases) {
    CredentialEntry entry = store.entry(c.name);
    ASSERT_TRUE(store_credential(entry, c.value)) << c.value;
    EXPECT_EQ(port->peek(c.target),
              (SimCredentialPort::Credential{.user = c.user, .blob = le(c.units)}))
        << c.value;
    // A new store on the same backend starts with an empty cache, so this load has to decode the
    // blob held by the port.
    CredentialStore fresh(backend);  // a new process: nothing cached
    CredentialEntry again = fresh.entry(c.name);
    EXPECT_EQ(load_credential(again), CredentialRead(std::optional<std::string>(c.value)));
  }
}

TEST_F(WindowsBackendTest, MissingEntriesAndDeletes) {
  CredentialEntry entry = store.entry(kDeviceId);
  EXPECT_EQ(load_credential(entry), CredentialRead(std::optional<std::string>()));
  // Deleting a missing entry through the cache succeeds.
  EXPECT_TRUE(delete_credential(entry));
  port->put(u"device_id.zuli", {.user = u"device_id", .blob = le(u"D")});
  // delete_secret answers true when a credential was removed and false when none existed.
  EXPECT_EQ(backend->delete_secret("device_id"), true);
  EXPECT_EQ(port->peek(u"device_id.zuli"), std::nullopt);
  EXPECT_EQ(backend->delete_secret("device_id"), false);
}

TEST_F(WindowsBackendTest, TheSecretHoldsAtMost2560Bytes) {
  // 1280 ASCII characters and 640 emoji of two units each both make 1280 units, which is 2560
  // bytes, exactly the limit.
  const std::string at_limit(1280, 'a');
  std::string emoji_at_limit;
  for (int i = 0; i < 640; ++i) emoji_at_limit += "😀";  // two units each
  for (const std::string& value : {at_limit, emoji_at_limit}) {
    EXPECT_TRUE(backend->write_secret("away_phones_v1", value));
    EXPECT_EQ(port->peek(u"away_phones_v1.zuli")->blob.size(), 2560u);
  }
  // A known credential is put in place so that the refused writes can be seen leaving it
  // untouched.
  port->put(u"away_phones_v1.zuli", {.user = u"away_phones_v1", .blob = le(u"kept")});
  // One unit over the limit in either form, 2562 or 2564 bytes, is refused with an error naming
  // the limit.
  for (const std::string& value : {at_limit + "a", emoji_at_limit + "😀"}) {
    auto written = backend->write_secret("away_phones_v1", value);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("2560"), std::string::npos);
    EXPECT_EQ(port->peek(u"away_phones_v1.zuli")->blob, le(u"kept"));
  }
  // A value that is not valid UTF-8 cannot be converted to UTF-16 and is refused.
  EXPECT_FALSE(backend->write_secret("phone_name", "\xff"));
}

TEST_F(WindowsBackendTest, FailuresCarryTheStoresTextAndBadBlobsAreReadFailures) {
  // Each blob fails to decode as UTF-16: an odd byte count, or a surrogate with no matching
  // partner.
  const std::vector<std::uint8_t> bad_blobs[] = {
      {0x41},          // odd length
      le(u"a\xD800"),  // high surrogate at the end
      le(std::u16string(u"\xDC00"
                        u"a")),  // low surrogate first
      le(std::u16string(u"\xD800"
                        u"a")),  // high surrogate without its low half
  };
  for (const auto& blob : bad_blobs) {
    port->put(u"device_token.zuli", {.user = u"device_token", .blob = blob});
    EXPECT_EQ(
        backend->read_secret("device_token"),
        CredentialRead(std::unexpected(std::string("the stored value is not valid UTF-16 text"))));
  }
  // Once the port fails its calls, read, write and delete each return the port's message unchanged
  // as their error.
  port->fail_calls("Access is denied.");
  const CredentialRead refused = std::unexpected(std::string("Access is denied."));
  EXPECT_EQ(backend->read_secret("device_token"), refused);
  EXPECT_EQ(backend->write_secret("device_token", "x"),
            CredentialWrite(std::unexpected(std::string("Access is denied."))));
  EXPECT_EQ(backend->delete_secret("device_token"),
            (std::expected<bool, std::string>(std::unexpected(std::string("Access is denied.")))));
}

}  // namespace
}  // namespace zuli
