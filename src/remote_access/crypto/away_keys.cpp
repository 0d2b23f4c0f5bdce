/*
 * Holds the key handling for remote access. It keeps the desktop's long-lived secret as base64url
 * text in a secret store, and computes the id and approval MAC that tie a phone to its X25519
 * public key. It derives a pair key per phone and a view key per view with HKDF-SHA256, and seals
 * with AEAD, giving nonce and ciphertext as base64 text. Keys flow from ensure_desktop_key through
 * read_desktop_secret, pair_key_for and derive_view_key to seal and open_seal. The associated-data
 * builders bind each sealed message to its label and, for pictures, to a view id and sequence
 * number.
 */
#include "remote_access/crypto/away_keys.hpp"

#include <charconv>

#include "credentials/credentials.hpp"
#include "remote_access/crypto/encoding.hpp"
#include "remote_access/crypto/labels.hpp"
#include "remote_access/crypto/primitives.hpp"

namespace zuli {
namespace {

// Views the text as bytes without copying; the span is valid only while the text is.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Surrounding whitespace is trimmed, so a stored text ending in a newline still reads. Any decoded
// length other than 32 gives nullopt, and the decoded bytes are wiped in both cases.
std::optional<SecretKey> read_desktop_secret(std::string_view stored_text) {
  while (!stored_text.empty() && is_blank(stored_text.front())) stored_text.remove_prefix(1);
  while (!stored_text.empty() && is_blank(stored_text.back())) stored_text.remove_suffix(1);
  auto decoded = base64url_decode(stored_text);
  if (!decoded) return std::nullopt;
  std::optional<SecretKey> secret;
  if (decoded->size() == SecretKey::size())
    secret.emplace(std::span<const std::uint8_t, 32>(decoded->data(), 32));
  wipe_bytes(*decoded);
  return secret;
}

// A new secret is written only when there is no entry. An entry that exists but is unreadable is
// reported, not replaced, so the pair keys derived from it do not change silently.
std::expected<void, std::string> ensure_desktop_key(SecretStore& mac_key, RandomSource& random) {
  auto stored = mac_key.get();
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    const bool readable = read_desktop_secret(**stored).has_value();
    wipe_bytes({reinterpret_cast<std::uint8_t*>((*stored)->data()), (*stored)->size()});
    if (readable) return {};
    return std::unexpected(std::string(kUnreadableMacKey));
  }
  SecretKey secret;
  // A random failure writes nothing.
  if (!random.fill(secret.span())) return std::unexpected(std::string(kRandomFailed));
  std::string text = base64url_encode(secret.span());
  auto written = mac_key.set(text);
  // The text copy is wiped whether or not the write succeeded.
  wipe_bytes({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  if (!written) return std::unexpected(written.error());
  return {};
}

std::optional<PublicKey> desktop_public_key(const SecretKey& desktop_secret) {
  return crypto::x25519_public(desktop_secret);
}

// The id is the base64url text of the first 16 bytes of the SHA-256 of the key.
std::string phone_id_for_key(std::span<const std::uint8_t, 32> phone_pub) {
  auto digest = crypto::sha256(phone_pub);
  // SHA-256 does not fail on a working library; an empty id never matches.
  if (!digest) return {};
  return base64url_encode(std::span<const std::uint8_t>(digest->data(), 16));
}

// HMAC-SHA256 keyed with the approval code, over the label, the 32 key bytes, the name and the
// request id, joined with no lengths or separators.
std::optional<std::array<std::uint8_t, 32>> approval_mac(
    const SecretKey& code, std::span<const std::uint8_t, 32> phone_pub, std::string_view phone_name,
    std::string_view request_id) {
  std::vector<std::uint8_t> message;
  message.reserve(away_labels::kApproval.size() + 32 + phone_name.size() + request_id.size());
  append(message, bytes_of(away_labels::kApproval));
  append(message, phone_pub);
  append(message, bytes_of(phone_name));
  append(message, bytes_of(request_id));
  return crypto::hmac_sha256(code.span(), message);
}

bool verify_approval_mac(const SecretKey& code, std::span<const std::uint8_t, 32> phone_pub,
                         std::string_view phone_name, std::string_view request_id,
                         std::span<const std::uint8_t> mac) {
  // A MAC of any length other than 32 is refused before anything is computed; this is how an empty
  // MAC ends up false.
  if (mac.size() != 32) return false;
  auto expected = approval_mac(code, phone_pub, phone_name, request_id);
  if (!expected) return false;
  // The comparison's time does not depend on where the bytes differ, and the expected MAC is wiped
  // afterwards.
  const bool equal = crypto::equal_constant_time(*expected, mac);
  wipe_bytes(*expected);
  return equal;
}

std::optional<SecretKey> pair_key_for(const SecretKey& desktop_secret,
                                      std::span<const std::uint8_t, 32> phone_pub) {
  // The desktop public key is computed only to go into the HKDF info.
  const auto public_key = desktop_public_key(desktop_secret);
  if (!public_key) return std::nullopt;
  const auto shared = crypto::x25519(desktop_secret, phone_pub);
  if (!shared) return std::nullopt;
  static constexpr std::array<std::uint8_t, 32> kZeros{};
  // An all-zero shared secret, which X25519 gives for a small-order phone key, is refused.
  if (crypto::equal_constant_time(shared->span(), kZeros)) return std::nullopt;
  std::vector<std::uint8_t> info;
  info.reserve(64);
  // The info is the phone key then the desktop key, 64 bytes. The label is the HKDF salt and the
  // shared secret is the input.
  append(info, phone_pub);
  append(info, *public_key);
  return crypto::hkdf_sha256_key(bytes_of(away_labels::kPair), shared->span(), info);
}

// The view nonce is the HKDF salt and the pair key is the input, with the label and view id as
// info. Each view therefore gets its own key from the same pair key.
std::optional<SecretKey> derive_view_key(const SecretKey& pair_key,
                                         std::span<const std::uint8_t, 16> view_nonce,
                                         std::string_view view_id) {
  std::vector<std::uint8_t> info;
  append(info, bytes_of(away_labels::kView));
  append(info, bytes_of(view_id));
  return crypto::hkdf_sha256_key(view_nonce, pair_key.span(), info);
}

std::optional<Sealed> seal(const SecretKey& key, std::span<const std::uint8_t> associated,
                           std::span<const std::uint8_t> plaintext, RandomSource& random) {
  std::array<std::uint8_t, crypto::kAeadNonceBytes> nonce{};
  // A fresh random nonce is drawn for each seal; a random failure seals nothing.
  if (!random.fill(nonce)) return std::nullopt;
  auto sealed = crypto::aead_seal(key, nonce, associated, plaintext);
  if (!sealed) return std::nullopt;
  // Uses standard base64, unlike the base64url used for keys and ids.
  return Sealed{.nonce = base64_encode(nonce), .sealed = base64_encode(*sealed)};
}

std::optional<SecretBuffer> open_seal(const SecretKey& key,
                                      std::span<const std::uint8_t> associated,
                                      std::string_view nonce, std::string_view sealed) {
  const auto nonce_bytes = base64_decode(nonce);
  if (!nonce_bytes || nonce_bytes->size() != crypto::kAeadNonceBytes) return std::nullopt;
  const auto sealed_bytes = base64_decode(sealed);
  // A wrong nonce length, or a ciphertext shorter than the tag, is refused before opening.
  if (!sealed_bytes || sealed_bytes->size() < crypto::kAeadTagBytes) return std::nullopt;
  auto plaintext = crypto::aead_open(
      key, std::span<const std::uint8_t, 12>(nonce_bytes->data(), 12), associated, *sealed_bytes);
  if (!plaintext) return std::nullopt;
  return SecretBuffer(std::move(*plaintext));
}

std::vector<std::uint8_t> open_associated_data() {
  const auto label = bytes_of(away_labels::kOpen);
  return {label.begin(), label.end()};
}

// The sequence number is appended as decimal digits, so 42 adds the two bytes "42". The 24-char
// buffer holds the 20 digits of the largest uint64.
std::vector<std::uint8_t> picture_associated_data(std::string_view view_id, std::uint64_t seq) {
  std::vector<std::uint8_t> out;
  append(out, bytes_of(away_labels::kPicture));
  append(out, bytes_of(view_id));
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, seq).ptr;
  append(out, bytes_of(std::string_view(digits, static_cast<std::size_t>(end - digits))));
  return out;
}

}  // namespace zuli
