/*
 * Verifies minisign signatures with OpenSSL and decodes their strict Base64.
 * parse_minisign_public_key decodes the configured key twice, first the outer Base64 and then its
 * key line, into an 8-byte id and a 32-byte Ed25519 key. verify_minisign splits the signature file
 * into four lines and matches the key id. It checks Ed25519 over the data or its BLAKE2b-512
 * digest, then the global signature over the signature bytes plus the trusted comment, and answers
 * that comment. minisign_signed_file takes the file name out of it, and each failure returns its
 * text through fail.
 */
#include "update/minisign.hpp"
#include "update/failure.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace zuli {
namespace {

// Matched with starts_with; the rest of the untrusted comment line is ignored.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

using update_detail::fail;

// Maps the standard alphabet to 0 to 63, for example 'a' to 26; '=' and white space give -1, so
// decode_base64 refuses them outside padding.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The lines of a text, each without its "\n" (and a "\r" before it); a final
// line break ends the last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b", "a\n\nb" gives "a", "" and "b", and an empty text gives no
  // lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const MinisignPublicKey& key, std::string_view message,
                    const std::uint8_t* signature) {
  // The raw 32 bytes become an Ed25519 key; Ed25519 takes no separate digest, hence the null
  // digest and a one-shot DigestVerify over the whole message.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Reads exactly 64 signature bytes; both callers pass a pointer into a buffer whose length was
  // checked to hold them.
  return EVP_DigestVerify(ctx.get(), signature, 64,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::expected<std::string, std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Fails unless OpenSSL reports exactly 64 digest bytes.
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1 ||
      size != 64)
    return fail("cannot compute the BLAKE2b-512 digest");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // The length must be a positive multiple of 4, so empty text is refused.
  if (text.empty() || text.size() % 4 != 0) return fail("invalid base64 length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' is accepted only in the last group, at positions 2 and 3; any other character after a
      // pad is refused, so "QQ=A" fails.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return fail("invalid base64 padding");
      v[j] = base64_value(c);
      if (v[j] < 0) return fail("invalid base64 character");
    }
    // For "TWFu" the values 19, 22, 5 and 46 give n = 0x4D616E, which yields the three bytes
    // "Man".
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    // One pad keeps two bytes and two pads keep one, so "TWE=" gives "Ma" and "TQ==" gives "M".
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xff));
    // Bits below the padding must be zero, so that one text decodes one way.
    if ((padding == 1 && (v[2] & 0x3)) || (padding == 2 && (v[1] & 0xf)))
      return fail("invalid base64 padding");
  }
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(
    std::string_view base64_text) {
  if (base64_text.empty()) return fail("no public key is configured");
  auto text = decode_base64(base64_text);
  if (!text) return fail("public key is not valid base64: " + text.error());
  const auto lines = lines_of(*text);
  // The decoded text must be exactly two lines, the first starting with the untrusted comment
  // prefix.
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
    return fail("public key is not a minisign public key");
  auto raw = decode_base64(lines[1]);
  // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key; only "Ed" keys are accepted.
  if (!raw || raw->size() != 42) return fail("public key line is malformed");
  if (raw->substr(0, 2) != "Ed") return fail("public key algorithm is not supported");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::string_view signature_text,
                                                        std::string_view data) {
  // A trailing line break is allowed because lines_of adds no empty last line for it.
  const auto lines = lines_of(signature_text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix))
    return fail("signature is not a minisign signature");
  auto raw = decode_base64(lines[1]);
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature.
  if (!raw || raw->size() != 74) return fail("signature line is malformed");
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  const bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return fail("signature algorithm is not supported");
  // CRYPTO_memcmp compares the 8-byte ids in constant time.
  if (CRYPTO_memcmp(raw->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
    return fail("signature was made with another key");
  const auto* signature = reinterpret_cast<const std::uint8_t*>(raw->data() + 10);

  std::string digest;
  if (prehashed) {
    auto hashed = blake2b512(data);
    if (!hashed) return std::unexpected(hashed.error());
    digest = std::move(*hashed);
  }
  if (!ed25519_verify(key, prehashed ? std::string_view(digest) : data, signature))
    return fail("signature verification failed");

  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail("global signature is malformed");
  const std::string_view comment = lines[2].substr(trusted_prefix.size());
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so the returned comment counts as signed only after this check passes.
  std::string signed_comment(raw->data() + 10, 64);
  signed_comment.append(comment);
  if (!ed25519_verify(key, signed_comment, reinterpret_cast<const std::uint8_t*>(global->data())))
    return fail("trusted comment signature verification failed");
  return std::string(comment);
}

// "timestamp:1\tfile:a.zip\thashed" gives "a.zip"; a second "file:" field gives none, and a bare
// "file:" gives an empty name.
std::optional<std::string_view> minisign_signed_file(std::string_view trusted_comment) {
  constexpr std::string_view file_prefix = "file:";
  std::optional<std::string_view> found;
  for (;;) {
    const auto end = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(file_prefix)) {
      if (found) return std::nullopt;
      found = field.substr(file_prefix.size());
    }
    if (end == std::string_view::npos) return found;
    trusted_comment.remove_prefix(end + 1);
  }
}

}  // namespace zuli
