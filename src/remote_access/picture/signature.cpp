// The unchanged-picture signature: SipHash-1-3 through OpenSSL's MAC.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstring>

#include "remote_access/picture/away_picture.hpp"

namespace zuli {
namespace {

// Returns the process-wide SIPHASH MAC handle, or null when the loaded providers lack it, in which
// case picture_signature answers nullopt.
EVP_MAC* siphash() {
  // Fetched once and kept for the process; the MAC object is shared by threads.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  return mac;
}

// Splits v into little-endian bytes, so 0x01020304 gives {04, 03, 02, 01}; the width and height
// therefore hash the same on any host byte order.
std::array<std::uint8_t, 4> le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

}  // namespace

// Feeds the width, the height and then the raw pixel bytes into one SipHash context; nullopt when
// any OpenSSL step fails or the output is not 8 bytes, and the context is freed on both paths.
std::optional<std::uint64_t> picture_signature(const ScaledPicture& picture) {
  static constexpr std::array<std::uint8_t, 16> zero_key{};
  EVP_MAC* mac = siphash();
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  if (!ctx) return std::nullopt;
  std::size_t size = 8;
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  // The output size and round counts are passed to EVP_MAC_init, so they are in place before any
  // data is fed.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  const auto width = le32(picture.width);
  const auto height = le32(picture.height);
  std::array<std::uint8_t, 8> out{};
  std::size_t out_len = 0;
  const bool ok = EVP_MAC_init(ctx, zero_key.data(), zero_key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, width.data(), width.size()) == 1 &&
                  EVP_MAC_update(ctx, height.data(), height.size()) == 1 &&
                  EVP_MAC_update(ctx, picture.pixels.data(), picture.pixels.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &out_len, out.size()) == 1 && out_len == 8;
  EVP_MAC_CTX_free(ctx);
  if (!ok) return std::nullopt;
  std::uint64_t value = 0;
  // Reads the 8 output bytes as little-endian: out[0] is the lowest byte, so {1, 0, 0, 0, 0, 0, 0,
  // 0} gives 1.
  for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{out[i]} << (8 * i);
  return value;
}

}  // namespace zuli
