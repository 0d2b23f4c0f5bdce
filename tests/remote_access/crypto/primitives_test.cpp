// The primitives against the published test vectors.
#include "remote_access/crypto/primitives.hpp"

#include <gtest/gtest.h>

#include "crypto_support.hpp"

namespace zuli::crypto {
namespace {

using namespace zuli::testing_crypto;

// Checks the digest against one short message in lowercase hex.
TEST(Sha256, Fips180Abc) {
  auto digest = sha256(bytes("abc"));
  ASSERT_TRUE(digest);
  EXPECT_EQ(to_hex(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Key bytes, message text, and the expected MAC in lowercase hex.
struct HmacCase {
  std::vector<std::uint8_t> key;
  std::string data;
  std::string_view mac;
};

// The third key is 131 bytes, longer than the 64-byte SHA-256 block, so the path that hashes the
// key first is covered.
TEST(HmacSha256, Rfc4231) {
  const HmacCase cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<std::uint8_t>(131, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    auto mac = hmac_sha256(c.key, bytes(c.data));
    ASSERT_TRUE(mac) << c.data;
    EXPECT_EQ(to_hex(*mac), c.mac) << c.data;
  }
}

// Every field except length is hex; an empty string gives an empty vector.
struct HkdfCase {
  std::string_view ikm, salt, info;
  std::size_t length;
  std::string_view okm;
};

TEST(HkdfSha256, Rfc5869) {
  // The second case has an empty salt and empty info.
  const HkdfCase cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    // hkdf_sha256 takes the salt first, then the input key, then the info, which is not the field
    // order here.
    auto okm = hkdf_sha256(hex(c.salt), hex(c.ikm), hex(c.info), c.length);
    ASSERT_TRUE(okm) << c.okm;
    EXPECT_EQ(to_hex(*okm), c.okm);
  }
}

// Each row gives a secret scalar, a peer u-coordinate and the expected output.
TEST(X25519, Rfc7748Functions) {
  struct Case {
    std::string_view scalar, u, out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    const auto u = hex(c.u);
    // The u-coordinate is passed as a fixed 32-byte span, so each row's u must decode to 32 bytes.
    auto out = x25519(key_of(c.scalar), std::span<const std::uint8_t, 32>(u.data(), 32));
    ASSERT_TRUE(out);
    EXPECT_EQ(to_hex(out->span()), c.out);
  }
}

// Each side's public key is computed from its own secret, and the two shared secrets must match.
TEST(X25519, Rfc7748DiffieHellman) {
  const auto alice = key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alice_pub = x25519_public(alice);
  auto bob_pub = x25519_public(bob);
  ASSERT_TRUE(alice_pub && bob_pub);
  EXPECT_EQ(to_hex(*alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(*bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto ab = x25519(alice, *bob_pub);
  auto ba = x25519(bob, *alice_pub);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(to_hex(ab->span()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(to_hex(ba->span()), to_hex(ab->span()));
}

// 12-byte nonce; the output is the ciphertext with the 16-byte tag appended, which is the last
// line of hex.
TEST(ChaCha20Poly1305, Rfc8439Aead) {
  const auto key = key_of("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const auto nonce = hex("070000004041424344454647");
  const auto aad = hex("50515253c0c1c2c3c4c5c6c7");
  const auto plaintext = bytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  const std::span<const std::uint8_t, 12> iv(nonce.data(), 12);
  auto sealed = aead_seal(key, iv, aad, plaintext);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(to_hex(*sealed),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb"
            "69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad6"
            "75945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
            "1ae10b594f09e26a7e902ecbd0600691");
  // Opening with the same key, nonce and data must give back the plaintext exactly.
  auto opened = aead_open(key, iv, aad, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plaintext);
}

}  // namespace
}  // namespace zuli::crypto
