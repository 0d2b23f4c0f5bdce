// minisign signatures checked with OpenSSL: Ed25519 over the file itself
// (legacy "Ed") or over its BLAKE2b-512 digest (prehashed "ED"), the key id of
// the signature matched against the key's, and the global signature over the
// signature and its trusted comment. No step can be left out: every failure
// is an error value.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zuli {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key stored as Base64 of its two-line text form ("untrusted
// comment: ..." then the Base64 key line "Ed" + key id + key). The bare key
// line alone is refused.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(
    std::string_view base64_text);

// Checks `signature_text` (a minisign signature file: untrusted comment line,
// signature line, trusted comment line, global signature line) over `data`.
// Answers the trusted comment, which the key has signed along with the data.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::string_view signature_text,
                                                        std::string_view data);

// The file name a trusted comment names in minisign's own form
// ("timestamp:...<TAB>file:NAME", then "<TAB>hashed" for prehashed
// signatures): the one tab-separated field "file:NAME". None when the comment
// has no such field or more than one.
std::optional<std::string_view> minisign_signed_file(std::string_view trusted_comment);

// Strict Base64 (standard alphabet, padding required, no white space).
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace zuli
