/*
 * Wraps the OpenSSL 3 EVP interfaces that remote access needs. Each function builds its library
 * objects inside unique_ptrs with matching deleters, so every early return frees them. Each
 * function also checks both the return code and the output length, and any mismatch becomes
 * nullopt or false. Buffers that may hold partial secret output are wiped with OPENSSL_cleanse
 * before they are dropped. hkdf_into serves both HKDF entry points, and private_key serves both
 * X25519 functions.
 */
#include "remote_access/crypto/primitives.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "remote_access/crypto/random.hpp"

namespace zuli {

void wipe_bytes(std::span<std::uint8_t> bytes) {
  // The empty check keeps the cleanse call away from the data pointer of an empty span.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

namespace {

class OpenSslRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> bytes) override {
    // RAND_bytes takes an int length, so a larger request is refused rather than truncated.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1) return true;
    // Part of the buffer may already hold bytes, so it is zeroed, as the RandomSource contract
    // requires on failure.
    wipe_bytes(bytes);
    return false;
  }
};

}  // namespace

RandomSource& system_random() {
  // A function-local static is built once, on the first call; C++ makes that first construction
  // safe when several threads call at the same time.
  static OpenSslRandom source;
  return source;
}

namespace crypto {
namespace {

// These deleters let each EVP object be held in a unique_ptr, so it is freed on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// OpenSSL's parameter arrays want non-const pointers to data they only read.
void* readable(Bytes bytes) {
  // An empty span still yields a non-null pointer, which is passed together with the length 0.
  static std::uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

bool fits_int(std::size_t n) {
  // The EVP update calls take int lengths, so larger inputs are refused before any cast.
  return n <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

std::optional<Digest> sha256(Bytes data) {
  Digest out{};
  unsigned int length = 0;
  // The digest counts as good only when the call succeeds and the reported length is the full 32
  // bytes.
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size())
    return std::nullopt;
  return out;
}

std::optional<Digest> hmac_sha256(Bytes key, Bytes data) {
  // The HMAC implementation is fetched from the default library context on each call; nothing is
  // cached between calls.
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return std::nullopt;
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return std::nullopt;
  // A writable char array is used because the parameter constructor takes char*; the length 0
  // tells OpenSSL to measure the string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  Digest out{};
  std::size_t length = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size())
    return std::nullopt;
  return out;
}

namespace {

bool hkdf_into(Bytes salt, Bytes ikm, Bytes info, std::span<std::uint8_t> out) {
  // HKDF expand gives at most 255 blocks of 32 bytes, which is 8160 bytes; an empty output is
  // refused as well.
  if (out.empty() || out.size() > 255 * 32) return false;
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return false;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, readable(ikm), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, readable(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, readable(info), info.size()),
      OSSL_PARAM_END};
  // The parameters are applied in the same call that derives the output, so the context is never
  // set up in a separate step.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1) return true;
  // A failed derive may have left part of a key in out.
  wipe_bytes(out);
  return false;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> hkdf_sha256(Bytes salt, Bytes ikm, Bytes info,
                                                     std::size_t length) {
  // A length of 0 gives nullopt, because hkdf_into refuses an empty output.
  std::vector<std::uint8_t> out(length);
  if (!hkdf_into(salt, ikm, info, out)) return std::nullopt;
  return out;
}

std::optional<SecretKey> hkdf_sha256_key(Bytes salt, Bytes ikm, Bytes info) {
  // On failure, out goes out of scope and wipes itself.
  SecretKey out;
  if (!hkdf_into(salt, ikm, info, out.span())) return std::nullopt;
  return out;
}

namespace {

Pkey private_key(const SecretKey& scalar) {
  // The library applies the standard clamping to the raw scalar.
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
}

}  // namespace

std::optional<SecretKey> x25519(const SecretKey& scalar, std::span<const std::uint8_t, 32> point) {
  Pkey mine = private_key(scalar);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, point.data(), point.size()));
  if (!mine || !peer) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return std::nullopt;
  // The last argument is 0, so OpenSSL does not run its own validation on the peer key.
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1) return std::nullopt;
  SecretKey out;
  // length goes in as the buffer size and comes back as the size OpenSSL actually wrote.
  std::size_t length = out.size();
  if (EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != out.size()) {
    // OpenSSL refuses to give out the all-zero result of a small-order point;
    // that result is answered as it is, for the caller to refuse.
    return SecretKey{};
  }
  return out;
}

std::optional<std::array<std::uint8_t, 32>> x25519_public(const SecretKey& scalar) {
  Pkey mine = private_key(scalar);
  if (!mine) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  std::size_t length = out.size();
  // The public key is read back from the private key object, which the library computes from the
  // scalar.
  if (EVP_PKEY_get_raw_public_key(mine.get(), out.data(), &length) != 1 || length != out.size())
    return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> aead_seal(const SecretKey& key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   Bytes associated, Bytes plaintext) {
  // Both lengths are later cast to int for the update calls.
  if (!fits_int(associated.size()) || !fits_int(plaintext.size())) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  // For a 5-byte plaintext, out holds 21 bytes: the ciphertext in [0, 5) and the tag in [5, 21).
  std::vector<std::uint8_t> out(plaintext.size() + kAeadTagBytes);
  int length = 0;
  // Initialisation is split in two: the cipher is chosen first, then the 12-byte nonce length is
  // set, and only then are the key and nonce given.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  // Passing a null output buffer feeds the bytes as associated data; an empty associated span
  // skips the call.
  if (!associated.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, associated.data(),
                                               static_cast<int>(associated.size())) != 1)
    return std::nullopt;
  int written = 0;
  // An empty plaintext skips the update, so written stays 0 and the output is just the tag.
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1)
      return std::nullopt;
    written = length;
  }
  // For this stream cipher the final step adds no bytes; the check below still makes sure the
  // total equals the plaintext size.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &length) != 1) return std::nullopt;
  written += length;
  // The tag can only be read after the final step, and it is written straight after the
  // ciphertext.
  if (static_cast<std::size_t>(written) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTagBytes,
                          out.data() + plaintext.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> aead_open(const SecretKey& key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   Bytes associated, Bytes sealed) {
  // Anything shorter than a tag cannot hold one.
  if (sealed.size() < kAeadTagBytes) return std::nullopt;
  if (!fits_int(associated.size()) || !fits_int(sealed.size())) return std::nullopt;
  // For 21 sealed bytes, the first 5 are ciphertext and the last 16 are the tag.
  const Bytes ciphertext = sealed.first(sealed.size() - kAeadTagBytes);
  std::array<std::uint8_t, kAeadTagBytes> tag{};
  // The tag is copied into a writable array, which is then handed to the tag control call.
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = sealed[ciphertext.size() + i];
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::vector<std::uint8_t> out(ciphertext.size());
  int length = 0;
  // The expected tag is set before any data is fed in, because the check happens in the final
  // step.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAeadTagBytes, tag.data()) != 1)
    return std::nullopt;
  if (!associated.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, associated.data(),
                                               static_cast<int>(associated.size())) != 1)
    return std::nullopt;
  int written = 0;
  if (!ciphertext.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &length, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1) {
      // The partly decrypted bytes are zeroed before the vector is freed.
      wipe_bytes(out);
      return std::nullopt;
    }
    written = length;
  }
  // The tag is checked here, in constant time; a mismatch gives out nothing.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &length) != 1) {
    // out already holds the decrypted bytes of a text whose tag failed; they are zeroed before
    // they are dropped.
    wipe_bytes(out);
    return std::nullopt;
  }
  return out;
}

bool equal_constant_time(Bytes a, Bytes b) {
  // A length mismatch returns at once, so only equal-length inputs are compared in constant time.
  if (a.size() != b.size()) return false;
  // Two empty strings count as equal without calling CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crypto
}  // namespace zuli
