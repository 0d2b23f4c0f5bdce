/*
 * Converts bytes to and from text in two base64 alphabets, one padded and one not. encode turns
 * each 3-byte group into 4 characters and handles a 1- or 2-byte tail separately. decode_unpadded
 * turns characters back into bytes by pushing 6 bits at a time into an accumulator. The four
 * public functions only choose the alphabet and whether padding is written. base64_decode first
 * strips the padding and then uses the same strict decoder.
 */
#include "remote_access/crypto/encoding.hpp"

#include <array>

namespace zuli {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Reserves room for the padded length, which also covers the unpadded one; for 4 bytes that is
  // (6 / 3) * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 <= size so that the test cannot wrap around when fewer than 3 bytes are left.
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and reads them back as four 6-bit indexes; for example 0x4D
    // 0x61 0x6E gives 0x4D616E, which is the indexes 19, 22, 5 and 46.
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte (8 bits) needs two characters (12 bits); the low 4 bits come out zero
  // because n was shifted with zeros.
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

// Decodes unpadded characters of one alphabet; refuses a length that leaves a
// single character over and non-zero bits after the last whole byte.
std::optional<std::vector<std::uint8_t>> decode_unpadded(std::string_view text,
                                                         std::string_view alphabet) {
  // The reverse table is rebuilt on each call; every character outside the alphabet, "=" included,
  // maps to -1 and is refused.
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  // A single character gives only 6 bits, which is never a whole byte, so a length such as 5 is
  // refused.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  // Only the low held bits of bits are still unused; the higher bits may wrap away, which is
  // defined for an unsigned type and harmless here.
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    // After two characters, held is 12: one byte is taken from the top 8 of those bits and 4 bits
    // stay held.
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> held) & 0xFF));
    }
  }
  // "QQ" decodes to 0x41 with the leftover bits 0000 and is accepted; "QR" leaves 0001 and is
  // refused. When held is 0 the mask is 0 and the check passes.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrl, false);
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode_unpadded(text, kUrl);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandard, true);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Only whole 4-character groups are accepted; empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  // Three "=" or an "=" inside the text are left in body and refused there.
  return decode_unpadded(body, kStandard);
}

}  // namespace zuli
