/*
 * Tests the away-access key code: creating and reading the desktop's stored secret, deriving
 * per-phone pair keys and per-view keys, phone ids, approval MACs, and sealing and opening
 * messages. DesktopKeyTest gives each test an in-memory secret backend behind a CredentialStore,
 * with one secret store for the MAC key and one for the approved phone list. Tests can therefore
 * plant, peek at or fail the stored text directly. Expected values are rebuilt here from the
 * primitives (x25519, HKDF, HMAC, SHA-256), so the phone's side of each computation is checked
 * against the desktop's result.
 */
#include "remote_access/crypto/away_keys.hpp"

#include <gtest/gtest.h>

#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "crypto_support.hpp"
#include "remote_access/approved_phones/approved_phones.hpp"
#include "remote_access/crypto/encoding.hpp"
#include "remote_access/crypto/labels.hpp"
#include "remote_access/crypto/primitives.hpp"

namespace zuli {
namespace {

using namespace testing_crypto;

// Fixed desktop and phone secrets; they are the same bytes as the two secrets in the X25519
// exchange test in primitives_test.
const SecretKey kDesktop =
    key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const SecretKey kPhone = key_of("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");

// Both sides' public keys come from desktop_public_key, so the listed phone keys and the desktop
// key are made by one function.
std::array<std::uint8_t, 32> public_of(const SecretKey& secret) {
  return *desktop_public_key(secret);
}

class DesktopKeyTest : public ::testing::Test {
 protected:
  // The backend is kept in the fixture so tests can plant, peek at and fail the stored text under
  // the store.
  std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
  CredentialStore store{backend};
  // Two secret stores over the one backend: one for the MAC key, one for the approved phone list.
  std::shared_ptr<SecretStore> mac_key = store.secret_store(kAwayMacKey);
  std::shared_ptr<SecretStore> phones = store.secret_store(kAwayPhones);
};

// A missing secret gets 32 random bytes, stored as 43 unpadded base64url characters; with
// CountingRandom they begin 01 02 03. A second ensure finds the secret and writes nothing, so the
// write count stays at 1.
TEST_F(DesktopKeyTest, AMissingSecretIsDrawnOnceAndThenKept) {
  CountingRandom random;
  ASSERT_TRUE(ensure_desktop_key(*mac_key, random));
  const auto stored = backend->peek("away_mac_key_v1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 43u);
  ASSERT_TRUE(read_desktop_secret(*stored));
  EXPECT_EQ(to_hex(read_desktop_secret(*stored)->span()).substr(0, 6), "010203");
  ASSERT_TRUE(ensure_desktop_key(*mac_key, random));
  EXPECT_EQ(backend->peek("away_mac_key_v1"), stored);
  EXPECT_EQ(backend->calls().writes, 1);
}

// Each failure comes back as an error and leaves no secret behind: a failing random source gives
// kRandomFailed, and a backend failure passes its own text through, for writes and reads alike.
TEST_F(DesktopKeyTest, EnsureFailsClosedOnStoreAndRandomFailures) {
  FailingRandom failing;
  EXPECT_EQ(ensure_desktop_key(*mac_key, failing), std::unexpected(std::string(kRandomFailed)));
  EXPECT_EQ(backend->peek("away_mac_key_v1"), std::nullopt);
  CountingRandom random;
  backend->fail_writes("access denied");
  EXPECT_EQ(ensure_desktop_key(*mac_key, random), std::unexpected(std::string("access denied")));
  backend->fail_writes(std::nullopt);
  backend->fail_reads("store unavailable");
  // The read failure is tried through a store built anew over the failing backend.
  auto other = CredentialStore(backend).secret_store(kAwayMacKey);
  EXPECT_EQ(ensure_desktop_key(*other, random), std::unexpected(std::string("store unavailable")));
}

// Blanks, tabs and line ends around the text are trimmed. Padding, a 31- or 33-byte length, or the
// standard alphabet make the secret unreadable.
TEST_F(DesktopKeyTest, StoredSecretReadRules) {
  const std::string good = base64url_encode(kDesktop.span());
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {good, true},
      {"  " + good + "\r\n", true},
      {"\t" + good + " ", true},
      {good + "=", false},
      {base64url_encode(std::vector<std::uint8_t>(31, 7)), false},
      {base64url_encode(std::vector<std::uint8_t>(33, 7)), false},
      {base64_encode(std::vector<std::uint8_t>(32, 0xfb)), false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_desktop_secret(c.text).has_value(), c.readable) << c.text;
    // Each case gets its own backend holding just the text and one approved phone, so ensure and
    // pair-key derivation see only that case's secret.
    auto backend_copy = std::make_shared<MemorySecretBackend>();
    backend_copy->put("away_mac_key_v1", c.text);
    backend_copy->put(
        "away_phones_v1",
        approved_phones_text({ApprovedPhone{.phone_id = phone_id_for_key(public_of(kPhone)),
                                            .phone_pub = public_of(kPhone),
                                            .name = "P",
                                            .approved_at = 1}}));
    CredentialStore fresh(backend_copy);
    CountingRandom random;
    auto ensured = ensure_desktop_key(*fresh.secret_store(kAwayMacKey), random);
    if (c.readable) {
      EXPECT_TRUE(ensured) << c.text;
    } else {
      // An unreadable secret is reported, not overwritten: the stored text is left exactly as
      // planted.
      EXPECT_EQ(ensured, std::unexpected(std::string(kUnreadableMacKey))) << c.text;
      EXPECT_EQ(backend_copy->peek("away_mac_key_v1"), c.text);  // left as it is
    }
    // A pair key is found exactly when the stored secret reads.
    EXPECT_EQ(derive_pair_key(*fresh.secret_store(kAwayPhones), *fresh.secret_store(kAwayMacKey),
                              phone_id_for_key(public_of(kPhone)))
                  .has_value(),
              c.readable)
        << c.text;
  }
}

TEST_F(DesktopKeyTest, ThePhoneComputesTheSamePairKey) {
  backend->put("away_mac_key_v1", base64url_encode(kDesktop.span()));
  const auto phone_pub = public_of(kPhone);
  const std::string phone_id = phone_id_for_key(phone_pub);
  // Two phones are listed so the lookup must pick by id; the first one carries the desktop's own
  // key under a different id.
  ASSERT_TRUE(save_approved_phones(
      *phones,
      {ApprovedPhone{
           .phone_id = "other", .phone_pub = public_of(kDesktop), .name = "A", .approved_at = 1},
       ApprovedPhone{
           .phone_id = phone_id, .phone_pub = phone_pub, .name = "Pixel", .approved_at = 2}}));

  // Desktop side: the pair key for the listed phone, returned together with that phone's name.
  auto found = derive_pair_key(*phones, *mac_key, phone_id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Pixel");

  // The phone's side: its own secret with the desktop public key, the same
  // salt, the info with the phone key first.
  const auto desktop_pub = public_of(kDesktop);
  const auto shared = crypto::x25519(kPhone, desktop_pub);
  ASSERT_TRUE(shared);
  std::vector<std::uint8_t> info(phone_pub.begin(), phone_pub.end());
  info.insert(info.end(), desktop_pub.begin(), desktop_pub.end());
  // Salt is the kPair label, the input is the shared secret, and info is the phone key then the
  // desktop key, with 32 bytes out; equal hex shows both sides agree.
  const auto phone_side = crypto::hkdf_sha256(bytes(away_labels::kPair), shared->span(), info, 32);
  ASSERT_TRUE(phone_side);
  EXPECT_EQ(to_hex(found->pair_key.span()), to_hex(*phone_side));

  // An id not in the list gives no key.
  EXPECT_FALSE(derive_pair_key(*phones, *mac_key, "unknown"));
}

// Three phone keys listed as low order; pair_key_for refuses each one, and derive_pair_key refuses
// them too, both before and after the secret is stored.
TEST_F(DesktopKeyTest, NoPairKeyWithoutASecretOrForALowOrderPhoneKey) {
  const std::string low_order[] = {
      std::string(64, '0'),
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
  };
  ApprovedPhones listed;
  for (const auto& key_hex : low_order) {
    const auto raw = hex(key_hex);
    ApprovedPhone phone;
    phone.name = "low";
    phone.approved_at = 1;
    std::copy(raw.begin(), raw.end(), phone.phone_pub.begin());
    phone.phone_id = phone_id_for_key(phone.phone_pub);
    // Checks the pair-key computation directly, before any store is involved.
    EXPECT_FALSE(pair_key_for(kDesktop, phone.phone_pub)) << key_hex;
    listed.push_back(phone);
  }
  ASSERT_TRUE(save_approved_phones(*phones, listed));
  // No secret stored yet: none, without a log line.
  EXPECT_FALSE(derive_pair_key(*phones, *mac_key, listed[0].phone_id));
  backend->put("away_mac_key_v1", base64url_encode(kDesktop.span()));
  // The lookups after the secret is planted go through a CredentialStore built anew over the
  // backend.
  auto fresh = CredentialStore(backend);
  for (const auto& phone : listed)
    EXPECT_FALSE(derive_pair_key(*fresh.secret_store(kAwayPhones), *fresh.secret_store(kAwayMacKey),
                                 phone.phone_id));
}

// The id is the first 16 bytes of the key's SHA-256 digest in unpadded base64url, which is 22
// characters.
TEST(PhoneId, Is22CharactersOfTheKeysDigest) {
  const auto pub = public_of(kPhone);
  const std::string id = phone_id_for_key(pub);
  EXPECT_EQ(id.size(), 22u);
  EXPECT_EQ(id.find('='), std::string::npos);
  const auto digest = crypto::sha256(pub);
  EXPECT_EQ(base64url_decode(id), std::vector<std::uint8_t>(digest->begin(), digest->begin() + 16));
}

// The MAC is keyed by the code and covers the approval label, phone key, name and request id,
// joined in that order with no separators.
TEST(ApprovalMac, CoversLabelKeyNameAndRequestIdAsReceived) {
  const SecretKey code = key_of("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
  const auto pub = public_of(kPhone);
  const std::string name = "  민지의 폰 ";  // multi-byte, blanks kept
  const std::string request = "123e4567-e89b-12d3-a456-426614174000";
  std::vector<std::uint8_t> message = bytes(away_labels::kApproval);
  message.insert(message.end(), pub.begin(), pub.end());
  message.insert(message.end(), name.begin(), name.end());
  message.insert(message.end(), request.begin(), request.end());
  const auto expected = crypto::hmac_sha256(code.span(), message);
  ASSERT_TRUE(expected);
  const std::vector<std::uint8_t> mac(expected->begin(), expected->end());
  EXPECT_TRUE(verify_approval_mac(code, pub, name, request, mac));
  // A trimmed name is a different message, so names must be checked exactly as received.
  EXPECT_FALSE(verify_approval_mac(code, pub, "민지의 폰", request, mac));  // trimmed name
  // A 31-byte prefix, a flipped bit in the last byte and an empty MAC are all refused.
  EXPECT_FALSE(verify_approval_mac(code, pub, name, request, std::span(mac).first(31)));
  auto flipped = mac;
  flipped[31] ^= 1;
  EXPECT_FALSE(verify_approval_mac(code, pub, name, request, flipped));
  EXPECT_FALSE(verify_approval_mac(code, pub, name, request, {}));
}

// Salt is the 16-byte nonce, the input is the pair key, and info is the kView label followed by
// the view id, with 32 bytes out.
TEST(ViewKey, IsHkdfOfThePairKeyWithTheNonceAsSalt) {
  const SecretKey pair = key_of("aa00000000000000000000000000000000000000000000000000000000000055");
  const auto nonce = hex("0f0e0d0c0b0a09080706050403020100");
  const std::string view_id = "8c1e3f5a-2b4d-4c6e-9f00-112233445566";
  auto view = derive_view_key(pair, std::span<const std::uint8_t, 16>(nonce.data(), 16), view_id);
  ASSERT_TRUE(view);
  auto info = bytes(away_labels::kView);
  info.insert(info.end(), view_id.begin(), view_id.end());
  EXPECT_EQ(to_hex(view->span()), to_hex(*crypto::hkdf_sha256(nonce, pair.span(), info, 32)));
}

// The nonce text is 16 characters (12 bytes in base64). The sealed text decodes to the plaintext
// plus a 16-byte tag, so last indexes the tag's final byte.
TEST(Seal, RoundTripsAndEveryAlterationIsRefused) {
  const SecretKey key = key_of("0101010101010101010101010101010101010101010101010101010101010101");
  const auto aad = picture_associated_data("view-1", 7);
  const auto plaintext = bytes("jpeg bytes");
  auto sealed = seal(key, aad, plaintext);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->nonce.size(), 16u);
  EXPECT_EQ(base64_decode(sealed->sealed)->size(), plaintext.size() + 16);
  EXPECT_EQ(open_seal(key, aad, sealed->nonce, sealed->sealed), plaintext);

  // Decodes, flips the lowest bit of one byte and re-encodes, so only that byte differs.
  auto flip = [](std::string text, std::size_t byte) {
    auto raw = *base64_decode(text);
    raw[byte] ^= 0x01;
    return base64_encode(raw);
  };
  const std::size_t last = plaintext.size() + 15;
  const SecretKey other =
      key_of("0202020202020202020202020202020202020202020202020202020202020202");
  struct Case {
    std::string name;
    const SecretKey* key;
    std::vector<std::uint8_t> aad;
    std::string nonce, sealed;
  };
  // Each row changes one input from the good seal, and opening must fail for every row.
  const Case refused[] = {
      {"tag flip", &key, aad, sealed->nonce, flip(sealed->sealed, last)},
      {"ciphertext flip", &key, aad, sealed->nonce, flip(sealed->sealed, 0)},
      {"nonce flip", &key, aad, flip(sealed->nonce, 0), sealed->sealed},
      {"other key", &other, aad, sealed->nonce, sealed->sealed},
      {"other seq", &key, picture_associated_data("view-1", 8), sealed->nonce, sealed->sealed},
      {"other view", &key, picture_associated_data("view-2", 7), sealed->nonce, sealed->sealed},
      {"11-byte nonce", &key, aad, base64_encode(std::vector<std::uint8_t>(11, 0)), sealed->sealed},
      {"13-byte nonce", &key, aad, base64_encode(std::vector<std::uint8_t>(13, 0)), sealed->sealed},
      {"nonce with a blank", &key, aad, sealed->nonce + " ", sealed->sealed},
      {"15-byte sealed", &key, aad, sealed->nonce, base64_encode(std::vector<std::uint8_t>(15, 0))},
      {"not base64", &key, aad, sealed->nonce, "@@@@"},
  };
  for (const auto& c : refused) EXPECT_FALSE(open_seal(*c.key, c.aad, c.nonce, c.sealed)) << c.name;
}

TEST(Seal, EmptyPlaintextFreshNoncesAndAFailingRandomSource) {
  const SecretKey key = key_of("0303030303030303030303030303030303030303030303030303030303030303");
  // The open data is the bare label with nothing appended.
  const auto aad = open_associated_data();
  EXPECT_EQ(aad, bytes("zuli-open"));
  // Sealing nothing yields just the 16-byte tag, which opens to an empty vector.
  auto empty = seal(key, aad, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(base64_decode(empty->sealed)->size(), 16u);
  EXPECT_EQ(open_seal(key, aad, empty->nonce, empty->sealed), std::vector<std::uint8_t>{});

  const auto plaintext = bytes("same");
  // Two seals of the same text under one key must draw different nonces and so give different
  // output.
  auto first = seal(key, aad, plaintext);
  auto second = seal(key, aad, plaintext);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->sealed, second->sealed);

  FailingRandom failing;
  // Seal fails when the random source fails, after exactly one fill call, so the nonce is drawn in
  // a single call.
  EXPECT_FALSE(seal(key, aad, plaintext, failing));
  EXPECT_EQ(failing.calls, 1);
}

// Picture data is the label, then the view id, then the sequence in decimal, with no separators.
TEST(Seal, PictureAssociatedDataEndsWithTheDecimalSeq) {
  EXPECT_EQ(picture_associated_data("v", 0), bytes("zuli-picturev0"));
  EXPECT_EQ(picture_associated_data("v", 1234), bytes("zuli-picturev1234"));
}

}  // namespace
}  // namespace zuli
