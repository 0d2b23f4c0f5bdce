// A minisign signer for tests: a fresh Ed25519 key made with OpenSSL, its
// public key in the Base64 form the application context stores, and
// signature files in the legacy ("Ed") or prehashed ("ED") form, with knobs
// to forge the faults a verifier must catch. By default a signature names the
// package of release 0.3.44 in its trusted comment, as minisign does.
#pragma once

#include "update/updater.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zuli::test {

inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// minisign's own trusted comment for a signed file of that name.
inline std::string comment_naming(std::string_view file) {
  return "timestamp:1765700000\tfile:" + std::string(file) + "\thashed";
}

struct SignOptions {
  bool prehashed = true;
  std::string trusted_comment = comment_naming(release_package_name("0.3.44") + ".pkg");
  std::string algorithm;      // overrides "Ed"/"ED" when set
  bool forge_global = false;  // the trusted comment changed after signing

  static SignOptions form(bool prehashed) {
    SignOptions o;
    o.prehashed = prehashed;
    return o;
  }
  static SignOptions named(std::string algorithm) {
    SignOptions o;
    o.algorithm = std::move(algorithm);
    return o;
  }
  // The signature of that release's package.
  static SignOptions release(std::string_view version) {
    return commented(comment_naming(release_package_name(version) + ".pkg"));
  }
  static SignOptions commented(std::string comment) {
    SignOptions o;
    o.trusted_comment = std::move(comment);
    return o;
  }
  static SignOptions forged_comment() {
    SignOptions o;
    o.forge_global = true;
    return o;
  }
};

class TestSigningKey {
 public:
  TestSigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
      throw std::runtime_error("cannot make an Ed25519 key");
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key);
    RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
  }

  // The same key id as `other`, a different key: only the signature can tell.
  void take_key_id_of(const TestSigningKey& other) { key_id_ = other.key_id_; }

  std::string public_key_line() const {
    std::array<unsigned char, 32> raw{};
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size);
    return base64("Ed" + id() + std::string(reinterpret_cast<const char*>(raw.data()), size));
  }

  // As the application context holds it: Base64 of the two-line public key file.
  std::string public_key_base64() const {
    return base64("untrusted comment: minisign public key test\n" + public_key_line() + "\n");
  }

  std::string sign(std::string_view data, const SignOptions& options = {}) const {
    std::string message(data);
    if (options.prehashed) {
      unsigned char digest[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<const char*>(digest), n);
    }
    const std::string signature = raw_sign(message);
    std::string algorithm =
        options.algorithm.empty() ? (options.prehashed ? "ED" : "Ed") : options.algorithm;
    std::string global = raw_sign(signature + options.trusted_comment);
    std::string comment = options.trusted_comment;
    if (options.forge_global) comment += " (changed)";
    return "untrusted comment: signature from a test key\n" + base64(algorithm + id() + signature) +
           "\ntrusted comment: " + comment + "\n" + base64(global) + "\n";
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };

  std::string id() const { return std::string(reinterpret_cast<const char*>(key_id_.data()), 8); }

  std::string raw_sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[64];
    std::size_t size = sizeof out;
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx, out, &size, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<const char*>(out), size);
  }

  std::unique_ptr<EVP_PKEY, Free> key_;
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace zuli::test
