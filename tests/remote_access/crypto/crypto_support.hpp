// Helpers shared by the remote-access key tests: hex, and random sources that
// fail or give known bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "remote_access/crypto/random.hpp"
#include "remote_access/crypto/secret.hpp"

namespace zuli::testing_crypto {

// Reads two hex digits per byte; an odd trailing digit is ignored.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

inline std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Takes the first 32 bytes, so the text must give at least 64 hex digits.
inline SecretKey key_of(std::string_view hex_text) {
  const auto raw = hex(hex_text);
  return SecretKey(std::span<const std::uint8_t, 32>(raw.data(), 32));
}

// Fails every fill without touching the buffer and counts the calls, so tests can check how many
// draws were made.
class FailingRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t>) override {
    ++calls;
    return false;
  }
  int calls = 0;
};

// Gives the bytes 1, 2, 3, ... on each call, from one counter.
class CountingRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next++;
    return true;
  }
  // A uint8_t, so after 255 the next byte is 0.
  std::uint8_t next = 1;
};

}  // namespace zuli::testing_crypto
