// The published primitives remote access is built from, over OpenSSL 3:
// SHA-256, HMAC-SHA256, HKDF-SHA256, X25519 and the ChaCha20-Poly1305 AEAD.
// Each answers nullopt when the library fails; none logs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "remote_access/crypto/secret.hpp"

namespace zuli::crypto {

using Bytes = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

std::optional<Digest> sha256(Bytes data);
std::optional<Digest> hmac_sha256(Bytes key, Bytes data);
// HKDF (extract and expand) with SHA-256; length at most 255 * 32.
std::optional<std::vector<std::uint8_t>> hkdf_sha256(Bytes salt, Bytes ikm, Bytes info,
                                                     std::size_t length);
// HKDF with a 32-byte output, kept in a SecretKey.
std::optional<SecretKey> hkdf_sha256_key(Bytes salt, Bytes ikm, Bytes info);

// X25519 (RFC 7748, with the standard clamping of the scalar).
std::optional<SecretKey> x25519(const SecretKey& scalar, std::span<const std::uint8_t, 32> point);
// X25519 of the scalar with the base point 9: the public key.
std::optional<std::array<std::uint8_t, 32>> x25519_public(const SecretKey& scalar);

inline constexpr std::size_t kAeadNonceBytes = 12;
inline constexpr std::size_t kAeadTagBytes = 16;

// ChaCha20-Poly1305 with a given nonce: ciphertext followed by the 16-byte tag.
std::optional<std::vector<std::uint8_t>> aead_seal(const SecretKey& key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   Bytes associated, Bytes plaintext);
// The plaintext, or nullopt when the tag does not match (no plaintext is given
// out then) or the input is shorter than a tag.
std::optional<std::vector<std::uint8_t>> aead_open(const SecretKey& key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   Bytes associated, Bytes sealed);

// Equality of two byte strings of the same length in constant time.
bool equal_constant_time(Bytes a, Bytes b);

}  // namespace zuli::crypto
