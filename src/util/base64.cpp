// Three bytes become four characters. The main loop looks up two characters
// at a time in a table of every 12-bit value, so each group costs two loads.
#include "util/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace zuli {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t v = 0; v < 4096; ++v) pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return pairs;
}
constexpr auto kPairs = make_pairs();

}  // namespace

void base64_encode_to(std::string& out, std::span<const std::byte> bytes) {
  const std::size_t n = bytes.size();
  const std::size_t groups = n / 3 + (n % 3 != 0);
  // A span in memory holds fewer than 2^63 bytes, so groups * 4 stays below 2^64.
  const std::size_t at = out.size();
  out.resize(at + groups * 4);
  char* o = out.data() + at;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint8_t* const whole_end = p + n / 3 * 3;
  for (; p != whole_end; p += 3, o += 4) {
    const std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 0xfff].data(), 2);
  }
  switch (n % 3) {
    case 1: {
      const std::uint32_t v = std::uint32_t{p[0]} << 16;
      o[0] = kAlphabet[v >> 18];
      o[1] = kAlphabet[(v >> 12) & 63];
      o[2] = '=';
      o[3] = '=';
      break;
    }
    case 2: {
      const std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8;
      o[0] = kAlphabet[v >> 18];
      o[1] = kAlphabet[(v >> 12) & 63];
      o[2] = kAlphabet[(v >> 6) & 63];
      o[3] = '=';
      break;
    }
    default:
      break;
  }
}

std::string base64_encode(std::span<const std::byte> bytes) {
  std::string out;
  base64_encode_to(out, bytes);
  return out;
}

}  // namespace zuli
