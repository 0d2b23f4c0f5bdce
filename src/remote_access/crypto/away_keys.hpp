// The keys and seals of remote access: the desktop secret kept in
// "away_mac_key_v1", the desktop public key, phone ids, the approval MAC, the
// pair key of an approved phone, the view key of one view, and the seal form
// in which sealed content travels. Every function may run on any thread;
// none logs a secret.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "remote_access/crypto/random.hpp"
#include "remote_access/crypto/secret.hpp"

namespace zuli {

class SecretStore;  // credentials/credentials.hpp

using PublicKey = std::array<std::uint8_t, 32>;

// The failure text of a stored desktop secret that does not read back.
inline constexpr std::string_view kUnreadableMacKey = "the stored Mac key is unreadable";
// The failure text when the secure random source gives no bytes.
inline constexpr std::string_view kRandomFailed = "the secure random source failed";

// The stored text of "away_mac_key_v1" read back: trimmed of white space at
// both ends, base64url, exactly 32 bytes; nullopt otherwise.
std::optional<SecretKey> read_desktop_secret(std::string_view stored_text);

// Makes sure the store (the "away_mac_key_v1" entry) holds a readable desktop
// secret: a missing one is drawn and stored; a read or write failure gives the
// store's text; an unreadable one gives kUnreadableMacKey and is left as it
// is; a failing random source gives kRandomFailed and stores nothing.
std::expected<void, std::string> ensure_desktop_key(SecretStore& mac_key,
                                                    RandomSource& random = system_random());

// X25519 of the secret with the base point; nullopt when the library fails.
std::optional<PublicKey> desktop_public_key(const SecretKey& desktop_secret);

// base64url of the first 16 bytes of SHA-256 of the key: 22 characters.
std::string phone_id_for_key(std::span<const std::uint8_t, 32> phone_pub);

// The approval MAC: HMAC-SHA256 under the approval code over the approval
// label, the phone key, the phone name's bytes and the request id's bytes.
std::optional<std::array<std::uint8_t, 32>> approval_mac(
    const SecretKey& code, std::span<const std::uint8_t, 32> phone_pub, std::string_view phone_name,
    std::string_view request_id);
// True only when mac is exactly 32 bytes equal (in constant time) to the MAC.
bool verify_approval_mac(const SecretKey& code, std::span<const std::uint8_t, 32> phone_pub,
                         std::string_view phone_name, std::string_view request_id,
                         std::span<const std::uint8_t> mac);

// The pair key of a desktop secret and a phone key: HKDF-SHA256 over their
// X25519 shared secret, salt the pair label, info the phone key then the
// desktop public key. nullopt for a small-order phone key (all-zero shared
// secret, tested in constant time) or a library failure.
std::optional<SecretKey> pair_key_for(const SecretKey& desktop_secret,
                                      std::span<const std::uint8_t, 32> phone_pub);

// HKDF-SHA256: salt the view nonce, key the pair key, info the view label
// then the view id's bytes.
std::optional<SecretKey> derive_view_key(const SecretKey& pair_key,
                                         std::span<const std::uint8_t, 16> view_nonce,
                                         std::string_view view_id);

// One sealed content as it travels: base64 of the 12-byte nonce, base64 of
// the ciphertext followed by the 16-byte tag.
struct Sealed {
  std::string nonce;
  std::string sealed;
};

// Seals under a fresh random nonce; nullopt when the random source or the
// library fails (nothing is sealed then).
std::optional<Sealed> seal(const SecretKey& key, std::span<const std::uint8_t> associated,
                           std::span<const std::uint8_t> plaintext,
                           RandomSource& random = system_random());
// The plaintext, or nullopt for every refusal: a nonce that is not 12 bytes of
// canonical base64, a sealed text that is not base64 of at least 16 bytes, a
// tag that does not match. The plaintext wipes itself when let go.
std::optional<SecretBuffer> open_seal(const SecretKey& key,
                                      std::span<const std::uint8_t> associated,
                                      std::string_view nonce, std::string_view sealed);

// The associated data of away_open's seal: the open label.
std::vector<std::uint8_t> open_associated_data();
// The associated data of an away_picture seal: the picture label, the view id,
// then seq in decimal.
std::vector<std::uint8_t> picture_associated_data(std::string_view view_id, std::uint64_t seq);

}  // namespace zuli
